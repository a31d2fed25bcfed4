// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every plain Config.ini key of the settings record, described once: its
// section, key, field and range. Reading, writing, the configuration dialog's
// controls and the applying of its changes all go by this table; a field's
// default is its initializer in GlobalSettings. Keys with a shape of their own
// (numbered columns, counters, the tree) stay in SettingsIO.
#include "GlobalSettings.h"

#include <QByteArrayList>
#include <QTime>

#include <climits>
#include <span>
#include <variant>

class IniFile;

namespace SettingsTable {

using BoolField = bool GlobalSettings::*;
using IntField = int GlobalSettings::*;
using TextField = QByteArray GlobalSettings::*;
// "hh:mm:ss"; a value that forms no time of day keeps the field as it was.
using TimeField = QTime GlobalSettings::*;
using Field = std::variant<BoolField, IntField, TextField, TimeField>;

struct Setting
{
    const char *section;
    const char *key;
    Field field;
    // Integers only: a stored value outside reads as the default, and the
    // dialog's spin box offers just this range.
    int min = INT_MIN;
    int max = INT_MAX;

    // "Section/Key": how a change is named to the parts that react to it.
    QByteArray name() const;
};

// All settings, section by section in the order they are written.
std::span<const Setting> all();
// The settings of one section, in the order they are written.
std::span<const Setting> section(QByteArrayView name);
// Sections that exist only in the table, written after the others.
QByteArrayList laterSections();

// The row of a field; null when the field is not in the table (a bug).
const Setting *find(const Field &field);

void readSection(const IniFile &ini, QByteArrayView name, GlobalSettings &s);
void writeSection(IniFile &ini, QByteArrayView name, const GlobalSettings &s);

// The names of the settings whose values differ, in table order.
QByteArrayList changed(const GlobalSettings &before, const GlobalSettings &after);
// Copies every setting of the table (and nothing else: not the counters).
void copy(const GlobalSettings &from, GlobalSettings &to);

} // namespace SettingsTable
