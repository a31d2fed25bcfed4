#include "Translation.h"

#include "Charset.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<const Translation> g_translation;

std::shared_ptr<const Translation> current()
{
    std::lock_guard lock(g_mutex);
    return g_translation;
}

char16_t unit(QChar c)
{
    return c.unicode();
}
char16_t unit(char c)
{
    return char16_t(uchar(c));
}

// The placeholder at text[at] ('%' there): its length, and either its number
// (1..9) or -1 for one taken in turn; 0 when it is none.
template <typename Text> qsizetype placeholderAt(const Text &text, qsizetype at, int &number)
{
    const qsizetype n = text.size();
    qsizetype i = at + 1;
    if (i >= n)
        return 0;
    const char16_t c = unit(text[i]);
    if (c >= u'1' && c <= u'9') {
        number = int(c - u'0');
        return 2;
    }
    while (i < n && unit(text[i]) >= u'0' && unit(text[i]) <= u'9' && i - at <= 3)
        ++i;
    const char16_t kind = i < n ? unit(text[i]) : 0;
    if (kind == u'd' || kind == u's' || kind == u'u' || kind == u'i') {
        number = -1;
        return i + 1 - at;
    }
    return 0;
}

template <typename Text, typename List> Text fill(const Text &text, const List &values)
{
    Text out;
    out.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (unit(text[i]) != u'%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && unit(text[i + 1]) == u'%') {
            out += text[i];
            ++i;
            continue;
        }
        int number = 0;
        const qsizetype length = placeholderAt(text, i, number);
        const qsizetype index = number > 0 ? number - 1 : next;
        if (length == 0 || index >= values.size()) {
            out += text[i];
            continue;
        }
        if (number < 0)
            ++next;
        out += values[index];
        i += length - 1;
    }
    return out;
}

} // namespace

QString Tr(const char *area, const QString &text)
{
    const std::shared_ptr<const Translation> t = current();
    if (!t || !*t)
        return text;
    return (*t)(QString::fromLatin1(area), text);
}

QByteArray TrBytes(const char *area, const QByteArray &text)
{
    const std::shared_ptr<const Translation> t = current();
    if (!t || !*t)
        return text;
    return Charset::toWin1251((*t)(QString::fromLatin1(area), Charset::fromWin1251(text)));
}

void SetTranslation(Translation translation)
{
    auto next = translation ? std::make_shared<const Translation>(std::move(translation))
                            : std::shared_ptr<const Translation>();
    std::lock_guard lock(g_mutex);
    g_translation = std::move(next);
}

QString FillPlaceholders(const QString &text, const QStringList &values)
{
    return fill(text, values);
}

QByteArray FillPlaceholders(const QByteArray &text, const QList<QByteArray> &values)
{
    return fill(text, values);
}
