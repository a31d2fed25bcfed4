// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterIndex.h"

#include "RegExpLiterals.h"

#include <QMutex>

#include <algorithm>
#include <cstring>

// One string of a filter as it was indexed.
struct FilterIndexProbe
{
    // Held, so the same data pointer later means the same text: a change
    // to a shared byte array detaches it first.
    QByteArray text;
    int area = -1;
    int plainId = -1;    // the string (or a regular expression that is only text)
    int regexId = -1;    // otherwise the regular expression
    int requiredId = -1; // a text it cannot match without, or -1
    int leadingId = -1;  // the text every match of it begins with, or -1
    int leadingSize = 0;
};

class FilterIndex
{
public:
    static constexpr int kPerFilter = FilterInfo::kMaxSets * FilterInfo::kMaxStrings;

    using Probe = FilterIndexProbe;
    struct Entry
    {
        bool regExp = false;
        bool caseSensitive = true;
    };

    FilterIndex(const FiltersClass &filters, const RegExpModifiers &modifiers);

    const Probe *probe(int n, int set, int i) const
    {
        return &m_probes[size_t(n) * kPerFilter + size_t(set) * FilterInfo::kMaxStrings +
                         size_t(i)];
    }

    RegExpModifiers modifiers;
    // Strings of case-sensitive filters [0] and lower-cased ones [1].
    MultiStringMatcher plain[2];
    std::vector<RegExpProgram> regexes;
    std::vector<Entry> filters;

private:
    std::vector<Probe> m_probes;
};

FilterIndex::FilterIndex(const FiltersClass &list, const RegExpModifiers &m) : modifiers(m)
{
    QHash<QByteArray, int> regexIds;
    m_probes.resize(size_t(list.count()) * kPerFilter);
    for (int n = 0; n < list.count(); ++n) {
        const FilterInfo &f = list.filter(n);
        filters.push_back({f.RegExp, f.CaseSensitive});
        const bool lower = !f.CaseSensitive;
        MultiStringMatcher &matcher = plain[lower ? 1 : 0];
        for (int set = 0; set < f.usedSets(); ++set) {
            for (int i = 0; i < f.usedStrings(set); ++i) {
                const SetClass &s = f.Sets[size_t(set)][size_t(i)];
                Probe &p = m_probes[size_t(n) * kPerFilter + size_t(set) * FilterInfo::kMaxStrings +
                                    size_t(i)];
                p.text = s.text;
                p.area = s.area;
                if (s.text.isEmpty() || IsListFileReference(s.text))
                    continue; // the set logic handles these before any test
                const QByteArray pattern =
                    !lower ? s.text
                           : (f.RegExp ? LowerRegExpPattern(s.text) : LowerWin1251(s.text));
                if (!f.RegExp) {
                    p.plainId = matcher.add(pattern);
                    continue;
                }
                // Evaluation asks only whether a match exists: patterns that
                // differ in a tail that may match nothing are run once.
                QByteArray key = pattern;
                RegExpProgram program(pattern, m);
                if (program.isValid()) {
                    const QByteArray shorter = RegExpExistencePattern(pattern, m);
                    RegExpProgram existence(shorter, m);
                    if (existence.isValid()) {
                        key = shorter;
                        program = existence;
                    }
                }
                if (program.isValid() && IsRegExpLiteral(key, m)) {
                    p.plainId = matcher.add(key);
                    continue;
                }
                auto it = regexIds.constFind(key);
                if (it == regexIds.constEnd()) {
                    it = regexIds.insert(key, int(regexes.size()));
                    regexes.push_back(program);
                }
                p.regexId = it.value();
                const QByteArray required = RegExpRequiredLiteral(key, m);
                if (program.isValid() && !required.isEmpty())
                    p.requiredId = matcher.add(required);
                const QByteArray leading = RegExpLeadingLiteral(key, m);
                if (program.isValid() && !leading.isEmpty()) {
                    p.leadingId = matcher.add(leading);
                    p.leadingSize = int(leading.size());
                }
            }
        }
    }
    plain[0].build();
    plain[1].build();
}

namespace {

// The lists evaluated lately; a program has one, tests a few at a time.
constexpr size_t kIndexCacheLimit = 8;

struct CachedIndex
{
    const FiltersClass *filters = nullptr;
    std::shared_ptr<const FilterIndex> index;
    bool stale = false;
};

QMutex g_indexMutex;
std::vector<CachedIndex> g_indexes;

void markStale(const FiltersClass &filters, const FilterIndex *index)
{
    QMutexLocker lock(&g_indexMutex);
    for (CachedIndex &c : g_indexes) {
        if (c.filters == &filters && c.index.get() == index)
            c.stale = true;
    }
}

// Where a string of area is looked for: the To and Cc fields apart.
constexpr int kSlotsPerVariant = 5;

int slotIndex(int variant, int area, bool cc)
{
    const int areaSlot = area == 0 ? (cc ? 1 : 0) : area + 1;
    return variant * kSlotsPerVariant + areaSlot;
}

} // namespace

std::shared_ptr<const FilterIndex> FilterIndexFor(const FiltersClass &filters)
{
    const RegExpModifiers modifiers = DefaultModifiers();
    {
        QMutexLocker lock(&g_indexMutex);
        for (const CachedIndex &c : g_indexes) {
            if (c.filters == &filters && !c.stale && c.index->modifiers == modifiers)
                return c.index;
        }
    }
    auto index = std::make_shared<const FilterIndex>(filters, modifiers);
    QMutexLocker lock(&g_indexMutex);
    std::erase_if(g_indexes, [&](const CachedIndex &c) { return c.filters == &filters; });
    if (g_indexes.size() >= kIndexCacheLimit)
        g_indexes.erase(g_indexes.begin());
    g_indexes.push_back({&filters, index, false});
    return index;
}

// What one message has found in one area of one header variant so far.
struct IndexedMessage::Slot
{
    bool located = false;
    std::optional<QByteArrayView> value;
    Slot *same = nullptr;            // the unconverted slot when converting changed nothing
    QByteArray converted;            // a field's value in KOI8-R or lower case
    std::vector<quint64> plainFound; // empty until scanned
    std::vector<int32_t> firstEnd;   // where each string found first ends
    std::vector<int8_t> regexFound;  // -1 not run yet
    // Per list file (lists are few): the lines found.
    std::vector<std::pair<const ListFile *, std::vector<quint64>>> listFound;
};

class IndexedMessage::Tester final : public StringTester
{
public:
    explicit Tester(IndexedMessage &message) : m(message) {}

    void reset(int n, const FilterInfo &filter)
    {
        m_n = n;
        m_filter = &filter;
        m_lower = !filter.CaseSensitive;
        m_list = nullptr;
        m_textOnlyRegExp = !m.m_index->modifiers.I && !m.m_index->modifiers.X;
    }

    bool testString(int set, int index, const SetClass &s) override
    {
        const FilterIndex::Probe *p = m.m_index->probe(m_n, set, index);
        if (p->text.constData() != s.text.constData() || p->text.size() != s.text.size() ||
            p->area != s.area) {
            m.m_stale = true;
            return m.m_direct->testString(set, index, s);
        }
        return inVariants(s.area,
                          [&](int variant, bool cc) { return m.find(variant, s.area, cc, *p); });
    }

    bool noListLineFound(const ListFile &file, int area) override
    {
        if (m_filter->RegExp && !(m_textOnlyRegExp && file.isAllTextOnly()))
            return false;
        if (&file != m_list || area != m_listArea)
            prepareList(file, area);
        const qsizetype words = file.matcher(m_lower).words();
        const int method = file.methodOnlyId(m_lower);
        for (const quint64 *found : m_listFound) {
            for (qsizetype w = 0; w < words; ++w) {
                quint64 bits = found[w];
                if (method >= 0 && method / 64 == w)
                    bits &= ~(quint64(1) << (method % 64));
                if (bits)
                    return false;
            }
        }
        return true;
    }

    bool testListLine(const ListFile &file, qsizetype line, int area) override
    {
        if (m_filter->RegExp && !(m_textOnlyRegExp && file.isTextOnly(line)))
            return m.m_direct->testListLine(file, line, area);
        if (&file != m_list || area != m_listArea)
            prepareList(file, area);
        const int id = (*m_listIds)[size_t(line)];
        if (id < 0)
            return false;
        for (const quint64 *found : m_listFound) {
            if (MultiStringMatcher::has(found, id))
                return true;
        }
        return false;
    }

private:
    // Once per list and area of a filter: where the lines were found, in
    // every header variant and field the filter looks at.
    void prepareList(const ListFile &file, int area)
    {
        m_list = &file;
        m_listArea = area;
        m_listIds = &file.lineIds(m_lower);
        m_listFound.clear();
        inVariants(area, [&](int variant, bool cc) {
            if (const quint64 *found = m.listFound(variant, area, cc, file))
                m_listFound.push_back(found);
            return false;
        });
    }

    // The header variants the filter's encoding asks for, and for recipients
    // the To field before the Cc field.
    template <typename Find> bool inVariants(int area, Find &&find)
    {
        if (area < 0 || area > 3)
            return false; // no such area: nothing is tested, as in the direct search
        const bool decoded = m_filter->DecodeHeaders;
        const auto inArea = [&](bool koi) {
            const int v = MessageTexts::variant(decoded, koi, m_lower);
            return find(v, false) || (area == 0 && find(v, true));
        };
        switch (m_filter->Encoding) {
        case FilterInfo::Koi8r:
            return inArea(true);
        case FilterInfo::AnyEncoding:
            return inArea(false) || inArea(true);
        default:
            return inArea(false);
        }
    }

    IndexedMessage &m;
    int m_n = 0;
    const FilterInfo *m_filter = nullptr;
    bool m_lower = false;
    bool m_textOnlyRegExp = false; // text-only lines match as text under the modifiers
    const ListFile *m_list = nullptr;
    int m_listArea = -1;
    const std::vector<int> *m_listIds = nullptr;
    std::vector<const quint64 *> m_listFound;
};

IndexedMessage::IndexedMessage(const FiltersClass &filters, MessageTexts &texts)
    : m_filters(filters), m_texts(texts), m_index(FilterIndexFor(filters)),
      m_slots(new Slot[8 * kSlotsPerVariant]), m_tester(new Tester(*this))
{
}

IndexedMessage::~IndexedMessage()
{
    if (m_stale)
        markStale(m_filters, m_index.get());
}

StringTester &IndexedMessage::tester(int n, const FilterInfo &filter)
{
    // The direct search stands by for strings that changed since indexing.
    m_direct.emplace(filter, m_texts, filter.DecodeHeaders);
    if (size_t(n) >= m_index->filters.size() ||
        m_index->filters[size_t(n)].regExp != filter.RegExp ||
        m_index->filters[size_t(n)].caseSensitive != filter.CaseSensitive) {
        m_stale = true;
        return *m_direct;
    }
    m_tester->reset(n, filter);
    return *m_tester;
}

IndexedMessage::Slot &IndexedMessage::slot(int variant, int area, bool cc)
{
    Slot &s = m_slots[size_t(slotIndex(variant, area, cc))];
    if (!s.located) {
        const bool decoded = variant & 4, koi = variant & 2, lower = variant & 1;
        if (HeaderArea(area) == HeaderArea::Headers || (!koi && !lower)) {
            s.value = HeaderAreaValue(m_texts.header(decoded, koi, lower), HeaderArea(area), cc);
        } else if (const std::optional<QByteArrayView> value =
                       slot(decoded ? 4 : 0, area, cc).value) {
            // Both conversions map byte to byte and leave the field names, line
            // breaks and blanks alone: the field is where it was, converted.
            s.converted = koi ? KoiToWin(*value) : value->toByteArray();
            if (lower)
                s.converted = LowerWin1251(s.converted);
            s.value = QByteArrayView(s.converted);
        }
        s.located = true;
        // Most headers hold no KOI8-R letter and no encoded word: then the
        // converted text is the same and so is everything found in it.
        const int unconverted = variant & 1;
        if (variant != unconverted) {
            Slot &u = slot(unconverted, area, cc);
            if (s.value.has_value() == u.value.has_value() && (!s.value || *s.value == *u.value))
                s.same = &u;
        }
    }
    return s.same ? *s.same : s;
}

bool IndexedMessage::find(int variant, int area, bool cc, const FilterIndexProbe &p)
{
    Slot &s = slot(variant, area, cc);
    if (!s.value)
        return false;
    if (s.plainFound.empty()) {
        const MultiStringMatcher &matcher = m_index->plain[variant & 1];
        s.plainFound.assign(size_t(matcher.words()) + 1, 0); // +1: never empty again
        s.firstEnd.resize(size_t(matcher.count()));
        matcher.scan(*s.value, s.plainFound.data(), s.firstEnd.data());
    }
    if (p.plainId >= 0)
        return MultiStringMatcher::has(s.plainFound.data(), p.plainId);
    if (p.requiredId >= 0 && !MultiStringMatcher::has(s.plainFound.data(), p.requiredId))
        return false;
    if (p.leadingId >= 0 && !MultiStringMatcher::has(s.plainFound.data(), p.leadingId))
        return false;
    const int regexId = p.regexId;
    if (regexId < 0)
        return false;
    if (s.regexFound.empty())
        s.regexFound.assign(m_index->regexes.size(), -1);
    int8_t &found = s.regexFound[size_t(regexId)];
    if (found < 0) {
        // No match begins before the first place of its leading text.
        const qsizetype from =
            p.leadingId >= 0 ? s.firstEnd[size_t(p.leadingId)] - p.leadingSize : 0;
        found = m_index->regexes[size_t(regexId)].matches(*s.value, from) ? 1 : 0;
    }
    return found;
}

const quint64 *IndexedMessage::listFound(int variant, int area, bool cc, const ListFile &file)
{
    Slot &s = slot(variant, area, cc);
    if (!s.value)
        return nullptr;
    auto it = std::find_if(s.listFound.begin(), s.listFound.end(),
                           [&](const auto &entry) { return entry.first == &file; });
    if (it == s.listFound.end()) {
        const MultiStringMatcher &matcher = file.matcher(variant & 1);
        s.listFound.emplace_back(&file, std::vector<quint64>(size_t(matcher.words()) + 1, 0));
        it = s.listFound.end() - 1;
        matcher.scan(*s.value, it->second.data());
    }
    return it->second.data();
}
