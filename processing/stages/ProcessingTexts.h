#pragma once
// The fixed texts of message processing, passed through the translator.
#include <QByteArray>
#include <functional>

using ProcessingTranslator = std::function<QByteArray(const char *area, const QByteArray &text)>;

// Until set, every text stays as written.
void SetProcessingTranslator(ProcessingTranslator translator);
QByteArray TrOther(const char *text);
QByteArray TrDataModule(const char *text);

// The program version written into every filed message.
inline constexpr char kProgramVersion[] = "v1.3 build 0718.1120";
