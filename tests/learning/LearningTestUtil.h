// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Messages for the learning filter's tests: spam and ham of distinct
// vocabularies, told apart by seq, and small file helpers.
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

// Makes up mail for the learning tests and reads or writes whole files for them. Sender, subject,
// Message-ID and body follow from the two arguments alone, so a test can rebuild a message it
// trained earlier instead of keeping it. The Message-ID joins seq with s or h, which keeps spam 7
// and ham 7 apart as messages.
inline QByteArray learningMessage(bool spam, int seq)
{
    // Both lists must hold 15 words, the bound of each draw below.
    static const char *const kSpam[] = {"viagra", "cheap",  "offer",  "winner", "casino",
                                        "click",  "free",   "money",  "pills",  "lottery",
                                        "bonus",  "credit", "urgent", "prize",  "deal"};
    static const char *const kHam[] = {"meeting", "report", "project", "lunch",  "tomorrow",
                                       "review",  "patch",  "build",   "agenda", "minutes",
                                       "thanks",  "draft",  "release", "notes",  "schedule"};
    QRandomGenerator rng(quint32(seq) * 2654435761u + (spam ? 7u : 3u));
    const char *const *words = spam ? kSpam : kHam;
    QByteArray text = "From: " + QByteArray(spam ? "promo" : "colleague") + "@" +
                      QByteArray(spam ? "bulk.example" : "work.example") +
                      "\r\nTo: user@example.net\r\nSubject: " + words[rng.bounded(15)] + ' ' +
                      words[rng.bounded(15)] + " " + QByteArray::number(seq) + "\r\nMessage-ID: <" +
                      QByteArray::number(seq) + (spam ? "s" : "h") + "@example>\r\n\r\n";
    // Four lines of ten words: i = 9, 19, 29 and 39 end a line.
    for (int i = 0; i < 40; ++i)
        text += QByteArray(words[rng.bounded(15)]) + (i % 10 == 9 ? "\r\n" : " ");
    return text + "\r\n";
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // An unreadable file and an empty one look the same to the caller.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
