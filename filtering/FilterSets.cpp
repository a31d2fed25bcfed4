// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterSets.h"

#include "Charset.h"
#include "RegExpLiterals.h"

#include "TextLines.h"
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>

namespace {

// Decides whether a message's header satisfies a filter. The sets are alternatives tried in order,
// and within a set the strings are tested one after another until one fails it; a string may also
// name a list file whose first line says whether its lines are joined by AND or OR. The search
// itself is left to a StringTester, and each step is told to a narrator. MessageTexts makes the
// converted header texts when first asked and keeps them, along with the list files read; a cache
// behind a mutex shares parsed lists between messages.
const QByteArray kFileRefStart = QByteArrayLiteral("{$$FromFile=");

bool isListFile(const QByteArray &name)
{
    return !name.isEmpty() && QFileInfo(Charset::fromWin1251(name)).isFile();
}

// The name as given, else the first search folder that holds it, else the name.
QByteArray resolveListFile(const QByteArray &name, const FilterEnvironment &env)
{
    // A relative name is tried against the working directory before the search folders, and the
    // first hit wins.
    if (isListFile(name))
        return name;
    for (const QString &dir : env.listFileDirs) {
        const QByteArray candidate = Charset::toWin1251(dir) + '/' + name;
        if (isListFile(candidate))
            return candidate;
    }
    // The unresolved name is returned so that the read fails on it and the narrator can report it.
    return name;
}

bool isMethod(const QByteArray &line, const char *method)
{
    return line.compare(method, Qt::CaseInsensitive) == 0;
}

// One "{$$FromFile=...}" string; the verdict it leaves for its set.
bool evaluateListFile(MessageTexts &texts, int set, const SetClass &s, const FilterEnvironment &env,
                      SetNarrator &narrator, StringTester &tester, bool &endSet)
{
    // The length leaves out the prefix and the closing brace: "{$$FromFile=a.txt}" has 18 bytes,
    // the prefix 12, so 5 bytes remain, "a.txt".
    const QByteArray name =
        s.text.mid(kFileRefStart.size(), s.text.size() - kFileRefStart.size() - 1);
    const QByteArray resolved = resolveListFile(name, env);
    narrator.loading(resolved);
    const std::shared_ptr<const ListFile> &file = texts.listFile(resolved);
    if (!file) {
        narrator.fileNotFound(set, resolved);
        endSet = true;
        return false;
    }
    const QByteArrayList *lines = &file->lines();
    const bool isAnd = !lines->isEmpty() && isMethod(lines->first(), "AND");
    if (!isAnd && (lines->isEmpty() || !isMethod(lines->first(), "OR"))) {
        narrator.invalidFile(resolved);
        return false;
    }
    narrator.method(isAnd);
    // Lines that must be present, none of which is: no line is satisfied.
    if (s.presence && !narrator.explainsEachTest() && tester.noListLineFound(*file, s.area)) {
        // Without a single line found, AND and OR both come out false, so the loop can be skipped.
        // A false from noListLineFound may just mean that it cannot tell, and then the loop
        // decides. A narrator that explains each test needs the loop for its calls.
        endSet = true;
        return false;
    }
    bool verdict = false;
    bool allSatisfied = true; // an empty line tests false
    for (qsizetype i = 1; i < lines->size(); ++i) {
        const QByteArray &line = lines->at(i);
        if (line.isEmpty()) {
            allSatisfied = allSatisfied && !s.presence;
            continue;
        }
        narrator.beforeTest(set, line, s.area, s.presence);
        const bool found = tester.testListLine(*file, i, s.area);
        narrator.afterTest(set, line, s.area, s.presence, found, true);
        // With presence the text must occur, without it the text must be missing.
        if (found != s.presence) {
            allSatisfied = false;
            continue;
        }
        narrator.satisfied(set, line, s.area, s.presence);
        verdict = true;
        if (!isAnd)
            break;
    }
    // One satisfied line has already set verdict, which is enough for OR but not for AND. With
    // lines AND, a, b and only a in the header, verdict is true here while allSatisfied is false,
    // and the latter must win. A file holding just AND keeps false.
    if (isAnd && lines->size() >= 2)
        verdict = allSatisfied;
    endSet = !verdict;
    return verdict;
}

bool evaluateSet(const FilterInfo &f, MessageTexts &texts, int set, const FilterEnvironment &env,
                 SetNarrator &narrator, StringTester &tester)
{
    bool verdict = true;
    for (int i = 0; i < f.usedStrings(set); ++i) {
        const SetClass &s = f.Sets[size_t(set)][size_t(i)];
        if (s.text.isEmpty()) {
            narrator.emptyString(set);
            return false;
        }
        if (IsListFileReference(s.text)) {
            bool endSet = false;
            verdict = evaluateListFile(texts, set, s, env, narrator, tester, endSet);
            if (endSet)
                return false;
            continue;
        }
        narrator.beforeTest(set, s.text, s.area, s.presence);
        // The set and string numbers go along because an indexed tester finds its prepared search
        // by them.
        const bool found = tester.testString(set, i, s);
        narrator.afterTest(set, s.text, s.area, s.presence, found, false);
        if (found != s.presence)
            return false;
        narrator.satisfied(set, s.text, s.area, s.presence);
    }
    return verdict;
}

// Lists read before, by name; a few dozen at most in practice.
constexpr qsizetype kListCacheLimit = 256;

// The file is read for every message, as a user may edit it at any moment
// (a time stamp can miss a rewrite within its tick); only when its bytes are
// the ones read before is the earlier list, with its line search, reused.
std::shared_ptr<const ListFile> readListFile(const QByteArray &resolvedName)
{
    static QMutex mutex;
    static QHash<QByteArray, std::pair<QByteArray, std::shared_ptr<const ListFile>>> cache;
    QFile file(Charset::fromWin1251(resolvedName));
    if (!isListFile(resolvedName) || !file.open(QIODevice::ReadOnly))
        return nullptr;
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole.
    const QByteArray data = file.read(MessageTexts::kMaxListFileSize + 1);
    if (file.error() != QFileDevice::NoError || data.size() > MessageTexts::kMaxListFileSize)
        return nullptr;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(resolvedName);
        if (it != cache.constEnd() && it->first == data)
            return it->second;
    }
    // Parsing is done outside the lock so other threads need not wait for it. Two threads may then
    // parse the same file; the later insert replaces the earlier, and each still holds a valid
    // list.
    auto list = std::make_shared<const ListFile>(TextLines::split(data));
    QMutexLocker lock(&mutex);
    // Lists still in use survive the clearing, as their users share ownership.
    if (cache.size() >= kListCacheLimit)
        cache.clear();
    cache.insert(resolvedName, {data, list});
    return list;
}

// Copies pattern[i..] up to and including the byte close, unchanged.
void copyThrough(QByteArrayView pattern, qsizetype &i, char close, QByteArray &out)
{
    // Without a closing byte the rest of the pattern is copied and i ends at its size, which also
    // ends the caller's loop.
    while (i < pattern.size()) {
        out += pattern[i];
        if (pattern[i++] == close)
            return;
    }
}

} // namespace

const QByteArray &MessageTexts::header(bool decoded, bool koi, bool lower)
{
    // The flags form a number from 0 to 7, and each variant is built from a simpler one: 7 from 6,
    // 6 from 4, 4 from the plain header. Lower-casing has to come last, since LowerWin1251 would
    // take KOI8-R bytes for other letters.
    std::optional<QByteArray> &v = m_variants[(decoded ? 4 : 0) + (koi ? 2 : 0) + (lower ? 1 : 0)];
    if (!v) {
        if (lower)
            v = LowerWin1251(header(decoded, koi, false));
        else if (koi)
            v = KoiToWin(header(decoded, false, false));
        else if (decoded)
            v = DecodeEncodedWords(m_plain, false);
        else
            v = m_plain;
    }
    return *v;
}

const std::shared_ptr<const ListFile> &MessageTexts::listFile(const QByteArray &resolvedName)
{
    // A failed read is stored as null too, so a file is tried once per MessageTexts and all
    // filters evaluated with it see the same contents. The returned reference points into m_files.
    auto it = m_files.find(resolvedName);
    if (it == m_files.end())
        it = m_files.insert(resolvedName, readListFile(resolvedName));
    return *it;
}

ListFile::ListFile(QByteArrayList lines) : m_lines(std::move(lines))
{
    m_textOnly.reserve(size_t(m_lines.size()));
    for (const QByteArray &line : m_lines) {
        // Judged with both modifiers off, so these flags hold for a search only when its modifiers
        // are off as well. Empty lines do not spoil the flag for the whole list.
        m_textOnly.push_back(IsRegExpLiteral(line, RegExpModifiers{.I = false, .X = false}));
        m_allTextOnly = m_allTextOnly && (line.isEmpty() || m_textOnly.back());
    }
}

void ListFile::build(Search &s, bool lower) const
{
    // A cached list can be shared by several threads; call_once lets one of them build while the
    // others wait.
    std::call_once(s.once, [&] {
        s.ids.reserve(size_t(m_lines.size()));
        // Empty lines get -1 rather than being left out, so that ids stays indexed by line number.
        for (const QByteArray &line : m_lines)
            s.ids.push_back(line.isEmpty() ? -1 : s.matcher.add(lower ? LowerWin1251(line) : line));
        s.matcher.build();
        // The method word is in the matcher too, and finding "OR" in a header must not count as a
        // line found. Its id is recorded for masking unless a later line has the same id, as in
        // OR, spam, OR, where a hit does count.
        if (!s.ids.empty() && std::find(s.ids.begin() + 1, s.ids.end(), s.ids[0]) == s.ids.end())
            s.methodOnlyId = s.ids[0];
        // Set last and with release order, so a thread that reads true with acquire order also
        // sees the finished ids and matcher.
        s.built.store(true, std::memory_order_release);
    });
}

const MultiStringMatcher &ListFile::matcher(bool lower) const
{
    return search(lower).matcher;
}

bool DirectStringTester::test(const QByteArray &text, int area)
{
    const bool lower = !m_filter.CaseSensitive;
    // The header variant is lower-cased as well, so both sides must be folded alike. A regular
    // expression needs its own folding, because a plain one would turn \D into \d.
    const QByteArray pattern =
        !lower ? text : (m_filter.RegExp ? LowerRegExpPattern(text) : LowerWin1251(text));
    const auto match = [&](bool koi) {
        return MatchHeaderArea(m_texts.header(m_decoded, koi, lower), HeaderArea(area), pattern,
                               m_filter.RegExp);
    };
    switch (m_filter.Encoding) {
    case FilterInfo::Koi8r:
        return match(true);
    case FilterInfo::AnyEncoding:
        // The KOI8-R variant is made and searched only if the unconverted text has no match.
        return match(false) || match(true);
    default:
        return match(false);
    }
}

bool DirectStringTester::testString(int, int, const SetClass &s)
{
    // The string comes from the filter itself and not from its numbers, so this test also holds
    // for strings changed since they were indexed.
    return test(s.text, s.area);
}

bool DirectStringTester::testListLine(const ListFile &file, qsizetype line, int area)
{
    return test(file.lines().at(line), area);
}

bool EvaluateSets(const FilterInfo &filter, MessageTexts &texts, bool decoded,
                  const FilterEnvironment &env, SetNarrator &narrator)
{
    DirectStringTester tester(filter, texts, decoded);
    return EvaluateSets(filter, texts, env, narrator, tester);
}

bool EvaluateSets(const FilterInfo &filter, MessageTexts &texts, const FilterEnvironment &env,
                  SetNarrator &narrator, StringTester &tester)
{
    for (int set = 0; set < filter.usedSets(); ++set) {
        if (evaluateSet(filter, texts, set, env, narrator, tester)) {
            narrator.setAccepted(set);
            return true;
        }
    }
    return false;
}

// The strict size comparison guarantees a byte after the prefix, so the name's length cannot
// become negative. "{$$FromFile=}" passes with an empty name, which then ends as a file not found.
bool IsListFileReference(const QByteArray &text)
{
    // Asked of every string of every set: the cheap tests first.
    return text.size() > kFileRefStart.size() && text.front() == '{' && text.back() == '}' &&
           text.startsWith(kFileRefStart);
}

QByteArray AreaName(int area, const FilterEnvironment &env)
{
    static const char *const names[] = {"Recipient", "Sender", "Kluges", "Subject"};
    if (area < 0 || area > 3)
        return QByteArray::number(area);
    return env.tr("FormFilters", names[area]);
}

// Lower-cases the letters a pattern matches but keeps those that are syntax: "\DAbc[A-Z]" becomes
// "\Dabc[a-z]". The branches copy syntax unchanged, and whatever they do not claim, a lone
// backslash at the end included, goes through LowerWin1251.
QByteArray LowerRegExpPattern(QByteArrayView p)
{
    QByteArray out;
    out.reserve(p.size());
    qsizetype i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            out += c;
            out += e;
            i += 2;
            // Property names depend on case: \p{Lu} and \pL must stay as written.
            if ((e == 'p' || e == 'P' || e == 'N') && i < p.size()) {
                if (p[i] == '{')
                    copyThrough(p, i, '}', out);
                else
                    out += p[i++];
            }
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '*') {
            copyThrough(p, i, ')', out); // verbs and start-of-pattern options
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
            // Option letters (?U) (?J), (?P<name>, (?C callouts keep their case.
            out += "(?";
            i += 2;
            while (i < p.size() && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z') ||
                                    p[i] == '^' || p[i] == '-'))
                out += p[i++];
            // Conditions such as (?(DEFINE) and (?(R) are keywords in capitals; lower-cased, they
            // would read as group names.
            const QByteArrayView rest = p.sliced(i);
            if (rest.startsWith("(DEFINE)") || rest.startsWith("(R"))
                copyThrough(p, i, ')', out);
        } else {
            out += LowerWin1251(c);
            ++i;
        }
    }
    return out;
}

// Both %s and %d insert the next argument as text: "%s: 5%% of %d" with a and 7 gives "a: 5% of
// 7". Inserted text is not scanned again, so a percent sign in an argument stays. A missing
// argument gives nothing, and a percent sign before another letter or at the end is copied.
QByteArray FormatText(const QByteArray &format, const QList<QByteArray> &args)
{
    QByteArray out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if (conversion == 's' || conversion == 'd') {
            out += args.value(next++);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
