// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing the sections of Config.ini that hold GlobalSettings.
// The order of keys in each section is the order in which they are written.
#include "GlobalSettings.h"

class IniFile;

namespace SettingsIO {

// Sections read in the order the start-up needs them; each a no-op for
// missing keys, which keep what the record holds.
void readDoNotSaveVersion(const IniFile &ini, GlobalSettings &s);
void readConfiguration(const IniFile &ini, GlobalSettings &s);
void readMessageList(const IniFile &ini, GlobalSettings &s);
void readRblSettings(const IniFile &ini, GlobalSettings &s);
void readConnector(const IniFile &ini, GlobalSettings &s);
void readMainGridColumns(const IniFile &ini, GlobalSettings &s);
void readRegExp(const IniFile &ini, GlobalSettings &s);
void readStatistics(const IniFile &ini, GlobalSettings &s);
void readViewed(const IniFile &ini, GlobalSettings &s, int accountCount);
void readTree(const IniFile &ini, GlobalSettings &s, int accountCount);
void readLogWindow(const IniFile &ini, GlobalSettings &s);
// The sections made of table rows alone (SettingsTable::laterSections()).
void readLaterSections(const IniFile &ini, GlobalSettings &s);

void writeConfiguration(IniFile &ini, const GlobalSettings &s);
void writeMessageList(IniFile &ini, const GlobalSettings &s);
void writeRblSettings(IniFile &ini, const GlobalSettings &s);
void writeConnector(IniFile &ini, const GlobalSettings &s);
void writeMainGridColumns(IniFile &ini, const GlobalSettings &s);
void writeRegExp(IniFile &ini, const GlobalSettings &s);
void writeStatistics(IniFile &ini, const GlobalSettings &s);
void writeTree(IniFile &ini, const GlobalSettings &s, int accountCount);
void writeLogWindow(IniFile &ini, const GlobalSettings &s);
void writeLaterSections(IniFile &ini, const GlobalSettings &s);

// "hh:mm:ss" written with two digits per field; read with at most two digits per
// field, a field that does not parse taking fallbackFields' field. Numbers that
// form no time of day (an hour of 24) give nullopt: the caller keeps its default.
QByteArray formatTimeOfDay(const QTime &t);
std::optional<QTime> parseTimeOfDay(QByteArrayView text,
                                    const QTime &fallbackFields = QTime(0, 0, 0));
// LastReset: "2003.7.18 9:5:0"; nullopt unless all six numbers are there and valid.
QByteArray formatLastReset(const QDateTime &t);
std::optional<QDateTime> parseLastReset(QByteArrayView text);

inline constexpr char kDoNotSaveVersionPhrase[] =
    "Please do not save \"Version\" kludge in message header";

} // namespace SettingsIO
