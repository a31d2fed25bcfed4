// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageFiles.h"

#include "StoredFiles.h"
#include "Translation.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace MessageFiles {

namespace {

// An mbox line is read in pieces of at most this much, so that a file with no
// line ends cannot make one line take all the memory there is.
constexpr qint64 kMaxLineRead = 64 * 1024;

// Integer division drops the remainder, so kMaxMessageBytes comes out as exactly "64".
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

bool isFromLine(QByteArrayView line)
{
    return line.startsWith("From ");
}

// Only a bare line end counts. A line of spaces is message text, and so is an empty piece without
// a line end.
bool isBlank(QByteArrayView line)
{
    return line == "\n" || line == "\r\n";
}

// The message found in a whole text: an mbox when it starts with a "From "
// line, else one message.
void readText(const QString &name, const QByteArray &bytes,
              const std::function<void(const Item &)> &each);

// Feeds the device to a MboxSplitter line by line and hands on each message as soon as the next
// "From " line closes it, so only about one message is held in memory at a time.
void readMbox(const QString &name, QIODevice &device, const std::function<void(const Item &)> &each)
{
    MboxSplitter splitter;
    int number = 0;
    // The number goes up for refused messages too, so ":3" is the third message in the file even
    // when the second could not be used. take() comes before oversized(), which still describes
    // the message just taken.
    const auto emitOne = [&] {
        ++number;
        Item item{name + u':' + QString::number(number), splitter.take(), {}};
        // Asked first because a cut message may still begin with a good header field and would
        // otherwise pass as whole.
        if (splitter.oversized())
            item.error = FillPlaceholders(Tr("Other", "%1: larger than %2 MB, not read"),
                                          {item.name, megabytes(kMaxMessageBytes)});
        else if (!looksLikeMessage(item.text))
            item.error = FillPlaceholders(Tr("Other", "%1: not a mail message"), {item.name});
        if (!item.error.isEmpty())
            item.text.clear();
        each(item);
    };
    QByteArray line;
    bool lineStart = true;
    while (!device.atEnd()) {
        // A line of 150 KB arrives as pieces of 64, 64 and 22 KB, and only the last one carries
        // the line end.
        line = device.readLine(kMaxLineRead);
        // Nothing read although the end is not reached means the read failed. Without the return
        // the loop would never end. Messages completed earlier have already been handed on; the
        // unfinished one is dropped.
        if (line.isEmpty() && !device.atEnd()) {
            each({name,
                  {},
                  FillPlaceholders(Tr("Other", "%1: can't read it: %2"),
                                   {name, device.errorString()})});
            return;
        }
        if (splitter.addLine(line, lineStart))
            emitOne();
        // A piece without '\n' is continued by the next one, so "From " at the start of such a
        // continuation does not split the message.
        lineStart = line.endsWith('\n');
    }
    // No "From " line follows the last message, so it has to be closed here.
    if (splitter.finish())
        emitOne();
}

void readFile(const QString &path, const std::function<void(const Item &)> &each)
{
    QFile file;
    QString why;
    switch (StoredFiles::openForLoad(file, path, StoredFiles::kNoSizeLimit, &why)) {
    case StoredFiles::LoadStatus::Missing:
        each({path, {}, FillPlaceholders(Tr("Other", "%1: no such file or folder"), {path})});
        return;
    case StoredFiles::LoadStatus::Refused:
        each({path, {}, FillPlaceholders(Tr("Other", "%1: can't read it: %2"), {path, why})});
        return;
    case StoredFiles::LoadStatus::Opened:
        break;
    }
    // peek leaves the read position alone, so readMbox still gets the first line. This test stands
    // before the size check because the limit applies to a single message: an mbox may be far
    // larger as a whole.
    if (file.peek(5) == "From ") {
        readMbox(path, file, each);
        return;
    }
    if (file.size() > kMaxMessageBytes) {
        each({path,
              {},
              FillPlaceholders(Tr("Other", "%1: larger than %2 MB, not read"),
                               {path, megabytes(kMaxMessageBytes)})});
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no way to report an error itself, so a count that differs from the file size is
    // taken as a failed read rather than learning from half a message.
    if (bytes.size() != file.size()) {
        each({path,
              {},
              FillPlaceholders(Tr("Other", "%1: can't read it: %2"), {path, file.errorString()})});
        return;
    }
    readText(path, bytes, each);
}

// Sorts text already in memory into mbox, empty, no message, or one message. The mbox branch
// serves standard input, since readFile sends mbox files to readMbox before it gets here.
void readText(const QString &name, const QByteArray &bytes,
              const std::function<void(const Item &)> &each)
{
    if (bytes.startsWith("From ")) {
        // QBuffer wants a pointer to a non-const array. The copy shares its data with bytes, so it
        // costs next to nothing.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        readMbox(name, buffer, each);
        return;
    }
    if (bytes.isEmpty())
        each({name, {}, FillPlaceholders(Tr("Other", "%1: empty, no message in it"), {name})});
    else if (!looksLikeMessage(bytes))
        each({name, {}, FillPlaceholders(Tr("Other", "%1: not a mail message"), {name})});
    else
        each({name, toCrLf(bytes), {}});
}

// One of cur/ and new/ is enough; the other then just lists no files. A file that can't be used
// yields its own error item and the rest are still read.
void readMaildir(const QString &path, const std::function<void(const Item &)> &each)
{
    const QDir dir(path);
    if (!QFileInfo(dir.filePath(QStringLiteral("cur"))).isDir() &&
        !QFileInfo(dir.filePath(QStringLiteral("new"))).isDir()) {
        each({path,
              {},
              FillPlaceholders(
                  Tr("Other", "%1: a folder, but no maildir (it has neither cur/ nor new/)"),
                  {path})});
        return;
    }
    // tmp/ holds messages still being delivered; the rest of the folder (the
    // server's index files, subfolders) is no mail.
    for (const char *sub : {"cur", "new"}) {
        const QDir messages(dir.filePath(QLatin1String(sub)));
        const QFileInfoList files =
            messages.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &f : files)
            readFile(f.filePath(), each);
    }
}

} // namespace

// Looks back at the previous input byte to tell a lone LF: "a\nb\r\n" becomes "a\r\nb\r\n". A CR
// without LF is copied as it is. The reserve is only a guess at the growth; out grows further when
// lines are short.
QByteArray toCrLf(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// Only the name and its colon are checked, not the value: "Subject: hi" reaches the colon at index
// 7 and passes, "Hello world" fails at the space. A colon in first place fails, as the name would
// be empty.
bool looksLikeMessage(QByteArrayView text)
{
    // A field name is printable ASCII other than the colon (RFC 5322 3.6.8),
    // at most a line long.
    qsizetype i = 0;
    while (i < text.size() && i < 998) {
        const uchar c = uchar(text[i]);
        if (c == ':')
            return i > 0;
        if (c <= 32 || c >= 127)
            return false;
        ++i;
    }
    return false;
}

// Returns true only for a "From " line that closes an earlier message. The caller must take() that
// message before the next one is completed, which overwrites it.
bool MboxSplitter::addLine(QByteArrayView line, bool lineStart)
{
    if (!lineStart) {
        // The rest of a line longer than one read: no "From " line, no quoting.
        const QByteArray added = toCrLf(line);
        if (!m_oversized && m_current.size() + added.size() > m_limit)
            m_oversized = true;
        if (!m_oversized)
            m_current += added;
        return false;
    }
    if (isFromLine(line)) {
        // For the first "From " line m_started is still false, so complete() is not run and no
        // empty message is reported. The separator itself never enters the text.
        const bool done = m_started && complete();
        m_started = true;
        return done;
    }
    if (!m_started)
        m_started = true; // a file that does not start with "From ": one message
    QByteArrayView content = line;
    // mboxrd: ">From ", ">>From ", ... were written for lines one '>' shorter.
    qsizetype quotes = 0;
    // ">>From x" has two quotes and becomes ">From x". "> From x" stays whole, because a space
    // follows the '>'.
    while (quotes < content.size() && content[quotes] == '>')
        ++quotes;
    if (quotes > 0 && content.sliced(quotes).startsWith("From "))
        content = content.sliced(1);
    // The blank line held back was the message's own.
    const QByteArray held = m_blankLast ? QByteArray("\r\n") : QByteArray();
    // Must come after held was built from the old value. A blank line is added only once another
    // line of the message follows; of two blank lines before a "From " line, the first is kept and
    // the second dropped.
    m_blankLast = isBlank(content);
    if (m_oversized)
        return false;
    const QByteArray added = held + (m_blankLast ? QByteArray() : toCrLf(content));
    // The limit counts bytes after conversion to CR LF, and a message of exactly m_limit bytes
    // still fits.
    if (m_current.size() + added.size() > m_limit) {
        m_oversized = true;
        return false;
    }
    m_current += added;
    return false;
}

bool MboxSplitter::finish()
{
    // False when no line was ever added, so an empty file gives no message. Call it once, after
    // the last line: m_started stays set, and a second call would report an empty message.
    return m_started && complete();
}

// Moves the gathered text and its oversized flag aside, so that the line that closed this message
// can start the next one with clean state. Resetting m_blankLast is what drops the blank line
// before the separator.
bool MboxSplitter::complete()
{
    m_done = std::move(m_current);
    m_current.clear();
    m_doneOversized = m_oversized;
    m_oversized = false;
    m_blankLast = false;
    return true;
}

QByteArray MboxSplitter::take()
{
    return std::exchange(m_done, {});
}

void read(const QString &argument, QIODevice &standardInput,
          const std::function<void(const Item &)> &each)
{
    if (argument == u'-') {
        const QString name = Tr("Other", "standard input");
        // One byte beyond the limit is asked for, to tell input of exactly the limit from input
        // that is larger. The limit holds here for the whole input, an mbox included.
        const QByteArray bytes = standardInput.read(kMaxMessageBytes + 1);
        if (bytes.size() > kMaxMessageBytes)
            each({name,
                  {},
                  FillPlaceholders(Tr("Other", "%1: larger than %2 MB, not read"),
                                   {name, megabytes(kMaxMessageBytes)})});
        else
            readText(name, bytes, each);
        return;
    }
    const QFileInfo info(argument);
    if (info.isDir())
        readMaildir(argument, each);
    else
        readFile(argument, each);
}

} // namespace MessageFiles
