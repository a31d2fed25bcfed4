// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pieces the small entry windows are built from: a control under its
// fixed name, a labelled form row, and the OK/Cancel row.
#include "PlainText.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QPushButton>

// The control under its fixed name (language files address it by that name).
template <class W> W *Named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A form row: a plain label under labelName whose mnemonic focuses field.
inline QLabel *AddFormRow(QFormLayout *form, QWidget *parent, const char *labelName, QWidget *field)
{
    QLabel *label = PlainLabel(parent, labelName);
    label->setBuddy(field);
    form->addRow(label, field);
    return label;
}

struct OkCancelButtons
{
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
};

// "BOK" (the default button) and "BCancel" at the right of a row added to
// column; Enter in a field means OK, never Cancel.
inline OkCancelButtons AddOkCancel(QBoxLayout *column, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    OkCancelButtons b;
    b.ok = Named(new QPushButton(parent), "BOK");
    b.ok->setDefault(true);
    b.cancel = Named(new QPushButton(parent), "BCancel");
    b.cancel->setAutoDefault(false);
    row->addWidget(b.ok);
    row->addWidget(b.cancel);
    column->addLayout(row);
    return b;
}

// A push button beside the fields: never the default, so Enter in a field
// does not press it.
inline QPushButton *CommandButton(QWidget *parent, const char *name)
{
    auto *button = Named(new QPushButton(parent), name);
    button->setAutoDefault(false);
    return button;
}
