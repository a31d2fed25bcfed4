// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailListImport.h"

#include "ListEntryRules.h"
#include "StorableText.h"
#include "TextLines.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a file of names and addresses into records for an e-mail list. ReadImportFile() delivers
// the raw lines or an error, and ParseImportLines() splits them into fields, decodes hex sequences
// in the names on request and gives each record a status. The file's text stays bytes all the way,
// with no charset conversion here. The functions share no state, so lines can be parsed again with
// other options without rereading the file.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit() accepts. Digits sort before letters in ASCII, and | 0x20
// folds upper case to lower: 'B' becomes 'b', so 1 + 10 = 11.
int hexValue(char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Empty fields are kept, so the numbering holds: "a;;b" split at ";" gives "a", "" and "b". An
// empty separator has to be caught first, because it would match at each position without moving
// from forward.
QList<QByteArray> splitFields(const QByteArray &line, const QByteArray &separator)
{
    if (separator.isEmpty())
        return {line};
    QList<QByteArray> fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(separator, from);
        if (at < 0)
            break;
        fields.append(line.mid(from, at - from));
        from = at + separator.size();
    }
    fields.append(line.mid(from));
    return fields;
}

} // namespace

ImportFile ReadImportFile(const QString &path)
{
    ImportFile result;
    const QByteArray local = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, as later calls may overwrite it.
        const int err = errno;
        result.error = err == ENOENT || err == ENOTDIR ? ImportFileError::Missing
                                                       : ImportFileError::Unreadable;
        result.reason = QString::fromLocal8Bit(std::strerror(err));
        return result;
    }
    struct stat st
    {
    };
    // Asks the open descriptor and not the path, so the file checked is the very one read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        result.error = ImportFileError::Unreadable;
        result.reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = ImportFileError::NotRegular;
        ::close(fd);
        return result;
    }
    if (st.st_size > kMaxImportFileSize) {
        result.error = ImportFileError::TooLarge;
        ::close(fd);
        return result;
    }
    QFile file;
    // Once this succeeds, the QFile owns fd and closes it, which is why the returns further down
    // do not. Up to here each exit closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        result.error = ImportFileError::Unreadable;
        result.reason = file.errorString();
        ::close(fd);
        return result;
    }
    // The file may grow after the size was taken: read one byte past the limit.
    const QByteArray data = file.read(kMaxImportFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = ImportFileError::Unreadable;
        result.reason = file.errorString();
        return result;
    }
    if (data.size() > kMaxImportFileSize) {
        result.error = ImportFileError::TooLarge;
        return result;
    }
    result.lines = TextLines::split(data);
    return result;
}

QByteArray ConvertHexSequences(QByteArrayView text)
{
    // The output never holds a complete sequence; one can only end at the
    // byte just added, and the one ending there is the first in the whole
    // text. Reducing at once is the same as searching from the start again
    // after every replacement, in one pass.
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        out.append(c);
        // Loops because the new byte may complete an earlier sequence: in "\4\31" the end "\31"
        // becomes "1", which leaves "\41", and that becomes "A".
        for (;;) {
            const qsizetype n = out.size();
            if (n < 3 || out[n - 3] != '\\' || !isHexDigit(out[n - 2]) || !isHexDigit(out[n - 1]))
                break;
            const char byte = char(hexValue(out[n - 2]) * 16 + hexValue(out[n - 1]));
            out.chop(3);
            out.append(byte);
        }
    }
    return out;
}

QList<ImportRecord> ParseImportLines(const QList<QByteArray> &lines, const ImportOptions &options)
{
    QList<ImportRecord> records;
    // Negative counts are taken as 0. With 10 lines, skipFirst 1 and skipLast 2, indexes 1 to 7
    // are read; if the skips cover all lines, the loop does not run.
    const qsizetype first = std::max(0, options.skipFirst);
    const qsizetype end = lines.size() - std::max(0, options.skipLast);
    for (qsizetype i = first; i < end; ++i) {
        const QList<QByteArray> fields = splitFields(lines[i], options.separator);
        ImportRecord r;
        // value() returns an empty array for an index outside the list, so a line with too few
        // fields ends up with an empty name or address.
        r.name = fields.value(options.nameField - 1);
        r.email = fields.value(options.emailField - 1);
        if (options.convertHex)
            r.name = ConvertHexSequences(r.name);
        // Tested after the hex conversion, which can itself produce control characters: "\0A"
        // turns into a line feed.
        if (!IsStorableText(r.name) || !IsStorableText(r.email))
            r.status = ImportRecord::NotStorable;
        else if (!MakeEMailEntry(r.email, r.name, options.position, r.entry, nullptr) ||
                 r.entry.Address.isEmpty())
            r.status = ImportRecord::EmptyEMail; // blanks only never match anything
        records.append(r);
    }
    return records;
}
