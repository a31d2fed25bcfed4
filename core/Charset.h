#pragma once
// Text inside the system is Windows-1251 bytes; these convert it for what a
// person sees and types, and for file names.
#include <QByteArray>
#include <QString>

namespace Charset {

QString fromWin1251(QByteArrayView bytes);
// Characters Windows-1251 cannot hold become '?'.
QByteArray toWin1251(QStringView text);

} // namespace Charset
