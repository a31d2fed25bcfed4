#pragma once
// A window's placement in its section of the settings file: "NormPos" with
// left, top, right and bottom as "%d,%d,%d,%d".
#include <QByteArrayView>

class IniFile;
class QWidget;

// Places the window where the section says, or centres it on its screen when
// the section has no usable placement (the first time).
void RestorePlacement(QWidget &window, const IniFile &ini, QByteArrayView section);
void SavePlacement(const QWidget &window, IniFile &ini, QByteArrayView section);
