#include "FilterSets.h"

#include "Charset.h"

#include "TextLines.h"
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray kFileRefStart = QByteArrayLiteral("{$$FromFile=");

bool isFileReference(const QByteArray &text)
{
    return text.size() > kFileRefStart.size() && text.startsWith(kFileRefStart) &&
           text.endsWith('}');
}

bool isListFile(const QByteArray &name)
{
    return !name.isEmpty() && QFileInfo(Charset::fromWin1251(name)).isFile();
}

// The name as given, else the first search folder that holds it, else the name.
QByteArray resolveListFile(const QByteArray &name, const FilterEnvironment &env)
{
    if (isListFile(name))
        return name;
    for (const QString &dir : env.listFileDirs) {
        const QByteArray candidate = Charset::toWin1251(dir) + '/' + name;
        if (isListFile(candidate))
            return candidate;
    }
    return name;
}

bool testString(const FilterInfo &f, MessageTexts &texts, bool decoded, const QByteArray &text,
                int area)
{
    const bool lower = !f.CaseSensitive;
    const QByteArray pattern =
        !lower ? text : (f.RegExp ? LowerRegExpPattern(text) : LowerWin1251(text));
    const auto match = [&](bool koi) {
        return MatchHeaderArea(texts.header(decoded, koi, lower), HeaderArea(area), pattern,
                               f.RegExp);
    };
    switch (f.Encoding) {
    case FilterInfo::Koi8r:
        return match(true);
    case FilterInfo::AnyEncoding:
        return match(false) || match(true);
    default:
        return match(false);
    }
}

bool isMethod(const QByteArray &line, const char *method)
{
    return line.compare(method, Qt::CaseInsensitive) == 0;
}

// One "{$$FromFile=...}" string; the verdict it leaves for its set.
bool evaluateListFile(const FilterInfo &f, MessageTexts &texts, bool decoded, int set,
                      const SetClass &s, const FilterEnvironment &env, SetNarrator &narrator,
                      bool &endSet)
{
    const QByteArray name =
        s.text.mid(kFileRefStart.size(), s.text.size() - kFileRefStart.size() - 1);
    const QByteArray resolved = resolveListFile(name, env);
    narrator.loading(resolved);
    const std::optional<QByteArrayList> &lines = texts.listFile(resolved);
    if (!lines) {
        narrator.fileNotFound(set, resolved);
        endSet = true;
        return false;
    }
    const bool isAnd = !lines->isEmpty() && isMethod(lines->first(), "AND");
    if (!isAnd && (lines->isEmpty() || !isMethod(lines->first(), "OR"))) {
        narrator.invalidFile(resolved);
        return false;
    }
    narrator.method(isAnd);
    bool verdict = false;
    bool allSatisfied = true; // an empty line tests false
    for (qsizetype i = 1; i < lines->size(); ++i) {
        const QByteArray &line = lines->at(i);
        if (line.isEmpty()) {
            allSatisfied = allSatisfied && !s.presence;
            continue;
        }
        narrator.beforeTest(set, line, s.area, s.presence);
        const bool found = testString(f, texts, decoded, line, s.area);
        narrator.afterTest(set, line, s.area, s.presence, found, true);
        if (found != s.presence) {
            allSatisfied = false;
            continue;
        }
        narrator.satisfied(set, line, s.area, s.presence);
        verdict = true;
        if (!isAnd)
            break;
    }
    if (isAnd && lines->size() >= 2)
        verdict = allSatisfied;
    endSet = !verdict;
    return verdict;
}

bool evaluateSet(const FilterInfo &f, MessageTexts &texts, bool decoded, int set,
                 const FilterEnvironment &env, SetNarrator &narrator)
{
    bool verdict = true;
    for (int i = 0; i < f.usedStrings(set); ++i) {
        const SetClass &s = f.Sets[size_t(set)][size_t(i)];
        if (s.text.isEmpty()) {
            narrator.emptyString(set);
            return false;
        }
        if (isFileReference(s.text)) {
            bool endSet = false;
            verdict = evaluateListFile(f, texts, decoded, set, s, env, narrator, endSet);
            if (endSet)
                return false;
            continue;
        }
        narrator.beforeTest(set, s.text, s.area, s.presence);
        const bool found = testString(f, texts, decoded, s.text, s.area);
        narrator.afterTest(set, s.text, s.area, s.presence, found, false);
        if (found != s.presence)
            return false;
        narrator.satisfied(set, s.text, s.area, s.presence);
    }
    return verdict;
}

// Copies pattern[i..] up to and including the byte close, unchanged.
void copyThrough(QByteArrayView pattern, qsizetype &i, char close, QByteArray &out)
{
    while (i < pattern.size()) {
        out += pattern[i];
        if (pattern[i++] == close)
            return;
    }
}

} // namespace

const QByteArray &MessageTexts::header(bool decoded, bool koi, bool lower)
{
    std::optional<QByteArray> &v = m_variants[(decoded ? 4 : 0) + (koi ? 2 : 0) + (lower ? 1 : 0)];
    if (!v) {
        if (lower)
            v = LowerWin1251(header(decoded, koi, false));
        else if (koi)
            v = KoiToWin(header(decoded, false, false));
        else if (decoded)
            v = DecodeEncodedWords(m_plain, false);
        else
            v = m_plain;
    }
    return *v;
}

const std::optional<QByteArrayList> &MessageTexts::listFile(const QByteArray &resolvedName)
{
    auto it = m_files.find(resolvedName);
    if (it != m_files.end())
        return *it;
    std::optional<QByteArrayList> lines;
    QFile file(Charset::fromWin1251(resolvedName));
    if (isListFile(resolvedName) && file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.read(kMaxListFileSize + 1);
        if (file.error() == QFileDevice::NoError && data.size() <= kMaxListFileSize)
            lines = TextLines::split(data);
    }
    return *m_files.insert(resolvedName, std::move(lines));
}

bool EvaluateSets(const FilterInfo &filter, MessageTexts &texts, bool decoded,
                  const FilterEnvironment &env, SetNarrator &narrator)
{
    for (int set = 0; set < filter.usedSets(); ++set) {
        if (evaluateSet(filter, texts, decoded, set, env, narrator)) {
            narrator.setAccepted(set);
            return true;
        }
    }
    return false;
}

QByteArray AreaName(int area, const FilterEnvironment &env)
{
    static const char *const names[] = {"Recipient", "Sender", "Kluges", "Subject"};
    if (area < 0 || area > 3)
        return QByteArray::number(area);
    return env.tr("FormFilters", names[area]);
}

QByteArray LowerRegExpPattern(QByteArrayView p)
{
    QByteArray out;
    out.reserve(p.size());
    qsizetype i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            out += c;
            out += e;
            i += 2;
            if ((e == 'p' || e == 'P' || e == 'N') && i < p.size()) {
                if (p[i] == '{')
                    copyThrough(p, i, '}', out);
                else
                    out += p[i++];
            }
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '*') {
            copyThrough(p, i, ')', out); // verbs and start-of-pattern options
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
            // Option letters (?U) (?J), (?P<name>, (?C callouts keep their case.
            out += "(?";
            i += 2;
            while (i < p.size() && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z') ||
                                    p[i] == '^' || p[i] == '-'))
                out += p[i++];
            const QByteArrayView rest = p.sliced(i);
            if (rest.startsWith("(DEFINE)") || rest.startsWith("(R"))
                copyThrough(p, i, ')', out);
        } else {
            out += LowerWin1251(c);
            ++i;
        }
    }
    return out;
}

QByteArray FormatText(const QByteArray &format, const QList<QByteArray> &args)
{
    QByteArray out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if (conversion == 's' || conversion == 'd') {
            out += args.value(next++);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
