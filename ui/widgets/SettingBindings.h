// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A configuration page's controls, each bound to its setting in one line:
// filled from the settings record, stored back into it, and a spin box's range
// taken from the settings table, so that the dialog never offers a value the
// file would refuse.
#include "SettingsTable.h"

#include <QList>

#include <functional>
#include <initializer_list>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

class SettingBindings
{
public:
    void bind(QCheckBox *box, SettingsTable::BoolField field);
    void bind(QSpinBox *box, SettingsTable::IntField field);
    // The text in Windows-1251, as stored.
    void bind(QLineEdit *edit, SettingsTable::TextField field);
    // The item of the value's index; a value beyond the items shows the nearest.
    void bind(QComboBox *box, SettingsTable::IntField field);
    void bind(QTimeEdit *edit, SettingsTable::TimeField field);
    // One button per value 0, 1, ...; any other value shows the last button.
    void bind(std::initializer_list<QRadioButton *> choices, SettingsTable::IntField field);

    void fill(const GlobalSettings &s) const;
    void store(GlobalSettings &s) const;

private:
    struct Binding
    {
        std::function<void(const GlobalSettings &)> fill;
        std::function<void(GlobalSettings &)> store;
    };
    QList<Binding> m_bindings;
};
