#pragma once
// The one seam every fixed text a person sees passes through: Tr(area, text)
// with the area the language files use ("FormMain", "DataModule", "Other" or a
// window's name). Until a language is chosen every text stays as written.
// Safe to call from any thread.
#include <QString>
#include <functional>

using Translation = std::function<QString(const QString &area, const QString &text)>;

QString Tr(const char *area, const QString &text);
inline QString Tr(const char *area, const char *text)
{
    return Tr(area, QString::fromUtf8(text));
}

// Installs the translation (empty: texts as written). Readers on other threads
// see the old or the new one, never a half-set one.
void SetTranslation(Translation translation);
