// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cutting out the area of a header a filter string is tested in; the text
// helpers the filters share with the store come from text/.
#include "Cyrillic.h"
#include "HeaderText.h"

#include <QByteArray>

#include <optional>

// The part of a header block a filter string is tested in; the values are
// stored in Filters.db.
enum class HeaderArea : int
{
    Recipient = 0, // the first To field, then the first Cc field
    Sender = 1,    // the first From field
    Headers = 2,   // the whole header block as passed
    Subject = 3,   // the first Subject field
};

// True when pattern occurs in (plain, case-sensitive) or matches (regular
// expression with the default modifiers) the value of area. A pattern the
// engine cannot compile does not match; the engine's message then goes to
// *regExpError when given (it is cleared otherwise).
bool MatchHeaderArea(QByteArrayView header, HeaderArea area, QByteArrayView pattern, bool useRegExp,
                     QByteArray *regExpError = nullptr);

// The text a string of area is tested in: for Recipient the first To field
// (cc false) or the first Cc field (cc true); nothing when the field is missing.
std::optional<QByteArrayView> HeaderAreaValue(QByteArrayView header, HeaderArea area, bool cc);

// The whole match of the last successful regular-expression test of
// MatchHeaderArea, for the filter tester.
QByteArray LastRegExpMatch();
