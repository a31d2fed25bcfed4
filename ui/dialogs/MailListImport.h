// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a file of names and e-mail addresses, one record per line, into the
// entries of an e-mail list. No widgets: the import window shows what this
// finds and adds what it accepts.
#include "EMailList.h"

#include <QByteArray>
#include <QList>
#include <QString>

// An address book export is a few hundred kilobytes; anything much larger is
// not such a file, and every line of it would be held and shown.
inline constexpr qint64 kMaxImportFileSize = 4 * 1024 * 1024;

enum class ImportFileError
{
    None,
    Missing,
    NotRegular, // a FIFO, a device or a directory: reading could block or never end
    TooLarge,
    Unreadable,
};

struct ImportFile
{
    QList<QByteArray> lines; // CR, LF or CR LF ends; empty lines kept
    ImportFileError error = ImportFileError::None;
    QString reason; // the system's words for Unreadable
};

// Reads a regular file of at most kMaxImportFileSize bytes without ever
// blocking on what is not one.
ImportFile ReadImportFile(const QString &path);

struct ImportOptions
{
    QByteArray separator; // empty: the whole line is field 1
    int nameField = 1;    // counted from 1
    int emailField = 2;
    int skipFirst = 0;
    int skipLast = 0;
    bool convertHex = false;
    int position = EMailInfo::From; // where the entries look
};

struct ImportRecord
{
    QByteArray name;
    QByteArray email;
    enum Status
    {
        Accepted,
        EmptyEMail,  // nothing to look for: skipped
        NotStorable, // a control character or 0x87 would corrupt the list file
    } status = Accepted;
    EMailInfo entry; // the entry it adds, when accepted
};

// Replaces, first one first, every backslash followed by two hexadecimal
// digits with the byte they name; a byte made so can start a further sequence.
QByteArray ConvertHexSequences(QByteArrayView text);

// The records of lines [skipFirst, count - skipLast), every one with its status.
QList<ImportRecord> ParseImportLines(const QList<QByteArray> &lines, const ImportOptions &options);
