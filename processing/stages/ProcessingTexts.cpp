/*
 * Passes message texts through one process-wide translator, with the area they belong to; until
 * one is set, or after an empty one is, the text comes back unchanged.
 */
#include "ProcessingTexts.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_mutex;
ProcessingTranslator g_translator;

QByteArray translate(const char *area, const char *text)
{
    // Held during the translator's call too, so the translator must not call these functions
    // itself: QMutex is not recursive by default.
    QMutexLocker lock(&g_mutex);
    return g_translator ? g_translator(area, QByteArray(text)) : QByteArray(text);
}
} // namespace

void SetProcessingTranslator(ProcessingTranslator translator)
{
    QMutexLocker lock(&g_mutex);
    g_translator = std::move(translator);
}

QByteArray TrOther(const char *text)
{
    return translate("Other", text);
}

QByteArray TrDataModule(const char *text)
{
    return translate("DataModule", text);
}
