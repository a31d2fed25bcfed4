// SPDX-License-Identifier: GPL-3.0-or-later
#include "MultiStringMatcher.h"

#include <QHashFunctions>
#include <algorithm>
#include <numeric>

int MultiStringMatcher::add(QByteArrayView text)
{
    Q_ASSERT(!text.isEmpty() && m_firstChild.empty());
    if (size_t(m_count) * 2 >= m_slots.size()) {
        std::vector<int32_t> slots(std::max<size_t>(16, m_slots.size() * 2), -1);
        const size_t mask = slots.size() - 1;
        for (int id = 0; id < m_count; ++id) {
            size_t h = qHash(pattern(id)) & mask;
            while (slots[h] >= 0)
                h = (h + 1) & mask;
            slots[h] = id;
        }
        m_slots.swap(slots);
    }
    const size_t mask = m_slots.size() - 1;
    size_t h = qHash(text) & mask;
    for (; m_slots[h] >= 0; h = (h + 1) & mask) {
        if (pattern(m_slots[h]) == text)
            return m_slots[h];
    }
    const int id = m_count++;
    m_slots[h] = id;
    m_text += text;
    m_end.push_back(m_text.size());
    return id;
}

int32_t MultiStringMatcher::child(int32_t state, uint8_t c) const
{
    const uint8_t *first = m_label.data() + m_firstChild[size_t(state)];
    const uint8_t *last = m_label.data() + m_firstChild[size_t(state) + 1];
    // Most states have one or two children: look at them in turn.
    if (last - first <= 8) {
        for (const uint8_t *p = first; p != last; ++p) {
            if (*p == c)
                return int32_t(p - m_label.data());
            if (*p > c)
                return -1;
        }
        return -1;
    }
    const uint8_t *p = std::lower_bound(first, last, c);
    return p != last && *p == c ? int32_t(p - m_label.data()) : -1;
}

int32_t MultiStringMatcher::step(int32_t state, uint8_t c) const
{
    while (state != 0) {
        const int32_t next = child(state, c);
        if (next >= 0)
            return next;
        state = m_fail[size_t(state)];
    }
    return m_rootNext[c];
}

void MultiStringMatcher::build()
{
    std::vector<int32_t>().swap(m_slots);
    buildTrie();
    m_text = QByteArray();
    std::vector<qsizetype>().swap(m_end);
    m_label.shrink_to_fit();
    m_output.shrink_to_fit();
    m_firstChild.shrink_to_fit();
    linkFailures();
}

void MultiStringMatcher::buildTrie()
{
    // The trie is made breadth first from the sorted strings: the strings
    // below a state are a run of the sorted order, split by their byte at the
    // state's depth into the runs of its children.
    std::vector<int32_t> order(size_t(m_count), 0);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [this](int32_t a, int32_t b) { return pattern(a) < pattern(b); });
    struct Run
    {
        uint32_t begin, end; // in order
    };
    // The root's children start at state 1; each state's entry is written
    // once its children are made.
    m_firstChild.assign(1, 1);
    m_label.assign(1, 0);
    m_output.assign(1, -1);
    std::vector<Run> level{{0, uint32_t(order.size())}}, nextLevel;
    int32_t state = 0;
    for (size_t depth = 0; !level.empty(); ++depth) {
        nextLevel.clear();
        for (const Run run : level) {
            uint32_t i = run.begin;
            // The string that ends here sorts first among its run.
            if (i < run.end && size_t(pattern(order[i]).size()) == depth) {
                m_output[size_t(state)] = order[i];
                ++i;
            }
            while (i < run.end) {
                const uint8_t c = uint8_t(pattern(order[i])[qsizetype(depth)]);
                uint32_t j = i + 1;
                while (j < run.end && uint8_t(pattern(order[j])[qsizetype(depth)]) == c)
                    ++j;
                m_label.push_back(c);
                m_output.push_back(-1);
                nextLevel.push_back({i, j});
                i = j;
            }
            ++state;
            m_firstChild.push_back(int32_t(m_label.size()));
        }
        std::swap(level, nextLevel);
    }
}

void MultiStringMatcher::linkFailures()
{
    // Failure links in state order, which is breadth first: a state's
    // failure state is shallower, so its links are known already.
    const size_t states = m_label.size();
    m_fail.assign(states, 0);
    m_outLink.assign(states, -1);
    for (int c = 0; c < 256; ++c) {
        const int32_t next = child(0, uint8_t(c));
        m_rootNext[c] = next < 0 ? 0 : next;
    }
    for (size_t s = 0; s < states; ++s) {
        for (int32_t k = m_firstChild[s]; k < m_firstChild[s + 1]; ++k) {
            const int32_t f = s == 0 ? 0 : step(m_fail[s], m_label[size_t(k)]);
            m_fail[size_t(k)] = f;
            m_outLink[size_t(k)] = m_output[size_t(f)] >= 0 ? f : m_outLink[size_t(f)];
        }
    }
}

void MultiStringMatcher::scan(QByteArrayView text, quint64 *found, int32_t *firstEnd) const
{
    if (m_count == 0)
        return;
    Q_ASSERT(!m_firstChild.empty());
    int32_t state = 0;
    const char *begin = text.data();
    for (const char *p = begin, *end = begin + text.size(); p != end; ++p) {
        state = step(state, uint8_t(*p));
        for (int32_t o = m_output[size_t(state)] >= 0 ? state : m_outLink[size_t(state)]; o >= 0;
             o = m_outLink[size_t(o)]) {
            const int32_t id = m_output[size_t(o)];
            quint64 &word = found[id / 64];
            const quint64 bit = quint64(1) << (id % 64);
            if (!(word & bit)) {
                word |= bit;
                if (firstEnd)
                    firstEnd[id] = int32_t(p + 1 - begin);
            }
        }
    }
}
