#pragma once
// A label under its fixed control name whose text is never read as markup:
// names, headers and replies come from outside.
#include <QLabel>

inline QLabel *PlainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}
