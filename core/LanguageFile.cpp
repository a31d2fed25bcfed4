// SPDX-License-Identifier: GPL-3.0-or-later
#include "LanguageFile.h"

#include "Charset.h"
#include "StoredFiles.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// A language file is text for a few hundred windows' controls and messages;
// anything bigger is not one, and is not read into memory.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// The mark is cut off before decoding, so the first line starts with its own text. Without a mark
// the bytes are taken as Windows-1251, whatever they were written in.
QString decode(const QByteArray &bytes)
{
    if (bytes.startsWith(kUtf8Bom))
        return QString::fromUtf8(bytes.mid(kUtf8Bom.size()));
    return Charset::fromWin1251(bytes);
}

QByteArray readSmallFile(const QString &path, bool *ok)
{
    StoredFiles::Loaded file = StoredFiles::load(path, StoredFiles::SizeLimit{kMaxFileSize});
    *ok = file.status == StoredFiles::LoadStatus::Opened;
    return *ok ? std::move(file.bytes) : QByteArray();
}

QString orDefault(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString ReplaceEnter(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("{ENTER}"), QLatin1String("\r\n"));
    out.replace(QLatin1String("{SPACE}"), QLatin1String(" "));
    return out;
}

QString EscapeMessage(const QString &text)
{
    QString out = text;
    // Parsing trims keys and values, so a blank at either end survives in a file only as a token.
    // " Hi  " becomes "{SPACE}Hi {SPACE}"; a lone blank becomes a single token, as the text then
    // ends with "}".
    if (out.startsWith(u' '))
        out.replace(0, 1, QLatin1String("{SPACE}"));
    if (out.endsWith(u' ') && out.size() > 0)
        out.replace(out.size() - 1, 1, QLatin1String("{SPACE}"));
    // CR LF goes first: with LF or CR replaced before it, one line break would turn into two
    // tokens.
    out.replace(QLatin1String("\r\n"), QLatin1String("{ENTER}"));
    out.replace(u'\n', QLatin1String("{ENTER}"));
    out.replace(u'\r', QLatin1String("{ENTER}"));
    return out;
}

// Entries go to m_sections under lower-case names; those of [Language] and [Translations] are
// stored a second time with the key as written. Lines that don't fit are skipped, so the result is
// never null, even for empty input.
std::shared_ptr<const LanguageTable> LanguageTable::parse(const QByteArray &bytes)
{
    auto table = std::make_shared<LanguageTable>();
    const QString text = decode(bytes);
    QString section;
    QHash<QString, QString> *entries = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            if (close > 0) {
                section = t.mid(1, close - 1).trimmed().toString().toLower();
                // The pointer stays valid because m_sections gains sections only here, where it is
                // fetched anew. A section named again continues the earlier one.
                entries = &table->m_sections[section];
                continue;
            }
        }
        // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c", so a key can't
        // hold "=" itself. Entries ahead of the first section header are dropped.
        const qsizetype eq = t.indexOf(u'=');
        if (eq < 0 || !entries)
            continue;
        const QString key = t.left(eq).trimmed().toString();
        const QString value = t.mid(eq + 1).trimmed().toString();
        if (key.isEmpty())
            continue;
        // Repeats are recognised whatever their letter case and dropped before they reach the two
        // stores below: after "Lang=x", a line "LANG=y" doesn't get into m_language either.
        const QString lowerKey = key.toLower();
        // As the system's INI reader does: the first of repeated keys counts.
        if (entries->contains(lowerKey))
            continue;
        entries->insert(lowerKey, value);
        if (section == u"language")
            table->m_language.insert(key, value);
        else if (section == u"translations")
            table->m_translations.append({key, value});
    }
    return table;
}

std::shared_ptr<const LanguageTable> LanguageTable::load(const QString &path)
{
    bool ok = false;
    const QByteArray bytes = readSmallFile(path, &ok);
    if (!ok)
        return {};
    return parse(bytes);
}

// The key is built as a file would hold it, then looked up in lower case: area "Main" and text
// "Line\nTwo" search section "main_messages" for "line{enter}two".
QString LanguageTable::TranslateMessage(const QString &area, const QString &text) const
{
    const QString key = EscapeMessage(text);
    const auto section = m_sections.constFind(area.toLower() + QLatin1String("_messages"));
    if (section != m_sections.cend()) {
        const auto found = section->constFind(key.toLower());
        if (found != section->cend())
            return ReplaceEnter(*found);
    }
    // Expanding the escaped key, instead of returning text, gives untranslated messages the same
    // CR LF line breaks as translated ones.
    return ReplaceEnter(key);
}

QString LanguageTable::languageKey(const QString &key) const
{
    return m_language.value(key);
}

bool LanguageTable::hasKey(const QString &section, const QString &key) const
{
    const auto s = m_sections.constFind(section.toLower());
    return s != m_sections.cend() && s->contains(key.toLower());
}

namespace LanguageFiles {

QStringList searchDirectories(const QString &homeDir, const QString &executableDir)
{
    QStringList dirs{homeDir};
    if (!executableDir.isEmpty())
        dirs.append(QDir(executableDir).absoluteFilePath(QStringLiteral("../share/quorvel")));
    return dirs;
}

QList<LanguageInfo> discover(const QStringList &directories)
{
    QList<LanguageInfo> found;
    QSet<QString> names;
    for (const QString &dir : directories) {
        const QFileInfoList files =
            QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &fi : files) {
            const QString name = fi.fileName();
            if (!name.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive) ||
                names.contains(name.toLower()))
                continue;
            const auto table = LanguageTable::load(fi.absoluteFilePath());
            if (!table)
                continue;
            LanguageInfo info;
            info.lang = table->languageKey(QStringLiteral("Lang"));
            if (info.lang.isEmpty())
                continue;
            info.fileName = name;
            info.path = fi.absoluteFilePath();
            info.author = orDefault(table->languageKey(QStringLiteral("Author")), "unknown");
            info.date = orDefault(table->languageKey(QStringLiteral("Date")), "unknown");
            info.version = orDefault(table->languageKey(QStringLiteral("Version")), "unknown");
            info.misc = ReplaceEnter(orDefault(table->languageKey(QStringLiteral("Misc")), "none"));
            // The name is recorded only once the file has proved usable, so an unreadable file, or
            // one without Lang, doesn't hide a good one of the same name in a later directory.
            names.insert(name.toLower());
            found.append(info);
        }
    }
    return found;
}

bool isBareFileName(const QString &value)
{
    const QString v = value.trimmed();
    return !v.isEmpty() && !v.contains(u'/') && !v.contains(u'\\') && v != u"." && v != u".." &&
           !v.contains(QChar(0));
}

// The result points into found, so it is valid only while that list lives unchanged.
const LanguageInfo *find(const QList<LanguageInfo> &found, const QString &fileName)
{
    if (!isBareFileName(fileName))
        return nullptr;
    for (const LanguageInfo &info : found) {
        if (info.fileName.compare(fileName.trimmed(), Qt::CaseInsensitive) == 0)
            return &info;
    }
    return nullptr;
}

bool normalise(const QString &path, const QString &homeDir, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QFileInfo fi(path);
    // isFile follows links, so a link to a regular file has to be turned away before that test.
    if (fi.isSymLink())
        return fail(QStringLiteral("%1 is a link").arg(path));
    if (!fi.isFile())
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    if (fi.absoluteDir().canonicalPath() != QDir(homeDir).canonicalPath())
        return fail(QStringLiteral("%1 is not in the home directory").arg(path));
    bool ok = false;
    const QByteArray bytes = readSmallFile(path, &ok);
    if (!ok)
        return fail(QStringLiteral("Can't read %1").arg(path));

    QList<QByteArray> lines = bytes.split('\n');
    // A final line end leaves an empty piece that is not a line of its own.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // "  Open file" becomes "Open file=", which the parser can take as a key with an empty
        // value; a line ending in "]" stays a header. Comment lines gain the "=" too, but the
        // parser still skips them by their ";".
        if (!line.contains('=')) {
            line = line.trimmed();
            if (!line.isEmpty() && !line.endsWith(']'))
                line += '=';
        }
        out += line + "\r\n";
    }
    // A file already in this form comes out byte for byte the same, so a second run doesn't write
    // it again.
    if (out == bytes)
        return true;
    StoredFiles::WriteOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.reporting = StoredFiles::Reporting::ByCaller;
    const StoredFiles::WriteResult written = StoredFiles::replace(path, out, options);
    if (!written.ok())
        return fail(QStringLiteral("Can't write %1: %2").arg(path, written.why));
    return true;
}

void install(std::shared_ptr<const LanguageTable> table)
{
    if (!table) {
        SetTranslation({});
        return;
    }
    // The function holds its own reference to the table, which therefore lives as long as the
    // function does, even after LanguageState has let go of it.
    SetTranslation([table](const QString &area, const QString &text) {
        QString out = table->TranslateMessage(area, text);
        // The code's texts break lines with LF alone; they keep that form.
        if (!text.contains(u'\r'))
            out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return out;
    });
}

} // namespace LanguageFiles

LanguageState &LanguageState::instance()
{
    static LanguageState state;
    return state;
}

void LanguageState::start(const QStringList &directories, const QString &homeDir,
                          const QString &stored)
{
    // The home directory must be set before SetLangFile, which compares against it to decide on
    // normalising. The list must be filled before find, as chosen points into it.
    m_homeDir = homeDir;
    m_files = LanguageFiles::discover(directories);
    const LanguageInfo *chosen = LanguageFiles::find(m_files, stored);
    SetLangFile(chosen ? chosen->path : QString());
}

QString LanguageState::fileName() const
{
    return m_langFile.isEmpty() ? QString() : QFileInfo(m_langFile).fileName();
}

bool LanguageState::SetLangFile(const QString &path)
{
    const QString p = path.trimmed();
    // Only the path is compared, so a file edited since it was loaded is not read again by naming
    // it once more.
    if (p == m_langFile && (p.isEmpty() || m_table))
        return false;
    m_langFile = p;
    m_normaliseProblem.clear();
    std::shared_ptr<const LanguageTable> table;
    if (!p.isEmpty() && QFileInfo(p).isFile()) {
        // Normalising comes before loading, so the table is read from the rewritten file. A
        // failure only leaves its reason in m_normaliseProblem; the file is then loaded as it
        // stands.
        if (QFileInfo(p).absoluteDir().canonicalPath() == QDir(m_homeDir).canonicalPath())
            LanguageFiles::normalise(p, m_homeDir, &m_normaliseProblem);
        table = LanguageTable::load(p);
    }
    // Without a table the path goes too, so LangFile reports English and a later call with the
    // same path tries again.
    if (!table)
        m_langFile.clear();
    m_table = table;
    LanguageFiles::install(table);
    return true;
}
