#pragma once
// Pure functions over 8-bit header text (lines end in CR LF, positions count
// bytes): unfolding, cutting out the area a filter string is tested in, and
// decoding MIME encoded words (RFC 2047).
#include "Cyrillic.h"

#include <QByteArray>

// The part of a header block a filter string is tested in; the values are
// stored in Filters.db.
enum class HeaderArea : int
{
    Recipient = 0, // the first To field, then the first Cc field
    Sender = 1,    // the first From field
    Headers = 2,   // the whole header block as passed
    Subject = 3,   // the first Subject field
};

// The header block with folded lines joined (RFC 5322 2.2.3), ending at the
// first empty line; every line ends in CR LF. A fold between two encoded words
// (the line ends in "?=") is joined without a blank, any other with one blank.
QByteArray UnfoldHeader(QByteArrayView header);

// True when pattern occurs in (plain, case-sensitive) or matches (regular
// expression with the default modifiers) the value of area. A pattern the
// engine cannot compile does not match; the engine's message then goes to
// *regExpError when given (it is cleared otherwise).
bool MatchHeaderArea(QByteArrayView header, HeaderArea area, QByteArrayView pattern, bool useRegExp,
                     QByteArray *regExpError = nullptr);

// The whole match of the last successful regular-expression test of
// MatchHeaderArea, for the filter tester.
QByteArray LastRegExpMatch();

// The text with every encoded word "=?charset?B|Q?text?=" replaced by its
// decoded bytes; KOI8 charsets are converted to Windows-1251. With
// convertPlainText and TableEncoding 0 (KOI8-R), a text without any encoded
// word is converted from KOI8-R as a whole.
QByteArray DecodeEncodedWords(QByteArrayView text, bool convertPlainText);

// The encoding assumed for header text without a MIME charset: 0 KOI8-R, any
// other value Windows-1251. Set by the settings; read by DecodeEncodedWords.
void SetTableEncoding(int tableEncoding);
int TableEncoding();
