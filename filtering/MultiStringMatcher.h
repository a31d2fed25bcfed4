// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds which of many byte strings occur in a text in one pass over it
// (Aho-Corasick): filters test thousands of signal strings and list-file lines
// against the same few header areas.
#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <vector>

class MultiStringMatcher
{
public:
    MultiStringMatcher() = default;

    // Adds a non-empty string before build(); the same string gets the same id.
    int add(const QByteArray &pattern);
    // Makes the automaton; add() is not called after it.
    void build();
    int count() const { return int(m_patterns.size()); }
    // The number of 64-bit words a result of scan() takes.
    qsizetype words() const { return (count() + 63) / 64; }

    // Sets bit id of found (words() words, cleared by the caller) for every
    // string that occurs in text; firstEnd, when given (count() entries),
    // gets where the string's first occurrence ends.
    void scan(QByteArrayView text, quint64 *found, int32_t *firstEnd = nullptr) const;

    static bool has(const quint64 *found, int id) { return (found[id / 64] >> (id % 64)) & 1u; }

private:
    QHash<QByteArray, int> m_ids;
    std::vector<QByteArray> m_patterns;
    // Bytes that occur in no string share class 0: the table stays narrow.
    uint8_t m_class[256] = {};
    int m_classes = 1;
    std::vector<int32_t> m_next;    // state * m_classes + class: the next state
    std::vector<int32_t> m_output;  // the string ending at the state, or -1
    std::vector<int32_t> m_report;  // the state itself or the nearest suffix state with an output
    std::vector<int32_t> m_outLink; // the nearest proper suffix state with an output, or -1
};
