// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds which of many byte strings occur in a text in one pass over it
// (Aho-Corasick): filters test thousands of signal strings and list-file lines
// against the same few header areas.
#include <QByteArray>

#include <cstdint>
#include <vector>

class MultiStringMatcher
{
public:
    MultiStringMatcher() = default;

    // Adds a non-empty string before build(); the same string gets the same id.
    int add(QByteArrayView text);
    // Makes the automaton; add() is not called after it.
    void build();
    int count() const { return m_count; }
    // The number of 64-bit words a result of scan() takes.
    qsizetype words() const { return (count() + 63) / 64; }

    // Sets bit id of found (words() words, cleared by the caller) for every
    // string that occurs in text; firstEnd, when given (count() entries),
    // gets where the string's first occurrence ends.
    void scan(QByteArrayView text, quint64 *found, int32_t *firstEnd = nullptr) const;

    static bool has(const quint64 *found, int id) { return (found[id / 64] >> (id % 64)) & 1u; }

private:
    // The next state from state on byte c, following failure links.
    int32_t step(int32_t state, uint8_t c) const;
    // The states of the strings added, then the failure links between them.
    void buildTrie();
    void linkFailures();
    // The child of state on byte c, or -1.
    int32_t child(int32_t state, uint8_t c) const;

    QByteArrayView pattern(int id) const
    {
        const qsizetype begin = id == 0 ? 0 : m_end[size_t(id) - 1];
        return QByteArrayView(m_text).sliced(begin, m_end[size_t(id)] - begin);
    }

    // Until build(): the strings one after the other, where each ends, and
    // their ids by hash (open addressing, -1 free): an array and a hash node
    // a string took more than the trie.
    QByteArray m_text;
    std::vector<qsizetype> m_end;
    std::vector<int32_t> m_slots;
    int m_count = 0;
    // The trie with states numbered breadth first, so that the children of a
    // state are the consecutive states m_firstChild[s] .. m_firstChild[s + 1] - 1,
    // sorted by the byte on their edge (m_label). A table of states x bytes
    // took up to 60 times the size of a list file; this takes about 17 bytes
    // a state. The root alone keeps a full row: most bytes of a text are
    // looked at from it.
    std::vector<int32_t> m_firstChild; // states + 1 entries
    std::vector<uint8_t> m_label;      // the byte on the edge into the state
    std::vector<int32_t> m_fail;       // the longest proper suffix that is a state
    std::vector<int32_t> m_output;     // the string ending at the state, or -1
    std::vector<int32_t> m_outLink;    // the nearest proper suffix state with an output, or -1
    int32_t m_rootNext[256] = {};      // the state after the root on each byte
};
