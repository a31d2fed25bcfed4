// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window's placement in its section of the settings file: "NormPos" with
// left, top, right and bottom as "%d,%d,%d,%d". Left and top are the frame's
// (the title bar included), width and height the window's own; so a window
// comes back where its title bar was, whatever the window manager adds.
#include <QByteArrayView>
#include <QList>
#include <QRect>
#include <functional>
#include <optional>
#include <utility>

class IniFile;
class QWidget;

// The rectangle moved, and shrunk where it is larger, into the available
// area of the screen it overlaps most (the first screen when it overlaps
// none), so that its title bar can always be reached.
QRect FitOnScreens(const QRect &frame, const QList<QRect> &available);

// Two windows side by side on one screen: the first is kept where it is when
// the second fits to its right (or left); otherwise, when both fit and the
// first may move, the pair is centred on the screen; else the second stands
// at the screen's right edge, over the first. Returns the frames of both.
std::pair<QRect, QRect> SideBySide(const QRect &first, const QSize &second, const QRect &available,
                                   bool mayMoveFirst);

// The stored rectangle (frame position, window size) if it is usable.
std::optional<QRect> StoredPlacement(const IniFile &ini, QByteArrayView section,
                                     const QSize &minimum);

// Places the window where the section says, on a visible screen, or centres it
// on its screen when the section has no usable placement (the first time).
// Returns whether a stored placement was used.
bool RestorePlacement(QWidget &window, const IniFile &ini, QByteArrayView section);
void SavePlacement(const QWidget &window, IniFile &ini, QByteArrayView section);

// Moves the window's frame to frame.topLeft() and gives it frame.size() less
// what the window manager adds around it.
void PlaceFrame(QWidget &window, const QRect &frame);
// A window manager gives a window its frame only once the window is mapped,
// and until then a window moved by its corner may end up with its contents
// there (or anywhere the manager likes). When the window next shows, frame()
// is asked again as soon as the frame is known and the frame moved to its
// corner. Replaces what an earlier call asked.
void SettleFrame(QWidget &window, std::function<QRect()> frame);
// Moves the window's frame to the corner of frame, now and, under a window
// manager, again once the frame is known.
void MoveFrame(QWidget &window, const QRect &frame);
// The available areas of all screens.
QList<QRect> AvailableAreas();
