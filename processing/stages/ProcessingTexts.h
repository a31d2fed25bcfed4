#pragma once
// The fixed texts of message processing, passed through the translator.
#include <QByteArray>
#include <functional>

using ProcessingTranslator = std::function<QByteArray(const char *area, const QByteArray &text)>;

// Until set, every text stays as written.
void SetProcessingTranslator(ProcessingTranslator translator);
QByteArray TrOther(const char *text);
QByteArray TrDataModule(const char *text);
