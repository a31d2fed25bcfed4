// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingBindings.h"

#include "Charset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>

using namespace SettingsTable;

// Ties the controls of a page to fields of the settings record. Each bind appends a pair of
// functions, one showing the field and one reading the control back; fill and store run these
// pairs in the order of binding. The pairs hold plain pointers, so the controls must still exist
// whenever fill or store is called.
void SettingBindings::bind(QCheckBox *box, BoolField field)
{
    Q_ASSERT(find(field));
    m_bindings.append({[=](const GlobalSettings &s) { box->setChecked(s.*field); },
                       [=](GlobalSettings &s) { s.*field = box->isChecked(); }});
}

void SettingBindings::bind(QSpinBox *box, IntField field)
{
    const Setting *row = find(field);
    Q_ASSERT(row);
    // The range has to be set before the first fill, because setValue clamps to the range in
    // force.
    if (row)
        box->setRange(row->min, row->max);
    m_bindings.append({[=](const GlobalSettings &s) { box->setValue(s.*field); },
                       [=](GlobalSettings &s) { s.*field = box->value(); }});
}

void SettingBindings::bind(QLineEdit *edit, TextField field)
{
    Q_ASSERT(find(field));
    m_bindings.append(
        {[=](const GlobalSettings &s) { edit->setText(Charset::fromWin1251(s.*field)); },
         [=](GlobalSettings &s) { s.*field = Charset::toWin1251(edit->text()); }});
}

void SettingBindings::bind(QComboBox *box, IntField field)
{
    Q_ASSERT(find(field));
    m_bindings.append({[=](const GlobalSettings &s) {
                           // With three items a stored 7 shows item 2 and a stored -1 shows item
                           // 0. A later store writes the index shown, not the old value.
                           box->setCurrentIndex(std::clamp(s.*field, 0, box->count() - 1));
                       },
                       [=](GlobalSettings &s) { s.*field = box->currentIndex(); }});
}

void SettingBindings::bind(QTimeEdit *edit, TimeField field)
{
    Q_ASSERT(find(field));
    m_bindings.append({[=](const GlobalSettings &s) { edit->setTime(s.*field); },
                       [=](GlobalSettings &s) { s.*field = edit->time(); }});
}

void SettingBindings::bind(std::initializer_list<QRadioButton *> choices, IntField field)
{
    Q_ASSERT(find(field) && choices.size() > 0);
    // Copied into a list because the initializer_list's array does not outlive the call, while the
    // functions below do.
    const QList<QRadioButton *> buttons(choices);
    m_bindings.append(
        {[=](const GlobalSettings &s) {
             const int v = s.*field;
             // With three buttons, 1 checks the second, while 5 or -1 checks the third.
             buttons[v >= 0 && v < buttons.size() ? v : buttons.size() - 1]->setChecked(true);
         },
         [=](GlobalSettings &s) {
             // If no button is checked, the field keeps its value.
             for (int i = 0; i < buttons.size(); ++i) {
                 if (buttons[i]->isChecked())
                     s.*field = i;
             }
         }});
}

void SettingBindings::fill(const GlobalSettings &s) const
{
    for (const Binding &b : m_bindings)
        b.fill(s);
}

void SettingBindings::store(GlobalSettings &s) const
{
    for (const Binding &b : m_bindings)
        b.store(s);
}
