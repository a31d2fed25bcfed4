// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pure functions over 8-bit header text (lines end in CR LF, positions count
// bytes) that the store, the filters and the windows share: unfolding, MIME
// encoded words (RFC 2047) and the small helpers behind them.
#include <QByteArray>
#include <QByteArrayView>
#include <functional>

// The header block with folded lines joined (RFC 5322 2.2.3), ending at the
// first empty line; every line ends in CR LF. A fold between two encoded words
// (the line ends in "?=") is joined without a blank, any other with one blank.
QByteArray UnfoldHeader(QByteArrayView header);

// The text with every encoded word "=?charset?B|Q?text?=" replaced by its
// decoded bytes; KOI8 charsets are converted to Windows-1251. With
// convertPlainText and TableEncoding 0 (KOI8-R), a text without any encoded
// word is converted from KOI8-R as a whole.
QByteArray DecodeEncodedWords(QByteArrayView text, bool convertPlainText);

// Hands text on in order: each run of plain bytes to plain, each encoded word
// to word with its charset and its decoded bytes (NUL bytes dropped). A word
// without its closing "?=" or with an unknown encoding letter is plain text.
void ScanEncodedWords(
    QByteArrayView text, const std::function<void(QByteArrayView)> &plain,
    const std::function<void(QByteArrayView charset, QByteArray &&decoded)> &word);

// The encoding assumed for header text without a MIME charset: 0 KOI8-R, any
// other value Windows-1251. Set by the settings; read by DecodeEncodedWords.
void SetTableEncoding(int tableEncoding);
int TableEncoding();

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(char c);

// v without the blanks and control bytes (0x00..0x20) at either end.
QByteArrayView TrimBlanks(QByteArrayView v);
