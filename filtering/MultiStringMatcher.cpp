// SPDX-License-Identifier: GPL-3.0-or-later
#include "MultiStringMatcher.h"

#include <deque>

int MultiStringMatcher::add(const QByteArray &pattern)
{
    Q_ASSERT(!pattern.isEmpty() && m_next.empty());
    const auto it = m_ids.constFind(pattern);
    if (it != m_ids.constEnd())
        return it.value();
    const int id = int(m_patterns.size());
    m_patterns.push_back(pattern);
    m_ids.insert(pattern, id);
    return id;
}

void MultiStringMatcher::build()
{
    m_ids.clear();
    std::fill(std::begin(m_class), std::end(m_class), uint8_t(0));
    m_classes = 1;
    for (const QByteArray &p : m_patterns) {
        for (const char c : p) {
            uint8_t &cls = m_class[uint8_t(c)];
            if (cls == 0)
                cls = uint8_t(m_classes++);
        }
    }
    const int width = m_classes;
    // The trie: row per state, -1 where no string continues.
    m_next.assign(size_t(width), -1);
    m_output.assign(1, -1);
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        int state = 0;
        for (const char c : m_patterns[id]) {
            int32_t &next = m_next[size_t(state) * size_t(width) + m_class[uint8_t(c)]];
            if (next < 0) {
                next = int32_t(m_output.size());
                m_output.push_back(-1);
                m_next.resize(m_next.size() + size_t(width), -1);
            }
            state = m_next[size_t(state) * size_t(width) + m_class[uint8_t(c)]];
        }
        m_output[size_t(state)] = int32_t(id);
    }
    // Failure links breadth first; missing edges become the failure state's
    // edge, so a scan takes exactly one step per byte.
    const size_t states = m_output.size();
    std::vector<int32_t> fail(states, 0);
    m_outLink.assign(states, -1);
    m_report.assign(states, -1);
    std::deque<int32_t> queue;
    for (int c = 0; c < width; ++c) {
        int32_t &next = m_next[size_t(c)];
        if (next < 0)
            next = 0;
        else
            queue.push_back(next);
    }
    m_report[0] = -1;
    while (!queue.empty()) {
        const int32_t s = queue.front();
        queue.pop_front();
        const int32_t f = fail[size_t(s)];
        m_outLink[size_t(s)] = m_output[size_t(f)] >= 0 ? f : m_outLink[size_t(f)];
        m_report[size_t(s)] = m_output[size_t(s)] >= 0 ? s : m_outLink[size_t(s)];
        for (int c = 0; c < width; ++c) {
            int32_t &next = m_next[size_t(s) * size_t(width) + size_t(c)];
            const int32_t viaFail = m_next[size_t(f) * size_t(width) + size_t(c)];
            if (next < 0) {
                next = viaFail;
            } else {
                fail[size_t(next)] = viaFail;
                queue.push_back(next);
            }
        }
    }
}

void MultiStringMatcher::scan(QByteArrayView text, quint64 *found, int32_t *firstEnd) const
{
    if (m_patterns.empty())
        return;
    Q_ASSERT(!m_next.empty());
    const int32_t *next = m_next.data();
    const size_t width = size_t(m_classes);
    int32_t state = 0;
    const char *begin = text.data();
    for (const char *p = begin, *end = begin + text.size(); p != end; ++p) {
        state = next[size_t(state) * width + m_class[uint8_t(*p)]];
        for (int32_t o = m_report[size_t(state)]; o >= 0; o = m_outLink[size_t(o)]) {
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
