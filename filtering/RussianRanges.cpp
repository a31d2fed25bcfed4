// SPDX-License-Identifier: GPL-3.0-or-later
#include "RussianRanges.h"

#include "HeaderText.h"

#include <vector>

namespace {

// Rewrites a pattern in two passes over its bytes. The first walks the pattern left to right,
// stepping over escapes, quoted text and comments, and hands each class it meets to a scanner that
// reads members, pairs them into ranges and notes which letters to add and where. The second
// copies the pattern and splices those notes in. The notes are the only state the passes share,
// and their rising order is what lets the copy run straight through.
constexpr unsigned char kSmallYo = 0xB8;
constexpr unsigned char kCapitalYo = 0xA8;

struct Insertion
{
    // An offset into the original pattern, not shifted by earlier insertions.
    qsizetype at;
    QByteArray bytes;
};

// Walks one character class starting at its '['; returns the index just after
// its closing ']' (or the end) and records the letters to insert.
class ClassScanner
{
public:
    ClassScanner(QByteArrayView p, std::vector<Insertion> &out) : p_(p), out_(out) {}

    qsizetype scan(qsizetype i)
    {
        ++i; // '['
        if (i < p_.size() && p_[i] == '^')
            ++i;
        // Taken after any '^', so letters added before the first range of a negated class stay
        // behind the '^' and are excluded too.
        const qsizetype firstMember = i;
        bool first = true;
        while (i < p_.size()) {
            if (p_[i] == ']' && !first)
                return i + 1;
            first = false;
            const qsizetype start = i;
            int low = atom(i);
            // A hyphen makes a range only between two members: in "[a-]" it is text. The size test
            // also guarantees that atom has a byte to read for the upper end.
            if (low < 0 || i + 1 >= p_.size() || p_[i] != '-' || p_[i + 1] == ']')
                continue;
            // The upper end is read through j, so when it is no single byte i still points at the
            // hyphen, which the next round reads as a member.
            qsizetype j = i + 1;
            const int high = atom(j);
            if (high < 0)
                continue; // '-' before a class escape is a literal hyphen
            i = j;
            QByteArray add;
            // A letter is added only if the range spans its whole block and does not already hold
            // it. \xC0-\xFF gets both letters, \xB0-\xFF only 0xA8 because 0xB8 lies inside, and
            // \x80-\xFF neither. A letter listed separately in the class is simply repeated, which
            // changes nothing.
            if (low <= 0xC0 && high >= 0xDF && !(low <= kCapitalYo && high >= kCapitalYo))
                add.append(char(kCapitalYo));
            if (low <= 0xE0 && high >= 0xFF && !(low <= kSmallYo && high >= kSmallYo))
                add.append(char(kSmallYo));
            if (add.isEmpty())
                continue;
            // Before the range, where nothing can join it; a ']' that opens the
            // class must stay first, so there the letters go after the range.
            if (start != firstMember || p_[start] != ']')
                out_.push_back({start, add});
            else if (i >= p_.size() || p_[i] != '-')
                out_.push_back({i, add});
        }
        return i;
    }

private:
    // Reads one class member at i and moves past it; returns its byte value, or
    // -1 for a member that is not a single character ([:alpha:], \d, \Q...\E).
    int atom(qsizetype &i)
    {
        const char c = p_[i];
        // Skipped as a unit, since the ']' of "[:alpha:]" would otherwise end the class early.
        // Without its closing pair the '[' is an ordinary member.
        if (c == '[' && i + 1 < p_.size() &&
            (p_[i + 1] == ':' || p_[i + 1] == '.' || p_[i + 1] == '=')) {
            const char kind = p_[i + 1];
            for (qsizetype k = i + 2; k + 1 < p_.size(); ++k) {
                if (p_[k] == kind && p_[k + 1] == ']') {
                    i = k + 2;
                    return -1;
                }
            }
        }
        if (c != '\\' || i + 1 >= p_.size()) {
            ++i;
            // The cast matters where char is signed: byte 0xFF would become -1, the mark for no
            // single character.
            return static_cast<unsigned char>(c);
        }
        return escape(i);
    }

    int escape(qsizetype &i)
    {
        const char e = p_[i + 1];
        i += 2;
        switch (e) {
        case 'x': {
            if (i < p_.size() && p_[i] == '{') {
                int v = 0;
                qsizetype k = i + 1;
                for (; k < p_.size() && HexDigit(p_[k]) >= 0 && v < 0x100; ++k)
                    v = v * 16 + HexDigit(p_[k]);
                if (k < p_.size() && p_[k] == '}') {
                    i = k + 1;
                    return v < 0x100 ? v : -1;
                }
                return -1;
            }
            int v = 0;
            // At most two digits are taken, so the value cannot exceed 0xFF: \xC0 gives 12 * 16 +
            // 0 = 192.
            for (int n = 0; n < 2 && i < p_.size() && HexDigit(p_[i]) >= 0; ++n, ++i)
                v = v * 16 + HexDigit(p_[i]);
            return v;
        }
        case 'Q':
            while (i < p_.size() && !(p_[i] == '\\' && i + 1 < p_.size() && p_[i + 1] == 'E'))
                ++i;
            // Unclosed quoting runs to the end of the pattern, and the clamp keeps i from passing
            // it.
            i = qMin(i + 2, p_.size());
            return -1;
        case 'p':
        case 'P':
        case 'o':
        case 'N':
            if (i < p_.size() && p_[i] == '{') {
                while (i < p_.size() && p_[i] != '}')
                    ++i;
                i = qMin(i + 1, p_.size());
            } else if (e == 'p' || e == 'P') {
                i = qMin(i + 1, p_.size());
            }
            return -1;
        // The byte after \c belongs to the escape, so a ']' there does not close the class.
        case 'c':
            i = qMin(i + 1, p_.size());
            return -1;
        default:
            // Up to three octal digits: \300 gives 3 * 64 = 192, or 0xC0.
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int n = 0; n < 2 && i < p_.size() && p_[i] >= '0' && p_[i] <= '7'; ++n, ++i)
                    v = v * 8 + (p_[i] - '0');
                return v < 0x100 ? v : -1;
            }
            // Letters are class escapes or controls; anything else stands for itself.
            if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))
                return -1;
            return static_cast<unsigned char>(e);
        }
    }

    QByteArrayView p_;
    std::vector<Insertion> &out_;
};

} // namespace

QByteArray ApplyRussianRanges(QByteArrayView p, bool extended)
{
    std::vector<Insertion> insertions;
    qsizetype i = 0;
    while (i < p.size()) {
        const char c = p[i];
        // Escaped bytes are passed over in pairs, so "\[" does not open a class.
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                i = p.indexOf(QByteArrayView("\\E"), i + 2);
                i = i < 0 ? p.size() : i + 2;
            } else {
                i += 2;
            }
        } else if (c == '(' && p.sliced(i).startsWith("(?#")) {
            i = p.indexOf(')', i);
            i = i < 0 ? p.size() : i + 1;
        } else if (c == '#' && extended) {
            i = p.indexOf('\n', i);
            i = i < 0 ? p.size() : i + 1;
        } else if (c == '[') {
            i = ClassScanner(p, insertions).scan(i);
        } else {
            ++i;
        }
    }
    QByteArray out;
    // Two bytes per insertion is the most a range can add.
    out.reserve(p.size() + qsizetype(insertions.size()) * 2);
    qsizetype from = 0;
    for (const Insertion &ins : insertions) {
        out.append(p.sliced(from, ins.at - from));
        out.append(ins.bytes);
        from = ins.at;
    }
    out.append(p.sliced(from));
    return out;
}
