#pragma once
// The one line splitter for text files: lines end with CR, LF or CR LF.
#include <QByteArray>
#include <QList>

namespace TextLines {

// A final line without a line end is a line; a final line end adds no empty line.
QList<QByteArray> split(QByteArrayView text);
// Lines joined with CR LF after every line.
QByteArray joinCrLf(const QList<QByteArray> &lines);

} // namespace TextLines

#include <optional>

// A whole number as the data files write it: optional sign, decimal digits,
// nothing else, within int range.
std::optional<int> ParseInt32(QByteArrayView text);
