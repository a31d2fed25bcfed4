// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The set logic that evaluation and the tester share: the string test, list
// files, and the AND of strings within a set and the OR of the sets.
#include "FilterEvaluation.h"
#include "MultiStringMatcher.h"

#include <QHash>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// A list file's lines. Messages share it while the file holds the same bytes;
// its line search is made on first use.
class ListFile
{
public:
    explicit ListFile(QByteArrayList lines);
    Q_DISABLE_COPY_MOVE(ListFile)

    const QByteArrayList &lines() const { return m_lines; }
    // Whether a line, taken as a regular expression, is only text when the
    // match is neither caseless nor extended.
    bool isTextOnly(qsizetype line) const { return m_textOnly[size_t(line)]; }
    bool isAllTextOnly() const { return m_allTextOnly; }
    // The matcher's id of every line; -1 for an empty one.
    const std::vector<int> &lineIds(bool lower) const { return search(lower).ids; }
    // Every non-empty line (lower-cased when lower) in one matcher.
    const MultiStringMatcher &matcher(bool lower) const;
    // The matcher's id of a line; -1 for an empty one.
    int lineId(bool lower, qsizetype line) const { return search(lower).ids[size_t(line)]; }
    // The id of the first (method) line when no later line shares it, else -1:
    // finding it says nothing about the lines tested.
    int methodOnlyId(bool lower) const { return search(lower).methodOnlyId; }

private:
    struct Search
    {
        std::once_flag once;
        std::atomic<bool> built{false};
        MultiStringMatcher matcher;
        std::vector<int> ids;
        int methodOnlyId = -1;
    };
    const Search &search(bool lower) const
    {
        Search &s = m_search[lower ? 1 : 0];
        if (!s.built.load(std::memory_order_acquire))
            build(s, lower);
        return s;
    }
    void build(Search &s, bool lower) const;

    QByteArrayList m_lines;
    std::vector<bool> m_textOnly;
    bool m_allTextOnly = true;
    mutable Search m_search[2];
};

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
    // The variant header(decoded, koi, lower) is number variant(...) of eight.
    static int variant(bool decoded, bool koi, bool lower)
    {
        return (decoded ? 4 : 0) + (koi ? 2 : 0) + (lower ? 1 : 0);
    }
    // A list file; null when it is missing or unreadable. Read once per
    // message; the lines and their search are shared while the bytes stay.
    const std::shared_ptr<const ListFile> &listFile(const QByteArray &resolvedName);

private:
    QByteArray m_plain;
    std::optional<QByteArray> m_variants[8];
    QHash<QByteArray, std::shared_ptr<const ListFile>> m_files;
};

// How a set's strings are tested: each on its own (the tester), or answered
// from a search of all strings at once (evaluation).
class StringTester
{
public:
    virtual ~StringTester() = default;
    // String index of set, neither empty nor a list-file reference.
    virtual bool testString(int set, int index, const SetClass &s) = 0;
    // A non-empty line of a list file, tested in area.
    virtual bool testListLine(const ListFile &file, qsizetype line, int area) = 0;
    // True when no line of file is found in area, known without testing
    // each; false when that is not known.
    virtual bool noListLineFound(const ListFile & /*file*/, int /*area*/) { return false; }
};

// Every string searched on its own in the header variant the filter asks for.
class DirectStringTester : public StringTester
{
public:
    DirectStringTester(const FilterInfo &filter, MessageTexts &texts, bool decoded)
        : m_filter(filter), m_texts(texts), m_decoded(decoded)
    {
    }
    bool testString(int set, int index, const SetClass &s) override;
    bool testListLine(const ListFile &file, qsizetype line, int area) override;
    bool test(const QByteArray &text, int area);

private:
    const FilterInfo &m_filter;
    MessageTexts &m_texts;
    bool m_decoded;
};

// Receives every step of a set's evaluation; the log and the tester say
// different things about the same steps.
class SetNarrator
{
public:
    virtual ~SetNarrator() = default;
    // Whether beforeTest and afterTest tell anyone anything; when they do
    // not, tests whose outcome is known need not be walked one by one.
    virtual bool explainsEachTest() const { return true; }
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
// The same with the strings tested by tester.
bool EvaluateSets(const FilterInfo &filter, MessageTexts &texts, const FilterEnvironment &env,
                  SetNarrator &narrator, StringTester &tester);

// Whether a signal string names a list file: "{$$FromFile=" name "}".
bool IsListFileReference(const QByteArray &text);

// The area's name as log lines show it, translated through "FormFilters".
QByteArray AreaName(int area, const FilterEnvironment &env);

// The regular expression lower-cased for a case-insensitive filter: letters
// after a backslash, inside \p{..}, \P{..}, \N{..} and in "(*VERB)" keep their
// case, since lower-casing them would change what the pattern means.
QByteArray LowerRegExpPattern(QByteArrayView pattern);

// "%s" and "%d" replaced in order by the arguments; "%%" is "%". A format from
// a language file may hold more or fewer of them than there are arguments.
QByteArray FormatText(const QByteArray &format, const QList<QByteArray> &args);
