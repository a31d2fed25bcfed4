#pragma once
// The set logic that evaluation and the tester share: the string test, list
// files, and the AND of strings within a set and the OR of the sets.
#include "FilterEvaluation.h"

#include <QHash>
#include <optional>

// What one message's evaluation reads: the header text in the variants the
// filter options ask for, and the list files the strings refer to. Each is made
// once per message; tests lower-case or convert copies, never the text itself.
class MessageTexts
{
public:
    // Files longer than this are not taken as lists (a name may point at
    // anything, a device or a huge log): they count as unreadable.
    static constexpr qint64 kMaxListFileSize = 16 * 1024 * 1024;

    // text: the header as the tests see it before decoding.
    explicit MessageTexts(QByteArray text) : m_plain(std::move(text)) {}
    const QByteArray &header(bool decoded, bool koi, bool lower);
    // The lines of a list file; nothing when it is missing or unreadable.
    const std::optional<QByteArrayList> &listFile(const QByteArray &resolvedName);

private:
    QByteArray m_plain;
    std::optional<QByteArray> m_variants[8];
    QHash<QByteArray, std::optional<QByteArrayList>> m_files;
};

// Receives every step of a set's evaluation; the log and the tester say
// different things about the same steps.
class SetNarrator
{
public:
    virtual ~SetNarrator() = default;
    virtual void beforeTest(int /*set*/, const QByteArray & /*text*/, int /*area*/,
                            bool /*presence*/)
    {
    }
    virtual void afterTest(int /*set*/, const QByteArray & /*text*/, int /*area*/,
                           bool /*presence*/, bool /*found*/, bool /*listLine*/)
    {
    }
    virtual void satisfied(int /*set*/, const QByteArray & /*text*/, int /*area*/,
                           bool /*presence*/)
    {
    }
    virtual void emptyString(int set) = 0;
    virtual void loading(const QByteArray &resolvedName) = 0;
    virtual void invalidFile(const QByteArray &resolvedName) = 0;
    virtual void method(bool isAnd) = 0;
    virtual void fileNotFound(int set, const QByteArray &resolvedName) = 0;
    virtual void setAccepted(int set) = 0;
};

// Walks the filter's sets in order; true at the first accepted set. decoded:
// the strings are tested in the decoded header.
bool EvaluateSets(const FilterInfo &filter, MessageTexts &texts, bool decoded,
                  const FilterEnvironment &env, SetNarrator &narrator);

// The area's name as log lines show it, translated through "FormFilters".
QByteArray AreaName(int area, const FilterEnvironment &env);

// The regular expression lower-cased for a case-insensitive filter: letters
// after a backslash, inside \p{..}, \P{..}, \N{..} and in "(*VERB)" keep their
// case, since lower-casing them would change what the pattern means.
QByteArray LowerRegExpPattern(QByteArrayView pattern);

// "%s" and "%d" replaced in order by the arguments; "%%" is "%". A format from
// a language file may hold more or fewer of them than there are arguments.
QByteArray FormatText(const QByteArray &format, const QList<QByteArray> &args);
