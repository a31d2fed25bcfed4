// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text from outside (names, headers, replies, plug-in captions) shown as it
// is: never read as markup or as a menu's shortcut mark.
#include <QLabel>
#include <QString>

// A label under its fixed control name.
inline QLabel *PlainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A caption for a menu command: "&" is a letter, not a shortcut mark.
inline QString MenuText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
