// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line of the configuration dialog's language list: a language file found
// at start, or the built-in English (empty fileName), with what its file says
// about itself.
#include <QList>
#include <QString>

struct LanguageChoice
{
    QString fileName; // bare file name; empty for "Internal (English)"
    QString lang;     // display name
    QString author;
    QString date;
    QString version;
    QString misc; // "{ENTER}" and "{SPACE}" already replaced
};
