// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordScrambler.h"

#include <QRandomGenerator>

namespace {

// The scrambler's fixed constants; both directions must use the same ones.
constexpr quint16 kMultiplier = 0x6B2D;
constexpr quint16 kAddend = 0x3A91;
// Bases of the inserted pairs: (high nibble, low nibble) for each carried value.
constexpr int kBaseEs[2] = {0x41, 0x61}; // E xor S
constexpr int kBaseE[2] = {0x4B, 0x6B};  // E
constexpr int kBaseC[2] = {0x30, 0x50};  // C
constexpr int kBaseD[2] = {0x3A, 0x5A};  // (C - B) mod 256

// Each nibble is added to its own base: 0x5C with kBaseC gives the bytes 0x35 and 0x5C.
QByteArray pairOf(quint8 value, const int (&base)[2])
{
    QByteArray p(2, '\0');
    p[0] = char(base[0] + (value >> 4));
    p[1] = char(base[1] + (value & 0x0F));
    return p;
}

std::optional<quint8> valueOf(QByteArrayView pair, const int (&base)[2])
{
    const int hi = quint8(pair[0]) - base[0];
    const int lo = quint8(pair[1]) - base[1];
    if (hi < 0 || hi > 15 || lo < 0 || lo > 15)
        return std::nullopt;
    return quint8((hi << 4) | lo);
}

// The state is fed the scrambled byte in both directions, the output going forward and the input
// going back, so both runs pass through the same states from the same seed.
void keyedStream(QByteArray &data, quint8 seed, bool forward)
{
    quint16 state = seed;
    for (qsizetype i = 0; i + 1 < data.size(); ++i) {
        const quint8 in = quint8(data[i]);
        const quint8 out = in ^ quint8(state >> 8);
        data[i] = char(out);
        const quint8 scrambled = forward ? out : in;
        state = quint16((state + scrambled) * kMultiplier + kAddend);
    }
}

// 1..limit-1, drawn again while 0.
int drawPosition(QRandomGenerator &rng, int limit)
{
    int v = 0;
    while (v == 0)
        v = int(rng.bounded(quint32(limit)));
    return v;
}

bool unsafeForIni(const QByteArray &text)
{
    for (char c : text) {
        if (quint8(c) <= 32 || c == '\\' || c == '"' || c == '\'')
            return true;
    }
    return false;
}

} // namespace

QByteArray ScramblePassword(const QByteArray &password)
{
    QRandomGenerator *rng = QRandomGenerator::system();
    const int n = int(password.size());
    for (;;) {
        // Positions are 1-based and stay within 255 to fit a byte. The limit n + 2 lets b reach
        // just past the n bytes; c may go two further, as the first pair is in by then.
        const int b = drawPosition(*rng, qMin(n + 2, 256));
        const int c = drawPosition(*rng, qMin(n + 4, 256));
        const quint8 s = quint8(rng->bounded(256u));
        const quint8 e = quint8(rng->bounded(256u));

        QByteArray data = password;
        keyedStream(data, s, true);
        // UnscramblePassword takes the four pairs out in the reverse of this order, so that each
        // position counts in the same data as here; the two orders must change together.
        data.insert(b - 1, pairOf(e ^ s, kBaseEs));
        data.insert(c - 1, pairOf(e, kBaseE));
        data.insert(0, pairOf(quint8(c), kBaseC));
        data.insert(2, pairOf(quint8((c - b) & 0xFF), kBaseD));

        // The base t is 32 to 111 and a nibble adds at most 15, so no byte exceeds 126. The last
        // byte is t itself; a draw of 32 is a blank and sends the loop round again.
        const int t = 32 + int(rng->bounded(80u));
        QByteArray out;
        out.reserve(data.size() * 2 + 1);
        for (char ch : data) {
            out.append(char(t + (quint8(ch) & 0x0F)));
            out.append(char(t + (quint8(ch) >> 4)));
        }
        out.append(char(t));
        if (!unsafeForIni(out))
            return out;
    }
}

std::optional<QByteArray> UnscramblePassword(const QByteArray &scrambled)
{
    if (scrambled.isEmpty())
        return QByteArray();
    // A password of n bytes gives 2 * (n + 8) + 1 characters, which is odd: 17 for an empty one.
    if (scrambled.size() % 2 != 1)
        return std::nullopt;
    const int t = quint8(scrambled.back());
    QByteArray data;
    data.reserve(scrambled.size() / 2);
    for (qsizetype i = 0; i + 1 < scrambled.size(); i += 2) {
        const int lo = quint8(scrambled[i]) - t;
        const int hi = quint8(scrambled[i + 1]) - t;
        if (lo < 0 || lo > 15 || hi < 0 || hi > 15)
            return std::nullopt;
        data.append(char((hi << 4) | lo));
    }
    // Takes the pair at 1-based position pos out of data.
    auto take = [&data](int pos, const int(&base)[2]) -> std::optional<quint8> {
        if (pos < 1 || pos + 1 > data.size())
            return std::nullopt;
        const auto v = valueOf(QByteArrayView(data).sliced(pos - 1, 2), base);
        if (v)
            data.remove(pos - 1, 2);
        return v;
    };
    // Each step runs only if the one before it succeeded, so testing e covers all three.
    const auto d = take(3, kBaseD);
    const auto c = d ? take(1, kBaseC) : std::nullopt;
    const auto e = c ? take(*c, kBaseE) : std::nullopt;
    if (!e)
        return std::nullopt;
    // With c = 3 and b = 5, d is 254, and 3 - 254 masked to a byte is 5 again.
    const int b = (*c - *d) & 0xFF;
    const auto es = take(b, kBaseEs);
    if (!es)
        return std::nullopt;
    // The pair es holds e XOR s, so a second XOR with e gives back the seed.
    keyedStream(data, quint8(*es ^ *e), false);
    return data;
}
