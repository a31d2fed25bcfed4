// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegExp.h"

#include "Cyrillic.h"
#include "RussianRanges.h"

// Compiles and runs the filters' regular expressions with PCRE2 on Windows-1251 bytes. A search
// takes its pattern and modifiers to cached(), which returns a shared compiled program or makes
// one; runMatch() then runs it with match memory that belongs to the calling thread. A program is
// not changed after compile(), so several threads may use it at once. The macro has to come before
// pcre2.h, where it makes the unsuffixed names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QHash>
#include <QMutex>
#include <array>
#include <atomic>
#include <memory>

namespace {

// Bounds the time one hostile pattern can take against one header; ordinary
// filter patterns stay far below it.
constexpr uint32_t kMatchLimit = 2'000'000;
// Every pattern of every filter stays compiled: a hundred filters of three
// full sets hold 15,000 strings. Past this the cache starts over.
constexpr qsizetype kCacheLimit = 32768;

// One bit per modifier; all six fit in the single byte that starts a cache key.
constexpr int kBitI = 1, kBitR = 2, kBitS = 4, kBitG = 8, kBitM = 16, kBitX = 32;
// Held as one integer so that a reader on another thread gets a whole set of modifiers, never a
// mix of old and new.
std::atomic<int> g_defaultBits{RegExpModifiers{}.toBits()};

// PCRE2's character tables (the layout pcre2_maketables() produces): lower case,
// case flip, ten class bitmaps, then one type byte per character. Built here for
// Windows-1251 instead of from the process locale.
constexpr int kCbitSpace = 0, kCbitXdigit = 32, kCbitDigit = 64, kCbitUpper = 96, kCbitLower = 128,
              kCbitWord = 160, kCbitGraph = 192, kCbitPrint = 224, kCbitPunct = 256,
              kCbitCntrl = 288, kCbitLength = 320;
constexpr unsigned char kCtypeSpace = 0x01, kCtypeLetter = 0x02, kCtypeLcLetter = 0x04,
                        kCtypeDigit = 0x08, kCtypeWord = 0x10;

// The size is 256 bytes of lower case, 256 of case flip, 320 of class bitmaps and 256 of types,
// 1088 in all.
std::array<unsigned char, 512 + kCbitLength + 256> makeTables()
{
    std::array<unsigned char, 512 + kCbitLength + 256> t{};
    const unsigned char *lower = Win1251LowerTable();
    const unsigned char *upper = Win1251UpperTable();
    unsigned char *cbits = t.data() + 512;
    unsigned char *ctypes = cbits + kCbitLength;
    for (int c = 0; c < 256; ++c) {
        t[c] = lower[c];
        // An upper-case letter gives its lower-case form, any other byte its upper-case form,
        // which is the byte itself when it has no case.
        t[256 + c] = lower[c] != c ? lower[c] : upper[c];
        // Case is derived from the two tables: a byte that neither of them changes is not a letter
        // here.
        const bool isLower = upper[c] != c;
        const bool isUpper = lower[c] != c;
        const bool letter = isLower || isUpper;
        const bool digit = c >= '0' && c <= '9';
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        const bool cntrl = c < 0x20 || c == 0x7F;
        // 0x98 is unassigned in Windows-1251; 0xA0 is the no-break space.
        const bool print = !cntrl && c != 0x98;
        const bool graph = print && c != ' ' && c != 0xA0;
        // Each class is a bitmap of 32 bytes. For 'A', 65, the bit is number 1 of byte 8 after the
        // class's offset.
        auto set = [&](int offset, bool on) {
            if (on)
                cbits[offset + c / 8] |= static_cast<unsigned char>(1u << (c % 8));
        };
        set(kCbitSpace, space);
        set(kCbitXdigit, digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        set(kCbitDigit, digit);
        set(kCbitUpper, isUpper);
        set(kCbitLower, isLower);
        set(kCbitWord, letter || digit || c == '_');
        set(kCbitGraph, graph);
        set(kCbitPrint, print);
        set(kCbitPunct, graph && !letter && !digit);
        set(kCbitCntrl, cntrl);
        ctypes[c] =
            static_cast<unsigned char>((space ? kCtypeSpace : 0) | (letter ? kCtypeLetter : 0) |
                                       (isLower ? kCtypeLcLetter : 0) | (digit ? kCtypeDigit : 0) |
                                       (letter || digit || c == '_' ? kCtypeWord : 0));
    }
    return t;
}

const unsigned char *win1251Tables()
{
    // Compiled patterns keep pointing to the tables, so these must outlive them. The static is
    // built once, even when threads race for it.
    static const auto tables = makeTables();
    return tables.data();
}

} // namespace

struct RegExpCompiled
{
    // Owned here and freed with the last shared_ptr; null when the pattern did not compile, which
    // pcre2_code_free() accepts.
    pcre2_code *code = nullptr;
    QByteArray error;
    bool jit = false; // the JIT compiled it: matches may go straight to it
    ~RegExpCompiled() { pcre2_code_free(code); }
};

namespace {

using Compiled = RegExpCompiled;

std::shared_ptr<const Compiled> compile(QByteArrayView pattern, const RegExpModifiers &m)
{
    auto result = std::make_shared<Compiled>();
    // With R set, PCRE2 gets the text ApplyRussianRanges() returns, so the offset in an error
    // message counts within that text.
    const QByteArray source = m.R ? ApplyRussianRanges(pattern, m.X) : pattern.toByteArray();
    // Subjects are single bytes, so a pattern must not be able to switch to UTF or Unicode
    // properties by itself, as a leading (*UTF) would.
    uint32_t options = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    if (m.I)
        options |= PCRE2_CASELESS;
    if (m.S)
        options |= PCRE2_DOTALL;
    if (m.M)
        options |= PCRE2_MULTILINE;
    if (m.X)
        options |= PCRE2_EXTENDED;
    // Without G, quantifiers take as little as they can: on "a1b2b" the pattern "a.*b" matches
    // "a1b", with G all of it.
    if (!m.G)
        options |= PCRE2_UNGREEDY;
    pcre2_compile_context *ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_character_tables(ctx, win1251Tables());
    // Header lines end in CR LF; ^ and $ must see that as one line break.
    pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    result->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.constData()),
                                 PCRE2_SIZE(source.size()), options, &code, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!result->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        result->error = QByteArrayLiteral("regular expression error at offset ") +
                        QByteArray::number(qulonglong(offset)) + ": " +
                        reinterpret_cast<const char *>(message);
        return result;
    }
    // The interpreter serves where the JIT is unavailable.
    result->jit = pcre2_jit_compile(result->code, PCRE2_JIT_COMPLETE) == 0;
    return result;
}

std::shared_ptr<const Compiled> cached(QByteArrayView pattern, const RegExpModifiers &m)
{
    static QMutex mutex;
    static QHash<QByteArray, std::shared_ptr<const Compiled>> cache;
    QByteArray key;
    key.reserve(pattern.size() + 1);
    // The modifiers are part of the key because the same text compiles to a different program
    // under other modifiers.
    key.append(char(m.toBits())).append(pattern);
    {
        QMutexLocker lock(&mutex);
        if (auto it = cache.constFind(key); it != cache.constEnd())
            return it.value();
    }
    // Compiled outside the lock so that other threads need not wait. Two threads may compile the
    // same pattern; the later insert replaces the earlier, and both results stay valid through
    // their shared_ptr. Failed patterns are cached too, with their error.
    auto compiled = compile(pattern, m);
    QMutexLocker lock(&mutex);
    // Clearing does not end programs in use: a running search or a RegExpProgram holds its own
    // shared_ptr.
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.insert(key, compiled);
    return compiled;
}

// One match block and match context per thread: a compiled pattern is shared,
// these are not.
struct ThreadMatchState
{
    // Room for one pair of offsets, the whole match. A pattern with groups then returns 0 instead
    // of a count, which is still a match.
    pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
    pcre2_match_context *context = [] {
        pcre2_match_context *c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, kMatchLimit);
        return c;
    }();
    ~ThreadMatchState()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
};

// pcre2_match's result, or a negative error code.
int runMatch(const Compiled &compiled, QByteArrayView subject, ThreadMatchState &state,
             PCRE2_SIZE from = 0)
{
    // A view of an empty array may have no data; PCRE2 wants a real pointer.
    static const char kEmpty[1] = {};
    const auto data =
        reinterpret_cast<PCRE2_SPTR>(subject.isEmpty() ? kEmpty : subject.constData());
    const auto size = PCRE2_SIZE(subject.size());
    int rc = compiled.jit
                 ? pcre2_jit_match(compiled.code, data, size, from, 0, state.data, state.context)
                 : pcre2_match(compiled.code, data, size, from, 0, state.data, state.context);
    // The JIT runs on a limited stack; a match that outgrows it is done again by the interpreter,
    // which PCRE2_NO_JIT forces.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(compiled.code, data, size, from, PCRE2_NO_JIT, state.data, state.context);
    return rc;
}

QByteArray matchErrorText(int rc)
{
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    return QByteArrayLiteral("regular expression match failed: ") +
           reinterpret_cast<const char *>(message);
}

} // namespace

int RegExpModifiers::toBits() const
{
    return (I ? kBitI : 0) | (R ? kBitR : 0) | (S ? kBitS : 0) | (G ? kBitG : 0) | (M ? kBitM : 0) |
           (X ? kBitX : 0);
}

RegExpModifiers RegExpModifiers::fromBits(int bits)
{
    RegExpModifiers m;
    m.I = bits & kBitI;
    m.R = bits & kBitR;
    m.S = bits & kBitS;
    m.G = bits & kBitG;
    m.M = bits & kBitM;
    m.X = bits & kBitX;
    return m;
}

void SetDefaultModifiers(const RegExpModifiers &modifiers)
{
    g_defaultBits.store(modifiers.toBits(), std::memory_order_relaxed);
}

RegExpModifiers DefaultModifiers()
{
    return RegExpModifiers::fromBits(g_defaultBits.load(std::memory_order_relaxed));
}

RegExpResult RegExpSearch(QByteArrayView pattern, QByteArrayView subject)
{
    return RegExpSearch(pattern, subject, DefaultModifiers());
}

RegExpResult RegExpSearch(QByteArrayView pattern, QByteArrayView subject,
                          const RegExpModifiers &modifiers)
{
    RegExpResult result;
    const auto compiled = cached(pattern, modifiers);
    if (!compiled->code) {
        result.error = compiled->error;
        return result;
    }
    thread_local ThreadMatchState state;
    const int rc = runMatch(*compiled, subject, state);
    if (rc == PCRE2_ERROR_NOMATCH)
        return result;
    if (rc < 0) {
        result.error = matchErrorText(rc);
        return result;
    }
    // The offsets lie in this thread's match block and last only until its next search here, so
    // the match is copied out.
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(state.data);
    result.matched = true;
    // \K can put the start after the end; the match is then empty.
    if (ovector[1] > ovector[0])
        result.match =
            subject.sliced(qsizetype(ovector[0]), qsizetype(ovector[1] - ovector[0])).toByteArray();
    else
        result.match = QByteArray("");
    return result;
}

QByteArray RegExpCheck(QByteArrayView pattern, const RegExpModifiers &modifiers)
{
    return cached(pattern, modifiers)->error;
}

RegExpProgram::RegExpProgram(QByteArrayView pattern, const RegExpModifiers &modifiers)
    : m_compiled(cached(pattern, modifiers))
{
}

bool RegExpProgram::isValid() const
{
    return m_compiled && m_compiled->code;
}

bool RegExpProgram::matches(QByteArrayView subject, qsizetype from) const
{
    // A start equal to the size is allowed, since a pattern can still match the empty text at the
    // end.
    if (!m_compiled || !m_compiled->code || from > subject.size())
        return false;
    thread_local ThreadMatchState state;
    // Zero counts as a match too. No match and an error such as reaching the match limit both give
    // false; RegExpSearch() is the one that tells them apart.
    return runMatch(*m_compiled, subject, state, PCRE2_SIZE(from)) >= 0;
}
