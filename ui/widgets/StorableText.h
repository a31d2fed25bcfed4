// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a person types into a list entry, a comment or a zone ends up in a data
// file: one line per entry, fields split by the byte 0x87. A line break would
// start a new entry, 0x87 a new field, and other control characters are never
// meant; such text is refused in the editor instead of corrupting the file.
#include "ListFormat.h"

#include <QByteArrayView>

inline bool IsStorableText(QByteArrayView bytes)
{
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == kFieldSeparator)
            return false;
    }
    return true;
}

// The refusal, untranslated (each window translates it in its own area).
inline constexpr char kNotStorable[] =
    "This field cannot hold line breaks, other control characters or the character \"‡\"";
