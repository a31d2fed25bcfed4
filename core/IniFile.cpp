// SPDX-License-Identifier: GPL-3.0-or-later
#include "IniFile.h"

#include "StoredFiles.h"
#include "TextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Holds an INI file as a list of sections, each a list of lines, so that a rewrite keeps order and
// unknown lines. load reads the bytes and parse splits them; the read calls look a key up through
// find and value, the write calls go through writeString, and save hands the serialized text to
// StoredFiles. Changes stay in memory until save is called. Where a section or key name occurs
// twice, lookups and writes use the first one.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<qint64> parseDecimal(QByteArrayView text)
{
    const QByteArrayView t = text.trimmed();
    // 20 characters hold a sign and the 19 digits of the largest qint64, as in
    // "-9223372036854775808". Longer text is refused even if it is mostly leading zeros.
    if (t.isEmpty() || t.size() > 20)
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

IniFile::Line IniFile::Line::keyLine(QByteArrayView key, QByteArrayView value)
{
    Line line;
    line.text.reserve(key.size() + 1 + value.size());
    line.text.append(key).append('=').append(value);
    // The text starts with the key, so its length is the position of "=": "MaxLog=300" gives 6.
    // key() and value() cut the text there.
    line.eq = key.size();
    return line;
}

bool IniFile::load(const QString &path, StoredFiles::SizeLimit limit)
{
    m_path = path;
    m_sections.clear();
    const StoredFiles::Loaded file = StoredFiles::load(path, limit);
    // The sections are already cleared, so a refused file leaves this object empty. Marking the
    // path keeps a later save from replacing the file with that emptiness.
    if (file.status == StoredFiles::LoadStatus::Refused) {
        StoredFiles::markUnreadable(path, file.why);
        return false;
    }
    parse(file.bytes);
    return true;
}

void IniFile::parse(QByteArrayView text)
{
    m_sections.clear();
    // The unnamed section takes the lines before the first header; with it, last() below has a
    // section to append to from the start.
    m_sections.append(Section{});
    TextLines::forEach(text, [this](QByteArrayView raw) {
        const QByteArrayView t = raw.trimmed();
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            // A line with "[" but no "]" is no header and goes on as an ordinary line, so "[abc=1"
            // becomes the key "[abc".
            if (close > 0) {
                m_sections.append(Section{t.sliced(1, close - 1).toByteArray(), {}});
                return;
            }
        }
        const qsizetype eq = raw.indexOf('=');
        // The first "=" splits the line: "a=b=c" is key "a" with value "b=c". With nothing but
        // blanks before it, as in "=x", the key is empty and the line is kept untouched.
        const QByteArrayView key = eq > 0 ? raw.first(eq).trimmed() : QByteArrayView();
        Line line;
        if (!key.isEmpty()) {
            line = Line::keyLine(key, raw.sliced(eq + 1).trimmed());
        } else {
            line.text = raw.toByteArray();
        }
        m_sections.last().lines.append(std::move(line));
    });
    if (m_sections.first().lines.isEmpty())
        m_sections.removeFirst();
}

QByteArray IniFile::serialize() const
{
    QByteArray out;
    for (const Section &s : m_sections) {
        // Only an unnamed section in first place goes without a header. One further down came from
        // a "[]" line and is written as such, or its lines would join the section above.
        if (!s.name.isEmpty() || &s != &m_sections.first())
            out += '[' + s.name + "]\r\n";
        for (const Line &l : s.lines)
            out += l.text + "\r\n";
    }
    return out;
}

bool IniFile::save(const QString &path) const
{
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) {
        if (!dir.mkpath(QStringLiteral(".")))
            return false;
        // Reached only for a folder created just now; an existing one keeps its permissions.
        QFile::setPermissions(dir.absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Settings files may hold passwords: only the owner may read them.
    const StoredFiles::Outcome outcome =
        StoredFiles::write(path, serialize(), QFile::ReadOwner | QFile::WriteOwner);
    return outcome == StoredFiles::Outcome::Written || outcome == StoredFiles::Outcome::Unchanged;
}

// The pointer leads into m_sections, so it must not be used after sections are added or removed.
// The unnamed section is never found.
IniFile::Section *IniFile::find(QByteArrayView section)
{
    for (Section &s : m_sections) {
        if (!s.name.isEmpty() && sameName(s.name, section))
            return &s;
    }
    return nullptr;
}

const IniFile::Section *IniFile::find(QByteArrayView section) const
{
    // The other overload only searches, so the cast lets no change through.
    return const_cast<IniFile *>(this)->find(section);
}

bool IniFile::hasSection(QByteArrayView section) const
{
    return find(section) != nullptr;
}

QList<QByteArray> IniFile::sectionNames() const
{
    QList<QByteArray> names;
    for (const Section &s : m_sections) {
        if (!s.name.isEmpty())
            names.append(s.name);
    }
    return names;
}

std::optional<QByteArray> IniFile::value(QByteArrayView section, QByteArrayView key) const
{
    if (const Section *s = find(section)) {
        for (const Line &l : s->lines) {
            if (l.isKey() && sameName(l.key(), key))
                return l.value();
        }
    }
    return std::nullopt;
}

QByteArray IniFile::readString(QByteArrayView section, QByteArrayView key,
                               const QByteArray &def) const
{
    return value(section, key).value_or(def);
}

int IniFile::readInteger(QByteArrayView section, QByteArrayView key, int def) const
{
    const qint64 v = readInteger64(section, key, def);
    // A number outside the int range gives def and is not clamped: "3000000000" with def 60 reads
    // as 60.
    return (v < INT_MIN || v > INT_MAX) ? def : int(v);
}

qint64 IniFile::readInteger64(QByteArrayView section, QByteArrayView key, qint64 def) const
{
    const auto v = value(section, key);
    if (!v)
        return def;
    return parseDecimal(*v).value_or(def);
}

bool IniFile::readBool(QByteArrayView section, QByteArrayView key, bool def) const
{
    const auto v = value(section, key);
    if (!v)
        return def;
    const auto n = parseDecimal(*v);
    // "2" and "-1" are true, "0" is false, and "yes" gives def.
    return n ? *n != 0 : def;
}

void IniFile::writeString(QByteArrayView section, QByteArrayView key, const QByteArray &value)
{
    Section *s = find(section);
    if (!s) {
        m_sections.append(Section{section.toByteArray(), {}});
        s = &m_sections.last();
    }
    for (Line &l : s->lines) {
        if (l.isKey() && sameName(l.key(), key)) {
            // Keeps the key as the file spells it: writing "maxlog" over "MaxLog=300" changes only
            // the value.
            l = Line::keyLine(l.key().toByteArray(), value);
            return;
        }
    }
    // A new key goes after the section's last key, before trailing blank lines.
    qsizetype at = s->lines.size();
    // With the lines "a=1", blank, blank, at goes from 3 to 1 and the new key lands right below
    // "a=1". An unknown line that is not blank stops the walk, so the key goes after it.
    while (at > 0 && !s->lines[at - 1].isKey() && s->lines[at - 1].text.trimmed().isEmpty())
        --at;
    s->lines.insert(at, Line::keyLine(key, value));
}

void IniFile::writeInteger(QByteArrayView section, QByteArrayView key, qint64 value)
{
    writeString(section, key, QByteArray::number(value));
}

void IniFile::writeBool(QByteArrayView section, QByteArrayView key, bool value)
{
    writeString(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

void IniFile::eraseSection(QByteArrayView section)
{
    // Removes every section of that name, unlike find, which stops at the first. The name test
    // spares the lines before the first header.
    m_sections.removeIf(
        [&](const Section &s) { return !s.name.isEmpty() && sameName(s.name, section); });
}

void IniFile::clearSection(QByteArrayView section)
{
    // Unknown lines and blank lines in the section go too, not only its keys.
    if (Section *s = find(section))
        s->lines.clear();
}

QList<std::pair<QByteArray, QByteArray>> IniFile::sectionValues(QByteArrayView section) const
{
    QList<std::pair<QByteArray, QByteArray>> out;
    if (const Section *s = find(section)) {
        for (const Line &l : s->lines) {
            // A key that occurs twice gives two pairs here, while value() returns only the first.
            if (l.isKey())
                out.append({l.key().toByteArray(), l.value()});
        }
    }
    return out;
}
