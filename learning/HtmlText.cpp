// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlText.h"

namespace {

// An entity longer than this is not one ("&" followed by text).
constexpr qsizetype kMaxEntity = 10;
// A longer host is no real one (RFC 1035 2.3.4: 255 octets at most).
constexpr qsizetype kMaxHost = 255;

// Letters and digits of other scripts pass too, so a host written in Unicode is kept. Brackets do
// not: "[::1]" is cut at its first colon to "[" and then refused.
bool isHostChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_';
}

// "&amp;" and the like at text[i]; the decoded character and the length used.
bool decodeEntity(QStringView text, qsizetype i, QString &out, qsizetype &used)
{
    // The window of 12 characters holds the ampersand, a name of up to 10 and the semicolon. A
    // result below 2 means no semicolon in reach (-1) or an empty name, as in "&;" (1).
    const qsizetype semi = text.mid(i, kMaxEntity + 2).indexOf(u';');
    if (semi < 2)
        return false;
    const QStringView name = text.mid(i + 1, semi - 1);
    used = semi + 1;
    if (name.startsWith(u'#')) {
        bool ok = false;
        // "&#x41;" has the name "#x41", so "41" is read in base 16 and gives 65, an "A"; "&#65;"
        // gives the same in base 10. A name without digits leaves ok false.
        const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X')
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF)
            return false;
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        return true;
    }
    static const struct
    {
        const char16_t *name;
        char16_t ch;
    } kNamed[] = {{u"amp", u'&'},       {u"lt", u'<'},       {u"gt", u'>'},
                  {u"quot", u'"'},      {u"apos", u'\''},    {u"nbsp", u' '},
                  {u"copy", u'\u00a9'}, {u"reg", u'\u00ae'}, {u"euro", u'\u20ac'}};
    for (const auto &e : kNamed) {
        if (name.compare(QStringView(e.name), Qt::CaseInsensitive) == 0) {
            out += QChar(e.ch);
            return true;
        }
    }
    return false;
}

// The value of attribute `name` in the inside of a tag, or empty.
QStringView attribute(QStringView tag, QStringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = tag.indexOf(name, from, Qt::CaseInsensitive);
        if (at < 0)
            return {};
        from = at + name.size();
        // A hit counts when it starts the tag or follows white space, so "data-href" is not taken
        // for href. The test for "=" further down turns away "hreflang" in the same way.
        if (at > 0 && !tag[at - 1].isSpace())
            continue;
        qsizetype p = from;
        while (p < tag.size() && tag[p].isSpace())
            ++p;
        if (p >= tag.size() || tag[p] != u'=')
            continue;
        ++p;
        while (p < tag.size() && tag[p].isSpace())
            ++p;
        if (p >= tag.size())
            return {};
        if (tag[p] == u'"' || tag[p] == u'\'') {
            // A quote that is not closed takes the rest of the tag as its value.
            const qsizetype end = tag.indexOf(tag[p], p + 1);
            return tag.mid(p + 1, (end < 0 ? tag.size() : end) - p - 1);
        }
        qsizetype end = p;
        while (end < tag.size() && !tag[end].isSpace() && tag[end] != u'>')
            ++end;
        return tag.mid(p, end - p);
    }
}

// A relative address such as "/logo.png" has no scheme and adds nothing. Duplicates are kept, in
// the order they are found.
void addHost(QStringView url, QStringList &hosts)
{
    const QString host = UrlHost(url);
    if (!host.isEmpty())
        hosts.append(host);
}

} // namespace

QString UrlHost(QStringView url)
{
    const qsizetype scheme = url.indexOf(u"://");
    if (scheme <= 0)
        return {};
    qsizetype start = scheme + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#' &&
           !url[end].isSpace() && url[end] != u'"' && url[end] != u'\'' && url[end] != u'>')
        ++end;
    QStringView authority = url.mid(start, end - start);
    // User information goes before the port is cut, since a password may hold a colon:
    // "u:p@Host.:80" becomes "Host.:80", then "Host.", and ends as "host".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority = authority.left(colon);
    while (authority.endsWith(u'.'))
        authority.chop(1);
    if (authority.isEmpty() || authority.size() > kMaxHost)
        return {};
    for (QChar c : authority) {
        if (!isHostChar(c))
            return {};
    }
    return authority.toString().toLower();
}

void CollectUrlHosts(QStringView text, QStringList &hosts)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(u"://", from);
        if (at < 0)
            return;
        qsizetype start = at;
        // Walks back over the scheme's letters, ten at most. With no letter before "://" the place
        // is skipped.
        while (start > 0 && text[start - 1].isLetter() && at - start < 10)
            --start;
        if (start < at)
            addHost(text.mid(start), hosts);
        from = at + 3;
    }
}

// One pass in which each branch moves i forward. Text and decoded entities are copied, while a tag
// leaves one space, so "a<br>b" becomes "a b" and the words stay apart.
QString HtmlToText(QStringView html, QStringList &hosts)
{
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'&') {
            qsizetype used = 0;
            if (decodeEntity(html, i, out, used)) {
                i += used;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        if (c != u'<') {
            out += c;
            ++i;
            continue;
        }
        if (html.mid(i, 4) == u"<!--") {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            // A comment leaves no space, so "of<!-- x -->fer" reads as "offer". One that is not
            // closed swallows the rest.
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', i + 1);
        const QStringView tag = html.mid(i + 1, (close < 0 ? html.size() : close) - i - 1);
        i = close < 0 ? html.size() : close + 1;
        out += u' ';
        qsizetype nameEnd = 0;
        // A closing tag starts with "/" and so gets an empty name, which matches neither script
        // nor style below.
        while (nameEnd < tag.size() && !tag[nameEnd].isSpace() && tag[nameEnd] != u'/')
            ++nameEnd;
        const QStringView name = tag.left(nameEnd);
        for (const char16_t *attr : {u"href", u"src", u"action"}) {
            const QStringView value = attribute(tag, QStringView(attr));
            if (!value.isEmpty())
                addHost(value, hosts);
        }
        // What a script or a style holds is not text a reader sees.
        for (const char16_t *hidden : {u"script", u"style"}) {
            if (name.compare(QStringView(hidden), Qt::CaseInsensitive) == 0) {
                QString end = QStringLiteral("</");
                end += QStringView(hidden);
                // i stops at the closing tag itself, which the next turn reads as an ordinary tag.
                // Without one, the rest of the body is dropped.
                const qsizetype at = html.indexOf(end, i, Qt::CaseInsensitive);
                i = at < 0 ? html.size() : at;
            }
        }
    }
    return out;
}
