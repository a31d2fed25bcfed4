// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one seam every fixed text a person sees passes through: Tr(area, text)
// with the area the language files use ("FormMain", "DataModule", "Other" or a
// window's name). Until a language is chosen every text stays as written.
// Safe to call from any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

using Translation = std::function<QString(const QString &area, const QString &text)>;

// A text a window shows comes back translated or, without a translation, as
// the English the windows show (ShownEnglish).
QString Tr(const char *area, const QString &text);
// The English a window shows for a text: the program's old texts with their
// slips of spelling kept as keys (for language files, logs and files), and
// corrected here, in one table. Any other text comes back as it is.
QString ShownEnglish(const QString &text);
// The old texts the table corrects, for checking that each is one the program has.
QStringList ShownEnglishKeys();
inline QString Tr(const char *area, const char *text)
{
    return Tr(area, QString::fromUtf8(text));
}

// The same for the engine's Windows-1251 texts (log lines, events, statuses).
// Without a language the bytes come back exactly as given, old slips included.
QByteArray TrBytes(const char *area, const QByteArray &text);
inline QByteArray TrOther(const char *text)
{
    return TrBytes("Other", QByteArray(text));
}
inline QByteArray TrDataModule(const char *text)
{
    return TrBytes("DataModule", QByteArray(text));
}

// Installs the translation (empty: texts as written). Readers on other threads
// see the old or the new one, never a half-set one.
void SetTranslation(Translation translation);

// Fills the placeholders of a (translated) text from values, never reading the
// text as a format: "%1".."%9" take the value of that number, each "%d", "%s",
// "%u" or "%i" (with an optional width such as "%02d") takes the next value in
// turn, "%%" is one "%". A placeholder without a value stays as written, and a
// value is never searched for placeholders again.
QString FillPlaceholders(const QString &text, const QStringList &values);
QByteArray FillPlaceholders(const QByteArray &text, const QList<QByteArray> &values);
