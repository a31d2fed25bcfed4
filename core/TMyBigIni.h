// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sectioned INI-like data files of any size (filter lists, DNS and RBL lists,
// language files). Memory holds only the section index and one section.
//
// File syntax: CR LF line ends; a header line is "[" name "]" CR LF at the start
// of a line (the first header may start anywhere); every other line is
// key "=" value, neither trimmed. Section names compare without regard to letter
// case (Windows-1251), keys exactly.
//
// Errors. Operations that can fail return a StoredFiles::Result: writes of a
// key, EraseSection and UpdateFile (Refused for a name, key or value that would
// break the file's syntax, or a file open for reading only; Failed when the
// file cannot be rewritten or opened again). A failed write-back keeps the
// modified section in memory, so a later UpdateFile can retry. Opening and
// reads cannot return one: a failure to open (told with an error box) or to
// read is kept in status(), reads then give their defaults, and every later
// operation gives that failure back without touching the file; readers check
// status() when done. The destructor writes a modified section back and
// shows an error box when that fails: callers that must know their data
// reached the disk call UpdateFile() themselves before the object goes.
//
// Crash safety. A modified section stays in the file, unchanged, until
// UpdateFile writes it back; replacing the file goes through a temporary file
// in the same folder that is synced and then renamed over the database, so a
// process that dies at any moment leaves the old or the new file complete.
// Only the append of a brand-new section can be cut short by a crash; what was
// in the file before stays intact.
#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include "StoredFiles.h"

#include <vector>

// One visible section of the index: its name as spelled in the file and the
// byte offset of its "[".
struct OffsClass
{
    QByteArray name;
    qint64 offset = 0;
    friend bool operator==(const OffsClass &, const OffsClass &) = default;
};

class TMyBigIni
{
public:
    // Files are streamed in pieces of this size when indexed or rewritten.
    static constexpr qsizetype DefaultChunkSize = 64 * 1024;
    // A "[" line longer than this is never a header: it bounds what the
    // scanner holds while it waits for the line's end.
    static constexpr qsizetype MaxHeaderLine = 64 * 1024;

    enum class OpenMode
    {
        ReadWrite, // created when missing
        ReadOnly   // for loading: a file the user made read-only still loads; writes are refused
    };

    explicit TMyBigIni(const QString &path, qsizetype chunkSize = DefaultChunkSize);
    TMyBigIni(const QString &path, OpenMode mode, qsizetype chunkSize = DefaultChunkSize);
    // For loading: a file larger than limit is refused as one that cannot be opened.
    TMyBigIni(const QString &path, OpenMode mode, StoredFiles::SizeLimit limit,
              qsizetype chunkSize = DefaultChunkSize);
    ~TMyBigIni();
    Q_DISABLE_COPY_MOVE(TMyBigIni)

    QString path() const { return m_path; }
    // Ok, or the failure of the open or of a read (see above).
    const StoredFiles::Result &status() const { return m_status; }
    // The visible sections in file order (a hidden earlier duplicate is left out).
    QList<OffsClass> index() const;

    bool SectionExists(const QByteArray &section) const;
    QByteArray ReadString(const QByteArray &section, const QByteArray &key,
                          const QByteArray &defaultValue);
    int ReadInteger(const QByteArray &section, const QByteArray &key, int defaultValue);
    bool ReadBool(const QByteArray &section, const QByteArray &key, bool defaultValue);
    // Written when taken (it reaches the file with UpdateFile).
    StoredFiles::Result WriteString(const QByteArray &section, const QByteArray &key,
                                    const QByteArray &value);
    StoredFiles::Result WriteInteger(const QByteArray &section, const QByteArray &key, int value);
    StoredFiles::Result WriteBool(const QByteArray &section, const QByteArray &key, bool value);
    // Unchanged when there is no such section.
    StoredFiles::Result EraseSection(const QByteArray &section);
    // Keys of the section's key=value lines, in file order; lines without "="
    // have no key and are left out.
    QByteArrayList ReadSection(const QByteArray &section);
    // Every line of the section as it stands, in file order.
    QByteArrayList ReadSectionValues(const QByteArray &section);
    // Unchanged when nothing was modified.
    StoredFiles::Result UpdateFile();
    // A failure is kept in status() too.
    StoredFiles::Result BuildIndex();

private:
    struct Range
    {
        qint64 from = 0;
        qint64 to = 0;
    };
    StoredFiles::Result ensureCached(const QByteArray &section);
    // Keeps the first failure a read met in status(), and gives it back.
    const StoredFiles::Result &keep(const StoredFiles::Result &failure);
    void forgetCache();
    // Nothing when the read fails (kept in status()).
    QByteArrayList readSectionLines(const QByteArray &section);
    Range sectionRange(qint64 headerOffset) const;
    StoredFiles::Result appendBlock(const QByteArray &block);
    // Copies the file without cut, with tail at its end, into a file beside it
    // that then takes its name. The file may be far larger than memory, so it
    // is streamed through QSaveFile rather than StoredFiles::replace, which
    // takes the whole content at once.
    StoredFiles::Result replaceFile(Range cut, const QByteArray &tail);
    StoredFiles::Result reopen(const char *caption);
    bool openFile(StoredFiles::SizeLimit limit, QString *why);
    StoredFiles::Result readAt(qint64 pos, char *into, qint64 len);
    qint64 fileSize() const;
    StoredFiles::Result requireOpen() const;

public:
    // Every header of a file, hidden duplicates included, ascending by offset
    // (a section runs up to the next header, whoever it belongs to), with its
    // name as spelled; and the visible one of each name, letter case ignored,
    // by hash. One array of names and three of numbers: a hash entry, its
    // names and an offset list took about 150 bytes a section.
    class SectionIndex
    {
    public:
        // A header after all others; it hides an earlier one of its name.
        void add(QByteArrayView name, qint64 offset);
        // The header of the visible section of that name, or -1.
        qint32 find(QByteArrayView name) const;
        qsizetype count() const { return qsizetype(m_offsets.size()); }
        qint64 offset(qsizetype i) const { return m_offsets[size_t(i)]; }
        const std::vector<qint64> &offsets() const { return m_offsets; }
        QByteArrayView name(qsizetype i) const;
        // The visible headers in file order.
        std::vector<qint32> visible() const;

    private:
        void grow();

        QByteArray m_names;
        std::vector<qint64> m_offsets;
        std::vector<quint32> m_nameEnds;
        std::vector<qint32> m_slots; // headers by hash of the folded name, -1 free
        qsizetype m_visible = 0;
    };

private:
    void adoptHeaders(SectionIndex &&headers, bool replace);

    QString m_path;
    qsizetype m_chunkSize;
    QFile m_file;
    SectionIndex m_index;

    StoredFiles::Result m_status{StoredFiles::Outcome::Unchanged, {}};
    bool m_readOnly = false;
    bool m_cached = false;
    bool m_modified = false;
    QByteArray m_cachedName;
    QByteArrayList m_lines;
};
