// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tokenizer.h"

#include "AuthResults.h"
#include "DisplayText.h"
#include "FeatureHash.h"
#include "HtmlText.h"
#include "SpamHeaders.h"

#include <QStringDecoder>
#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

namespace {

using namespace Tokenizer;

// A longer word is a blob (an address, encoded junk): it counts by its first
// letter and length class, as SpamBayes does.
constexpr qsizetype kMaxWord = 30;
constexpr qsizetype kMinWord = 2;
// Parts nested deeper are not walked (a message bomb); "mime:deep" says so.
constexpr int kMaxDepth = 16;
// Of a field this many words, so that no single header takes all its share.
constexpr int kMaxFieldTokens = 60;
// Parent domains of a link host that count besides the host itself.
constexpr int kMaxParentDomains = 3;
constexpr qsizetype kReadChunk = 16 * 1024;

class Sink
{
public:
    QList<QByteArray> out;
    // The hosts of the body's links, in order of appearance.
    QStringList links;
    // Only the links are wanted: no words are made, and none fill the sink.
    bool linksOnly = false;

    bool full() const
    {
        return !linksOnly && (m_words >= kMaxTokens || (m_inHeader && m_words >= kMaxHeaderTokens));
    }
    void add(QByteArray token)
    {
        if (full() || linksOnly)
            return;
        out.append(std::move(token));
        ++m_words;
    }
    void end()
    {
        if (!out.isEmpty() && !out.constLast().isEmpty())
            out.append(QByteArray());
    }
    void headerDone()
    {
        end();
        m_inHeader = false;
    }

private:
    int m_words = 0;
    bool m_inHeader = true;
};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == u'.' || c == u'-' ||
           c == u'_' || c == u'\'' || c == u'$';
}

bool isEdgePunct(QChar c)
{
    return c == u'.' || c == u'-' || c == u'_' || c == u'\'';
}

void addWord(QStringView word, QByteArrayView prefix, Sink &sink)
{
    while (!word.isEmpty() && isEdgePunct(word.front()))
        word = word.mid(1);
    while (!word.isEmpty() && isEdgePunct(word.back()))
        word.chop(1);
    if (word.size() < kMinWord)
        return;
    QByteArray token = prefix.toByteArray();
    if (word.size() > kMaxWord) {
        token += "skip:" + word.left(1).toUtf8() + QByteArray::number(word.size() / 10 * 10);
    } else {
        token += word.toUtf8();
    }
    sink.add(std::move(token));
}

void addWords(QStringView text, QByteArrayView prefix, Sink &sink, int limit = kMaxTokens)
{
    if (sink.linksOnly)
        return;
    const qsizetype before = sink.out.size();
    QString word;
    for (qsizetype i = 0; i <= text.size() && !sink.full(); ++i) {
        if (i < text.size() && isWordChar(text[i])) {
            word += text[i].toLower();
            continue;
        }
        if (!word.isEmpty()) {
            addWord(word, prefix, sink);
            word.clear();
            if (sink.out.size() - before >= limit)
                break;
        }
    }
    sink.end();
}

void addHosts(const QStringList &hosts, Sink &sink)
{
    for (const QString &host : hosts) {
        const QByteArray h = host.toUtf8();
        sink.add("url:" + h);
        // The registrable part matters more than the name of one server.
        qsizetype dot = h.indexOf('.');
        for (int n = 0; n < kMaxParentDomains && dot > 0 && h.indexOf('.', dot + 1) > 0; ++n) {
            sink.add("url:" + h.mid(dot + 1));
            dot = h.indexOf('.', dot + 1);
        }
    }
    sink.end();
}

// Text in its charset as Unicode. A label is often wrong: text that is valid
// UTF-8 is read as UTF-8 whatever it says, and 8-bit text labelled ASCII or
// UTF-8 is read as the system's own 8-bit code page.
QString toUnicode(QByteArrayView bytes, QByteArray label, Sink &sink)
{
    label = label.trimmed().toLower();
    if (!label.isEmpty())
        sink.add("mime:charset:" + label.left(kMaxWord));
    const bool high = std::any_of(bytes.begin(), bytes.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!high)
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    if (label.isEmpty() || label == "us-ascii" || label == "utf-8" || label == "utf8") {
        if (!label.isEmpty())
            sink.add("mime:charset-lie");
        return DecodeCharset(QByteArrayView(), bytes);
    }
    return DecodeCharset(label, bytes);
}

// Up to limit decoded bytes of a part; more is set when there were more.
QByteArray readDecoded(GMimeDataWrapper *content, qsizetype limit, bool &more)
{
    more = false;
    GMimeStream *raw = g_mime_data_wrapper_get_stream(content);
    if (!raw)
        return {};
    g_mime_stream_reset(raw);
    GMimeStream *filtered = g_mime_stream_filter_new(raw);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GMimeFilter *decoder = g_mime_filter_basic_new(encoding, FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
        g_object_unref(decoder);
    }
    QByteArray data;
    char chunk[kReadChunk];
    while (data.size() <= limit) {
        const ssize_t n = g_mime_stream_read(filtered, chunk, sizeof chunk);
        if (n <= 0)
            break;
        data.append(chunk, n);
    }
    g_object_unref(filtered);
    if (data.size() > limit) {
        more = true;
        data.truncate(limit);
    }
    return data;
}

QByteArray lowered(const char *s)
{
    return QByteArray(s ? s : "").toLower();
}

// Powers of four of the encoded size, from 1 KiB: enough to tell a logo from a
// document without decoding either.
QByteArray sizeClass(gint64 bytes)
{
    int k = 0;
    for (gint64 s = 1024; s < bytes && k < 12; s *= 4)
        ++k;
    return "mime:size:" + QByteArray::number(k);
}

void walkPart(GMimePart *part, const QByteArray &type, Sink &sink)
{
    const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT)
        sink.add("mime:enc:" + lowered(g_mime_content_encoding_to_string(encoding)));
    const QByteArray name = lowered(g_mime_part_get_filename(part));
    if (!name.isEmpty()) {
        const qsizetype dot = name.lastIndexOf('.');
        sink.add("mime:name:" + (dot >= 0 ? name.mid(dot + 1).left(kMaxWord) : "none"));
    }
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content) {
        sink.add("mime:empty");
        sink.end();
        return;
    }
    GMimeContentType *ct = g_mime_object_get_content_type(GMIME_OBJECT(part));
    bool more = false;
    // A named text that is neither plain nor HTML (a vCard, a log) is an
    // attachment like any other.
    const bool readable =
        type == "text/plain" || type == "text/html" || (type.startsWith("text/") && name.isEmpty());
    if (!readable) {
        const QByteArray head = readDecoded(content, kBinarySample, more);
        sink.add("bin:" + head.left(4).toHex());
        GMimeStream *raw = g_mime_data_wrapper_get_stream(content);
        sink.add(sizeClass(raw ? g_mime_stream_length(raw) : 0));
        sink.end();
        return;
    }
    const QByteArray bytes = readDecoded(content, kMaxTextBytes, more);
    if (more)
        sink.add("mime:long");
    const QString text = toUnicode(
        bytes, QByteArray(ct ? g_mime_content_type_get_parameter(ct, "charset") : ""), sink);
    QStringList hosts;
    if (type == "text/html") {
        const QString visible = HtmlToText(text, hosts);
        addWords(visible, {}, sink);
    } else {
        CollectUrlHosts(text, hosts);
        addWords(text, {}, sink);
    }
    sink.links += hosts;
    addHosts(hosts, sink);
}

void walk(GMimeObject *object, int depth, Sink &sink)
{
    if (!object || sink.full())
        return;
    if (depth > kMaxDepth) {
        sink.add("mime:deep");
        return;
    }
    GMimeContentType *ct = g_mime_object_get_content_type(object);
    const QByteArray type = ct ? lowered(g_mime_content_type_get_media_type(ct)) + '/' +
                                     lowered(g_mime_content_type_get_media_subtype(ct))
                               : QByteArray("text/plain");
    sink.add("mime:" + type.left(2 * kMaxWord));
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count && !sink.full(); ++i)
            walk(g_mime_multipart_get_part(multipart, i), depth + 1, sink);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            walk(g_mime_message_get_mime_part(inner), depth + 1, sink);
    } else if (GMIME_IS_PART(object)) {
        walkPart(GMIME_PART(object), type, sink);
    }
}

// The provider's sender checks, from the last of our own lines (a copy the
// sender wrote stands above it): "auth:spf=pass", "auth:dmarc=fail",
// "auth:p=reject"; "auth:none" when the provider checked nothing. First of
// the header's words, so a long header cannot crowd them out.
void addSenderChecks(GMimeHeaderList *headers, int count, Sink &sink)
{
    const char *last = nullptr;
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const char *name = g_mime_header_get_name(header);
        if (name && g_ascii_strcasecmp(name, kAuthMarkName) == 0)
            last = g_mime_header_get_raw_value(header);
    }
    if (!last)
        return;
    const SenderChecks c = SenderChecks::fromMarkText(QByteArrayView(last));
    const std::pair<const char *, const QByteArray &> results[] = {{"auth:spf=", c.spf},
                                                                   {"auth:dkim=", c.dkim},
                                                                   {"auth:dmarc=", c.dmarc},
                                                                   {"auth:p=", c.dmarcPolicy}};
    bool any = false;
    for (const auto &[prefix, value] : results) {
        if (!value.isEmpty()) {
            sink.add(prefix + value);
            any = true;
        }
    }
    if (!any)
        sink.add("auth:none");
    sink.end();
}

void addHeader(GMimeHeaderList *headers, Sink &sink)
{
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    addSenderChecks(headers, count, sink);
    for (int i = 0; i < count && !sink.full(); ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const QByteArray name = lowered(g_mime_header_get_name(header)).left(kMaxWord);
        if (name.isEmpty() || SpamHeaders::isOwnMark(name))
            continue;
        const char *raw = g_mime_header_get_raw_value(header);
        const QString value = DisplayHeaderText(raw ? QByteArrayView(raw) : QByteArrayView(), 1);
        QStringList hosts;
        CollectUrlHosts(value, hosts);
        addWords(value, name + ':', sink, kMaxFieldTokens);
        if (!hosts.isEmpty())
            addHosts(hosts, sink);
    }
    sink.headerDone();
}

void initGMime()
{
    static std::once_flag once;
    // GLib registers a type and builds its class when it is first used,
    // behind its own futex-based locks; doing it here for every class the
    // parser makes, under std::call_once, orders that before any thread's use
    // where every tool can see it. The classes live as long as the process.
    std::call_once(once, [] {
        g_mime_init();
        for (GType type :
             {g_mime_message_get_type(), g_mime_multipart_get_type(),
              g_mime_multipart_encrypted_get_type(), g_mime_multipart_signed_get_type(),
              g_mime_message_part_get_type(), g_mime_message_partial_get_type(),
              g_mime_part_get_type(), g_mime_text_part_get_type(),
              g_mime_application_pkcs7_mime_get_type(), g_mime_data_wrapper_get_type(),
              g_mime_stream_mem_get_type(), g_mime_stream_filter_get_type(),
              g_mime_filter_basic_get_type(), g_mime_parser_get_type()})
            g_type_class_ref(type);
    });
}

} // namespace

namespace Tokenizer {

namespace {
void parseInto(QByteArrayView message, Sink &sink)
{
    initGMime();
    // An mbox "From " line is no header field; GMime would take the whole
    // message for a body.
    if (message.startsWith("From ")) {
        const qsizetype nl = message.indexOf('\n');
        message = nl < 0 ? QByteArrayView() : message.sliced(nl + 1);
    }
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(message.data(), size_t(message.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    GMimeMessage *parsed = g_mime_parser_construct_message(parser, nullptr);
    if (parsed) {
        addHeader(g_mime_object_get_header_list(GMIME_OBJECT(parsed)), sink);
        GMimeObject *body = g_mime_message_get_mime_part(parsed);
        if (body)
            walk(body, 0, sink);
        else
            sink.add("mime:nobody");
        g_object_unref(parsed);
    } else {
        sink.headerDone();
        sink.add("mime:unparsed");
        addWords(toUnicode(message, {}, sink), {}, sink);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}
} // namespace

QList<QByteArray> tokens(QByteArrayView message)
{
    Sink sink;
    parseInto(message, sink);
    sink.end();
    if (!sink.out.isEmpty() && sink.out.constLast().isEmpty())
        sink.out.removeLast();
    return sink.out;
}

QByteArrayList linkHosts(QByteArrayView message)
{
    Sink sink;
    sink.linksOnly = true;
    parseInto(message, sink);
    QByteArrayList hosts;
    for (const QString &h : std::as_const(sink.links)) {
        const QByteArray host = h.toUtf8();
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    }
    return hosts;
}

std::vector<std::uint64_t> features(const QList<QByteArray> &tokens)
{
    std::vector<std::uint64_t> out;
    out.reserve(size_t(tokens.size()) * kOsbWindow);
    std::uint64_t window[kOsbWindow] = {};
    int inWindow = 0;
    for (const QByteArray &token : tokens) {
        if (token.isEmpty()) {
            inWindow = 0;
            continue;
        }
        const std::uint64_t h = FeatureHash::ofWord(token);
        out.push_back(h);
        for (int d = 1; d < kOsbWindow && d <= inWindow; ++d)
            out.push_back(FeatureHash::ofPair(window[(inWindow - d) % kOsbWindow], h, d));
        window[inWindow % kOsbWindow] = h;
        ++inWindow;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace Tokenizer
