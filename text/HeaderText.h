#pragma once
// Pure functions over 8-bit header text (lines end in CR LF, positions count
// bytes) that the store, the filters and the windows share: unfolding, MIME
// encoded words (RFC 2047) and the small helpers behind them.
#include <QByteArray>
#include <QByteArrayView>

// The header block with folded lines joined (RFC 5322 2.2.3), ending at the
// first empty line; every line ends in CR LF. A fold between two encoded words
// (the line ends in "?=") is joined without a blank, any other with one blank.
QByteArray UnfoldHeader(QByteArrayView header);

// The text with every encoded word "=?charset?B|Q?text?=" replaced by its
// decoded bytes; KOI8 charsets are converted to Windows-1251. With
// convertPlainText and TableEncoding 0 (KOI8-R), a text without any encoded
// word is converted from KOI8-R as a whole.
QByteArray DecodeEncodedWords(QByteArrayView text, bool convertPlainText);

// The encoding assumed for header text without a MIME charset: 0 KOI8-R, any
// other value Windows-1251. Set by the settings; read by DecodeEncodedWords.
void SetTableEncoding(int tableEncoding);
int TableEncoding();

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(char c);

// v without the blanks and control bytes (0x00..0x20) at either end.
QByteArrayView TrimBlanks(QByteArrayView v);
