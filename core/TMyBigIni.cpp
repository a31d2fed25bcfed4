// SPDX-License-Identifier: GPL-3.0-or-later
#include "TMyBigIni.h"

#include "TextLines.h"

#include "Charset.h"
#include "KeptTexts.h"
#include "UserPrompt.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads and changes a file of "[section]" headers and "key=value" lines without holding it whole
// in memory. A scan records the offset of each header in m_index, and the lines of one section at
// a time sit in a cache (m_cachedName, m_lines). Writes change that cache; UpdateFile puts it on
// disk when another section is wanted, before an erase, a direct section read or a new index, and
// in the destructor. A changed section moves to the end of the file, by a plain append if it is
// new, otherwise by a whole-file replacement followed by a reopen. The first failure passed to
// keep() stays in m_status and stops the later reads and writes.
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Letter case in Windows-1251: ASCII, the Russian alphabet and the other
// Cyrillic letters of the code page.
constexpr std::array<unsigned char, 256> makeFoldTable()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = static_cast<unsigned char>(c + 32);
    // 0xC0 to 0xDF map to 0xE0 to 0xFF, the same distance of 32 as in ASCII.
    for (int c = 0xC0; c <= 0xDF; ++c)
        t[c] = static_cast<unsigned char>(c + 32);
    // These pairs have no common distance (0x80 to 0x90 is 16, 0xA1 to 0xA2 is 1), so each is
    // listed, the byte to replace first.
    constexpr unsigned char pairs[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
                                          {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
                                          {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
                                          {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (const auto &p : pairs)
        t[p[0]] = p[1];
    return t;
}
constexpr auto kFold = makeFoldTable();

QByteArray foldCase(QByteArrayView s)
{
    QByteArray out(s.size(), Qt::Uninitialized);
    // The cast to unsigned char matters: where char is signed, a byte from 0x80 up would be a
    // negative index.
    for (qsizetype i = 0; i < s.size(); ++i)
        out[i] = static_cast<char>(kFold[static_cast<unsigned char>(s[i])]);
    return out;
}

// Finds the headers of a byte stream fed in pieces of any size. A header is a
// "[" at the start of a line (before the first header: any "[") whose line
// ends in "]" CR LF; the last line of the file may end in "]" without CR LF.
class HeaderScanner
{
public:
    // afterFirst: a header was seen before `pos`, which is the start of a line.
    explicit HeaderScanner(qint64 pos = 0, bool afterFirst = false)
        : m_pos(pos), m_foundFirst(afterFirst)
    {
    }

    // A state machine that carries its state from one call to the next, so a header may be cut
    // anywhere between two pieces. m_pos is the file offset of p[0] throughout the loop and moves
    // on only at the end; offsets of candidates are therefore m_pos plus the place in the piece.
    void feed(const char *p, qsizetype n)
    {
        qsizetype i = 0;
        while (i < n) {
            switch (m_state) {
            case State::LineStart:
                if (p[i] == '[') {
                    startCandidate(m_pos + i);
                    ++i;
                } else {
                    // The byte is not consumed here; the next state looks at it again, since it
                    // may already be the CR or LF that ends an empty line.
                    m_state = m_foundFirst ? State::SkipLine : State::SeekBracket;
                }
                break;
            case State::SeekBracket: {
                // Until a header is found, a "[" in the middle of a line counts too: "junk[a]" CR
                // LF gives section "a" at offset 4.
                const char *b = find(p + i, '[', n - i);
                if (!b) {
                    i = n;
                    break;
                }
                startCandidate(m_pos + (b - p));
                i = b - p + 1;
                break;
            }
            case State::SkipLine: {
                const char *lf = find(p + i, '\n', n - i);
                if (!lf) {
                    i = n;
                    break;
                }
                const qsizetype j = lf - p;
                // The CR may have been the last byte of the previous piece. A lone LF does not end
                // a line.
                const bool cr = j > 0 ? p[j - 1] == '\r' : m_prevCR;
                i = j + 1;
                if (cr)
                    m_state = State::LineStart;
                break;
            }
            case State::Candidate: {
                const char *lf = find(p + i, '\n', n - i);
                const qsizetype end = lf ? lf - p + 1 : n;
                // Bounds the memory one unclosed "[" can take. i stays where it is, so SkipLine
                // searches these same bytes for the end of the line.
                if (m_line.size() + (end - i) > TMyBigIni::MaxHeaderLine) {
                    m_line.clear();
                    m_state = State::SkipLine;
                    break;
                }
                m_line.append(p + i, end - i);
                i = end;
                // An LF without a CR before it stays part of the candidate, which goes on to the
                // next CR LF.
                if (lf && m_line.endsWith(kCrLf)) {
                    // The three bytes cut off are "]", CR and LF: "a]" CR LF gives the name "a",
                    // and "]" CR LF an empty name. A line that does not end so is dropped, and the
                    // search resumes at the next line.
                    if (m_line.size() >= 3 && m_line.at(m_line.size() - 3) == ']')
                        found(m_line.first(m_line.size() - 3));
                    m_line.clear();
                    m_state = State::LineStart;
                }
                break;
            }
            }
        }
        if (n > 0)
            m_prevCR = p[n - 1] == '\r';
        m_pos += n;
    }

    // To be called once after the last piece: only then is it known that a candidate without CR LF
    // is the last line of the file.
    void finish()
    {
        if (m_state == State::Candidate && m_line.endsWith(']'))
            found(m_line.chopped(1));
        m_line.clear();
        m_state = State::SkipLine;
    }

    // Not const, so that the caller can move the index out after finish().
    TMyBigIni::SectionIndex &headers() { return m_headers; }

private:
    enum class State
    {
        LineStart,
        SeekBracket,
        Candidate,
        SkipLine
    };

    static const char *find(const char *p, char c, qsizetype n)
    {
        return static_cast<const char *>(std::memchr(p, c, static_cast<size_t>(n)));
    }
    void startCandidate(qint64 offset)
    {
        m_candidate = offset;
        m_line.clear();
        m_state = State::Candidate;
    }
    void found(const QByteArray &name)
    {
        m_headers.add(name, m_candidate);
        m_foundFirst = true;
    }

    State m_state = State::LineStart;
    qint64 m_pos;
    bool m_foundFirst;
    // Whether the last piece ended in CR, for a CR LF split between two pieces.
    bool m_prevCR = false;
    // File offset of the candidate's "[", which becomes the section's start if the line proves to
    // be a header.
    qint64 m_candidate = 0;
    QByteArray m_line; // the candidate's line after its "["
    TMyBigIni::SectionIndex m_headers;
};

std::optional<int> parseDecimal(QByteArrayView s)
{
    return ParseInt32(s);
}

// The value is raw Windows-1251 from the file and is converted for display. Nothing is recorded in
// the status: a bad number is no failure of the file.
void reportNotNumber(const QByteArray &value, const char *kind, const QString &defText,
                     const char *caption)
{
    UserPrompt::error(QLatin1String(caption),
                      QLatin1Char('"') + Charset::fromWin1251(value) +
                          QLatin1String("\" is not valid ") + QLatin1String(kind) +
                          QLatin1String(" value\nReturn default value: ") + defText);
}

// The rename is done; this makes it last across a power loss. A file system
// that cannot sync folders loses nothing more than without it.
void syncFolder(const QString &filePath)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

using StoredFiles::Outcome;
using StoredFiles::Result;

// Pass told as true only when a box has been shown already; the destructor stays silent for such a
// result.
Result failed(const QString &why, bool told = false)
{
    return Result{Outcome::Failed, why, told};
}

const Result kWritten{Outcome::Written, {}};
// Also the plain success of inner steps such as readAt and requireOpen, whose callers test ok()
// alone.
const Result kUnchanged{Outcome::Unchanged, {}};

// The key ends at the first "=", so "a=b=c" has key "a" and value "b=c". Keys are compared byte by
// byte, with case and spaces, unlike section names; a line without "=" matches no key.
bool isKeyLine(const QByteArray &line, QByteArrayView key, QByteArray *value = nullptr)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0 || QByteArrayView(line).first(eq) != key)
        return false;
    if (value)
        *value = line.sliced(eq + 1);
    return true;
}

} // namespace

TMyBigIni::TMyBigIni(const QString &path, qsizetype chunkSize)
    : TMyBigIni(path, OpenMode::ReadWrite, chunkSize)
{
}

TMyBigIni::TMyBigIni(const QString &path, OpenMode mode, qsizetype chunkSize)
    : TMyBigIni(path, mode, StoredFiles::kNoSizeLimit, chunkSize)
{
}

// A chunk size below 1 is raised to 1, because the copy and scan loops would not advance with an
// empty buffer. The limit holds for this first opening; reopen() later sets none.
TMyBigIni::TMyBigIni(const QString &path, OpenMode mode, StoredFiles::SizeLimit limit,
                     qsizetype chunkSize)
    : m_path(path), m_chunkSize(std::max<qsizetype>(1, chunkSize)),
      m_readOnly(mode == OpenMode::ReadOnly)
{
    QString why;
    if (!openFile(limit, &why)) {
        const QString text = QStringLiteral("Can't open/create file ") + path;
        UserPrompt::error(QString::fromLatin1(kIniOpenFailed), text);
        // With this status the object can still be used: reads give their defaults and writes
        // return this failure, marked as told.
        m_status = failed(text + QStringLiteral(": ") + why, true);
        return;
    }
    BuildIndex(); // a failure stays in status()
}

// For reading only, a missing file counts as a failure here; for reading and writing, openForLoad
// creates it.
bool TMyBigIni::openFile(StoredFiles::SizeLimit limit, QString *why)
{
    // Unbuffered: reads are whole sections or pieces of m_chunkSize already,
    // and a buffer would read 16 KiB for every small section of the file.
    const QIODevice::OpenMode mode =
        (m_readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite) | QIODevice::Unbuffered;
    return StoredFiles::openForLoad(m_file, m_path, limit, why, mode) ==
           StoredFiles::LoadStatus::Opened;
}

// The last chance for changes still in the cache. Callers who need to know whether they were saved
// must call UpdateFile themselves first.
TMyBigIni::~TMyBigIni()
{
    const Result written = UpdateFile();
    if (!written.ok() && !written.told)
        UserPrompt::error(QString::fromLatin1(kIniUpdateFailed), written.why);
}

// The first failure wins, as later ones are mostly its consequences; the result returned is that
// first one, not necessarily the argument.
const Result &TMyBigIni::keep(const Result &failure)
{
    if (m_status.ok())
        m_status = failure;
    return m_status;
}

namespace {

// FNV-1a over the folded bytes: no folded copy is made for a look-up.
size_t foldedHash(QByteArrayView name)
{
    size_t h = 14695981039346656037u;
    for (const char c : name)
        h = (h ^ kFold[static_cast<unsigned char>(c)]) * 1099511628211u;
    return h;
}

// Must fold exactly as foldedHash does, or two names that are equal here would be looked for in
// different slots.
bool foldedEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (kFold[static_cast<unsigned char>(a[i])] != kFold[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

} // namespace

// The names lie end to end in m_names and m_nameEnds holds where each stops: "ab" and "c" are
// stored as "abc" with ends 2 and 3, so name(1) is one byte from 2. The view points into m_names
// and may dangle after the next add().
QByteArrayView TMyBigIni::SectionIndex::name(qsizetype i) const
{
    const quint32 begin = i == 0 ? 0 : m_nameEnds[size_t(i) - 1];
    return QByteArrayView(m_names).sliced(begin, m_nameEnds[size_t(i)] - begin);
}

// The size starts at 16 and doubles, so it stays a power of two and size - 1 works as a mask.
// Slots hold header numbers, -1 meaning empty. The names moved over are already distinct, so no
// comparison is needed.
void TMyBigIni::SectionIndex::grow()
{
    std::vector<qint32> slots(std::max<size_t>(16, m_slots.size() * 2), -1);
    const size_t mask = slots.size() - 1;
    for (const qint32 i : m_slots) {
        if (i < 0)
            continue;
        size_t h = foldedHash(name(i)) & mask;
        while (slots[h] >= 0)
            h = (h + 1) & mask;
        slots[h] = i;
    }
    m_slots.swap(slots);
}

// Offsets must come in rising order, because sectionRange searches them by halves. Of several
// headers with the same folded name, the last one added is the one find() returns.
void TMyBigIni::SectionIndex::add(QByteArrayView header, qint64 offset)
{
    Q_ASSERT(m_offsets.empty() || offset > m_offsets.back());
    // At most half of the slots are in use, which guarantees that every probe meets an empty one
    // and ends. With 16 slots, the ninth name (18 > 16) makes the table grow to 32.
    if (size_t(m_visible + 1) * 2 > m_slots.size())
        grow();
    const qint32 i = qint32(m_offsets.size());
    m_names.append(header);
    m_nameEnds.push_back(quint32(m_names.size()));
    // A repeated header is recorded as well: its offset still marks where the section before it
    // ends.
    m_offsets.push_back(offset);
    const size_t mask = m_slots.size() - 1;
    size_t h = foldedHash(header) & mask;
    for (; m_slots[h] >= 0; h = (h + 1) & mask) {
        if (foldedEqual(name(m_slots[h]), header)) {
            m_slots[h] = i; // the earlier one is hidden
            return;
        }
    }
    m_slots[h] = i;
    ++m_visible;
}

// Probes in the same order as add(); the first empty slot proves that the name is absent.
qint32 TMyBigIni::SectionIndex::find(QByteArrayView section) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t h = foldedHash(section) & mask; m_slots[h] >= 0; h = (h + 1) & mask) {
        if (foldedEqual(name(m_slots[h]), section))
            return m_slots[h];
    }
    return -1;
}

std::vector<qint32> TMyBigIni::SectionIndex::visible() const
{
    std::vector<qint32> out;
    out.reserve(size_t(m_visible));
    // Slots are in hash order, and the headers hidden by a later one of the same name are in none
    // of them.
    for (const qint32 i : m_slots) {
        if (i >= 0)
            out.push_back(i);
    }
    std::sort(out.begin(), out.end()); // headers are in file order
    return out;
}

QList<OffsClass> TMyBigIni::index() const
{
    QList<OffsClass> out;
    for (const qint32 i : m_index.visible())
        out.append(OffsClass{m_index.name(i).toByteArray(), m_index.offset(i)});
    return out;
}

bool TMyBigIni::SectionExists(const QByteArray &section) const
{
    // A section just written may be in the cache alone, not yet in the index. An unmodified cache
    // proves nothing, as a missing section is cached too, with no lines.
    return (m_modified && m_cachedName == section) || m_index.find(section) >= 0;
}

// The first line with the key gives the value. A failure also yields the default, so only the
// status tells it from a missing key. Asking for another section first writes out the changes
// pending in the cached one.
QByteArray TMyBigIni::ReadString(const QByteArray &section, const QByteArray &key,
                                 const QByteArray &defaultValue)
{
    if (const Result cached = ensureCached(section); !cached.ok()) {
        keep(cached);
        return defaultValue;
    }
    QByteArray value;
    for (const QByteArray &line : std::as_const(m_lines)) {
        if (isKeyLine(line, key, &value))
            return value;
    }
    return defaultValue;
}

int TMyBigIni::ReadInteger(const QByteArray &section, const QByteArray &key, int defaultValue)
{
    // The default goes in as text, so a missing key gives the default back without an error box;
    // the box is for a value that is there but does not parse.
    const QByteArray value = ReadString(section, key, QByteArray::number(defaultValue));
    if (const auto n = parseDecimal(value))
        return *n;
    reportNotNumber(value, "integer", QString::number(defaultValue), kIniNotInteger);
    return defaultValue;
}

bool TMyBigIni::ReadBool(const QByteArray &section, const QByteArray &key, bool defaultValue)
{
    const QByteArray value =
        ReadString(section, key, defaultValue ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    // Any number but 0 is true, so "2" reads as true.
    if (const auto n = parseDecimal(value))
        return *n != 0;
    reportNotNumber(value, "boolean",
                    defaultValue ? QStringLiteral("true") : QStringLiteral("false"),
                    kIniNotBoolean);
    return defaultValue;
}

// Changes the cache only: Written means accepted in memory, and a disk error may come later, from
// UpdateFile or the destructor. The refusals come before ensureCached, so a refused write neither
// flushes nor replaces the cached section.
Result TMyBigIni::WriteString(const QByteArray &section, const QByteArray &key,
                              const QByteArray &value)
{
    // Anything that would read back as another line or another section is
    // refused rather than written into the file.
    const auto refuse = [&](const char *why) {
        return Result{Outcome::Refused,
                      QStringLiteral("Can't write key \"%1\" of section \"%2\" to %3: %4")
                          .arg(Charset::fromWin1251(key), Charset::fromWin1251(section), m_path,
                               QLatin1String(why))};
    };
    if (!m_status.ok())
        return m_status;
    if (m_readOnly)
        return refuse("the file is open for reading only");
    if (section.contains(kCrLf))
        return refuse("the section name holds a line break");
    // The 3 stands for "]", CR and LF, which HeaderScanner counts in the same limit; a longer
    // header would be written but not found again.
    if (section.size() + 3 > MaxHeaderLine)
        return refuse("the section name is too long");
    // isKeyLine cuts at the first "=", so a key holding one could not be found again.
    if (key.contains('=') || key.contains(kCrLf))
        return refuse("the key holds \"=\" or a line break");
    if (value.contains(kCrLf))
        return refuse("the value holds a line break");
    // Key "[a" with value "b]" would make the line "[a=b]", which a scan takes for a section named
    // "a=b".
    if (key.startsWith('[') && value.endsWith(']'))
        return refuse("the line would read as a section header");

    if (const Result cached = ensureCached(section); !cached.ok())
        return cached;
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (isKeyLine(*it, key)) {
            m_lines.erase(it);
            break;
        }
    }
    // A changed key moves to the end of its section; its old place is not kept.
    m_lines.append(key + '=' + value);
    m_modified = true;
    return kWritten;
}

Result TMyBigIni::WriteInteger(const QByteArray &section, const QByteArray &key, int value)
{
    return WriteString(section, key, QByteArray::number(value));
}

Result TMyBigIni::WriteBool(const QByteArray &section, const QByteArray &key, bool value)
{
    return WriteString(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

// Takes out the copy the index knows, which is the last one in the file; an earlier section of the
// same name then becomes visible. A section that is not there is no error.
Result TMyBigIni::EraseSection(const QByteArray &section)
{
    if (!m_status.ok())
        return m_status;
    if (m_readOnly)
        return Result{
            Outcome::Refused,
            QStringLiteral("Can't erase a section of %1: it is open for reading only").arg(m_path)};
    // Pending changes go out first, since writing them may move sections and the offsets used
    // below must fit the file as it is then.
    if (m_modified) {
        if (const Result written = UpdateFile(); !written.ok())
            return written;
    }
    const qint32 header = m_index.find(section);
    if (header < 0)
        return kUnchanged;
    if (const Result open = requireOpen(); !open.ok())
        return open;
    if (const Result replaced = replaceFile(sectionRange(m_index.offset(header)), QByteArray());
        !replaced.ok())
        return replaced;
    // The cache may hold the erased lines (or, with duplicates, lines the erase
    // has just uncovered as stale): read them afresh next time.
    if (m_cached && foldCase(m_cachedName) == foldCase(section))
        forgetCache();
    // No caption, so no box is shown and the caller is left to report a failure.
    return reopen(nullptr);
}

// Lines without "=" are left out; a key that occurs twice is listed twice.
QByteArrayList TMyBigIni::ReadSection(const QByteArray &section)
{
    QByteArrayList keys;
    for (const QByteArray &line : ReadSectionValues(section)) {
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            keys.append(line.first(eq));
    }
    return keys;
}

// Reads from the file rather than the cache, hence the flush before it. An empty list can mean an
// empty section, a missing one or a failure; the status tells the last apart.
QByteArrayList TMyBigIni::ReadSectionValues(const QByteArray &section)
{
    if (!m_status.ok())
        return {};
    if (m_modified) {
        if (const Result written = UpdateFile(); !written.ok()) {
            keep(written);
            return {};
        }
    }
    return readSectionLines(section);
}

Result TMyBigIni::UpdateFile()
{
    // Tested before the status, so an object with nothing to save reports no failure here. The
    // cache is dropped even so, and the next read goes to the file.
    if (!m_modified) {
        forgetCache();
        return kUnchanged;
    }
    if (!m_status.ok())
        return m_status;
    if (const Result open = requireOpen(); !open.ok())
        return open;
    // The header takes the spelling last used by the caller, which may differ in case from the one
    // in the file.
    QByteArray block = '[' + m_cachedName + "]\r\n";
    for (const QByteArray &line : std::as_const(m_lines))
        block += line + kCrLf;
    const qint32 header = m_index.find(m_cachedName);
    if (header < 0) {
        if (const Result appended = appendBlock(block); !appended.ok())
            return appended;
        forgetCache();
        return kWritten;
    }
    // The old copy goes and the new one is appended in a single replacement,
    // so the section is never missing from the file on disk.
    if (const Result replaced = replaceFile(sectionRange(m_index.offset(header)), block);
        !replaced.ok())
        return replaced;
    // Before the reopen: the content is on disk already, and a failed reopen must not leave it
    // marked as pending.
    forgetCache();
    return reopen(kIniUpdateFailed);
}

Result TMyBigIni::BuildIndex()
{
    if (!m_status.ok())
        return m_status;
    if (m_modified) {
        if (const Result written = UpdateFile(); !written.ok())
            return keep(written);
    }
    if (const Result open = requireOpen(); !open.ok())
        return keep(open);
    HeaderScanner scanner;
    QByteArray buf(m_chunkSize, Qt::Uninitialized);
    const qint64 size = fileSize();
    for (qint64 pos = 0; pos < size;) {
        // The last piece may be shorter: 10 bytes in chunks of 4 are read as 4, 4 and 2.
        const qint64 len = std::min<qint64>(size - pos, buf.size());
        if (const Result read = readAt(pos, buf.data(), len); !read.ok())
            return keep(read);
        scanner.feed(buf.constData(), len);
        pos += len;
    }
    scanner.finish();
    // Only a complete scan replaces the index; a read error above leaves the old one in place.
    adoptHeaders(std::move(scanner.headers()), true);
    return kUnchanged;
}

Result TMyBigIni::ensureCached(const QByteArray &section)
{
    if (!m_status.ok())
        return m_status;
    // The name is compared exactly, so another spelling of the same section causes a flush and a
    // new read, though the index finds the same header.
    if (m_cached && m_cachedName == section)
        return kUnchanged;
    // There is one cache, so its changes must reach the file before other lines take their place.
    // The flush also renews the offsets that the read below relies on.
    if (m_modified) {
        if (const Result written = UpdateFile(); !written.ok())
            return written;
    }
    // Read into a local list so that a failure leaves the old cache as it was. A missing section
    // gives an empty list without a failure, which is how a new section begins.
    QByteArrayList lines = readSectionLines(section);
    if (!m_status.ok())
        return m_status;
    m_lines = std::move(lines);
    m_cachedName = section;
    m_cached = true;
    return kUnchanged;
}

// Drops unsaved changes as well, so call it only when they are written or there are none.
void TMyBigIni::forgetCache()
{
    m_cached = false;
    m_modified = false;
    m_cachedName.clear();
    m_lines.clear();
}

// Splits the section into lines while reading it in pieces. pending keeps what follows the last CR
// LF until the next piece completes it; the first line, the header, is dropped.
QByteArrayList TMyBigIni::readSectionLines(const QByteArray &section)
{
    const qint32 header = m_index.find(section);
    if (header < 0)
        return {};
    if (const Result open = requireOpen(); !open.ok()) {
        keep(open);
        return {};
    }
    const Range range = sectionRange(m_index.offset(header));
    QByteArrayList lines;
    QByteArray pending;
    bool inHeader = true;
    qsizetype searchFrom = 0;
    QByteArray buf(std::min<qint64>(m_chunkSize, range.to - range.from), Qt::Uninitialized);
    for (qint64 pos = range.from; pos < range.to;) {
        const qint64 len = std::min<qint64>(range.to - pos, buf.size());
        if (const Result read = readAt(pos, buf.data(), len); !read.ok()) {
            keep(read);
            return {};
        }
        pos += len;
        pending.append(buf.constData(), len);
        qsizetype start = 0;
        // searchFrom skips what was searched in earlier pieces: with "a=1" CR left over, the
        // search resumes at 3, finds the CR LF there once the LF has arrived, and does not scan
        // "a=1" again.
        for (qsizetype crlf; (crlf = pending.indexOf(kCrLf, std::max(start, searchFrom))) >= 0;) {
            if (inHeader)
                inHeader = false;
            else
                lines.append(pending.sliced(start, crlf - start));
            start = crlf + 2;
        }
        pending.remove(0, start);
        // A CR at the end may pair with an LF in the next piece.
        searchFrom = std::max<qsizetype>(0, pending.size() - 1);
    }
    // Nothing left over means the text ended in CR LF, and no empty line is added for it.
    if (!inHeader && !pending.isEmpty())
        lines.append(pending); // the file's last line, without CR LF
    return lines;
}

// A section ends where the next header starts, even a hidden one, or at the end of the file. With
// offsets 0, 40 and 90 in a file of 120 bytes, the header at 40 gives 40 to 90 and the one at 90
// gives 90 to 120.
TMyBigIni::Range TMyBigIni::sectionRange(qint64 headerOffset) const
{
    const std::vector<qint64> &offsets = m_index.offsets();
    const auto next = std::upper_bound(offsets.cbegin(), offsets.cend(), headerOffset);
    return Range{headerOffset, next == offsets.cend() ? fileSize() : *next};
}

// Writes in place, without a temporary file, as the existing bytes stay untouched. For a section
// the index does not have; an existing one goes through replaceFile.
Result TMyBigIni::appendBlock(const QByteArray &block)
{
    const qint64 size = fileSize();
    QByteArray data;
    if (size > 0) {
        // Finish a last line that has no CR LF, or the new header would not
        // start a line.
        char tail[2] = {0, 0};
        // The bytes are put at the right end of tail: a file of one byte leaves tail[0] at 0 and
        // so gets a CR LF.
        const qint64 n = std::min<qint64>(size, 2);
        if (const Result read = readAt(size - n, tail + 2 - n, n); !read.ok())
            return read;
        if (tail[0] != '\r' || tail[1] != '\n')
            data = kCrLf;
    }
    data += block;
    if (!m_file.seek(size) || m_file.write(data) != data.size() || !m_file.flush()) {
        const QString why = m_file.errorString();
        m_file.resize(size); // take back a partial tail; the section stays in memory
        return failed(QStringLiteral("Can't write file %1: %2").arg(m_path, why));
    }
    // Only the new bytes are scanned, with offsets counted from the old size: if a CR LF was put
    // before the block in a file of 10 bytes, its header is at 12.
    HeaderScanner scanner(size, m_index.count() > 0);
    scanner.feed(data.constData(), data.size());
    scanner.finish();
    adoptHeaders(std::move(scanner.headers()), false);
    return kWritten;
}

// Copies the file without the cut range into a temporary one, adds tail and renames the result
// over the old file. On success m_index describes the new file while m_file still has the old one
// open, so the caller must call reopen() before the next read.
Result TMyBigIni::replaceFile(Range cut, const QByteArray &tail)
{
    QSaveFile out(m_path);
    // With the fallback, QSaveFile could write straight into the target when it cannot create a
    // temporary file, and a crash would then leave it half written.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("Can't create a temporary file for %1: %2")
                          .arg(m_path, out.errorString()));
    // Indexes the new file while it is being written, which saves a second pass over it.
    HeaderScanner scanner;
    char last[2] = {0, 0};
    qint64 written = 0;
    // The first failure ends the copy; the temporary file then goes with out.
    Result result = kWritten;
    const auto put = [&](const char *data, qint64 n) {
        if (n <= 0 || !result.ok())
            return;
        if (out.write(data, n) != n) {
            result = failed(QStringLiteral("Can't write a temporary file for %1: %2")
                                .arg(m_path, out.errorString()));
            return;
        }
        scanner.feed(data, n);
        // Keeps the last two bytes over all pieces; after a piece of one byte, the former last
        // byte becomes the one before it.
        last[0] = n >= 2 ? data[n - 2] : last[1];
        last[1] = data[n - 1];
        written += n;
    };
    QByteArray buf(m_chunkSize, Qt::Uninitialized);
    const auto copy = [&](qint64 from, qint64 to) {
        for (; from < to && result.ok();) {
            const qint64 len = std::min<qint64>(to - from, buf.size());
            if (const Result read = readAt(from, buf.data(), len); !read.ok()) {
                result = read;
                return;
            }
            put(buf.constData(), len);
            from += len;
        }
    };
    copy(0, cut.from);
    copy(cut.to, fileSize());
    if (!tail.isEmpty()) {
        // The tail's header must start a line. An empty output needs no CR LF, as its start is the
        // start of a line.
        if (written > 0 && (last[0] != '\r' || last[1] != '\n'))
            put(kCrLf.constData(), 2);
        put(tail.constData(), tail.size());
    }
    if (!result.ok())
        return result;
    scanner.finish();
    // On disk before the rename, so that a crash leaves the old or the new file whole.
    if (!out.flush() || ::fsync(out.handle()) != 0 || !out.commit())
        return failed(QStringLiteral("Can't replace file %1: %2").arg(m_path, out.errorString()));
    syncFolder(m_path);
    // Adopted only after the commit; on the failures above the old file and the old index still
    // belong together.
    adoptHeaders(std::move(scanner.headers()), true);
    return kWritten;
}

// After the rename the open handle still refers to the replaced file, so it is closed and the path
// opened anew. With a caption a box is shown and the result marked as told. A failure leaves
// m_file closed, which requireOpen then reports.
Result TMyBigIni::reopen(const char *caption)
{
    m_file.close();
    if (openFile(StoredFiles::kNoSizeLimit, nullptr))
        return kWritten;
    const QString text = QStringLiteral("Can't open/create file ") + m_path;
    if (caption)
        UserPrompt::error(QLatin1String(caption), text);
    return failed(text, caption != nullptr);
}

Result TMyBigIni::readAt(qint64 pos, char *into, qint64 len)
{
    // A short read counts as a failure too: the callers ask for ranges within the file size and
    // use the buffer as completely filled.
    if (!m_file.seek(pos) || m_file.read(into, len) != len)
        return failed(QStringLiteral("Can't read file %1: %2").arg(m_path, m_file.errorString()));
    return kUnchanged;
}

qint64 TMyBigIni::fileSize() const
{
    return m_file.size();
}

Result TMyBigIni::requireOpen() const
{
    if (!m_file.isOpen())
        return failed(QStringLiteral("File %1 is not open").arg(m_path));
    return kUnchanged;
}

void TMyBigIni::adoptHeaders(SectionIndex &&headers, bool replace)
{
    if (replace) {
        m_index = std::move(headers);
        return;
    }
    // Appended headers lie behind all earlier ones, so the rising order that add() needs is kept.
    for (qsizetype i = 0; i < headers.count(); ++i)
        m_index.add(headers.name(i), headers.offset(i));
}
