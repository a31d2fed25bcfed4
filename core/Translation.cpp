// SPDX-License-Identifier: GPL-3.0-or-later
#include "Translation.h"

#include "Charset.h"
#include "KeptTexts.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace {

// Guards g_translation only. It is held just to copy or swap the pointer, never while a
// translation runs, so a slow translation does not block other threads and one that itself calls
// Tr does not deadlock.
std::mutex g_mutex;
std::shared_ptr<const Translation> g_translation;

// Hands out a shared copy, which keeps the translation alive for a caller still using it when
// SetTranslation replaces it on another thread. Null means no translation is installed.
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
    // Where char is signed, a byte above 0x7F would be sign-extended without the uchar step: 0xE9
    // would become 0xFFE9 instead of 0x00E9.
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
    // A digit 1 to 9 right after "%" decides at once, before any width is looked for: "%12" is
    // value 1 followed by a literal "2", and "%2d" is value 2 followed by "d". Only a width that
    // starts with 0 gets to the loop below.
    if (c >= u'1' && c <= u'9') {
        number = int(c - u'0');
        return 2;
    }
    // Takes at most three digits. For "%02d" i stops at the "d", three past the "%", and the
    // length returned is 4; "%0000d" still has a digit at that point and so is no placeholder.
    while (i < n && unit(text[i]) >= u'0' && unit(text[i]) <= u'9' && i - at <= 3)
        ++i;
    const char16_t kind = i < n ? unit(text[i]) : 0;
    if (kind == u'd' || kind == u's' || kind == u'u' || kind == u'i') {
        number = -1;
        return i + 1 - at;
    }
    return 0;
}

// One pass from left to right that appends to out and never rereads it, which is why a "%1" inside
// a value stays plain text. The same code serves QString and QByteArray through the two unit()
// overloads.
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
        // Must come before the placeholder test: "%%d" then gives "%d" and takes no value, since
        // the second "%" is skipped here.
        if (i + 1 < text.size() && unit(text[i + 1]) == u'%') {
            out += text[i];
            ++i;
            continue;
        }
        int number = 0;
        const qsizetype length = placeholderAt(text, i, number);
        const qsizetype index = number > 0 ? number - 1 : next;
        // Only the "%" is copied; the following passes copy the rest as ordinary characters, so
        // "%5" with two values comes out as "%5". next does not move.
        if (length == 0 || index >= values.size()) {
            out += text[i];
            continue;
        }
        // Numbered placeholders leave the turn alone: "%d %1 %d" with the values a and b gives "a
        // a b".
        if (number < 0)
            ++next;
        out += values[index];
        // One less than the length, because the loop's own ++i adds the last step.
        i += length - 1;
    }
    return out;
}

// The English the windows show for texts the program has always had, slips
// included. The slips stay the keys: language files written for them still
// match, and log lines, replies and files keep them byte for byte.
const QHash<QString, QString> &shownEnglish()
{
    // Built once, on the first call, with initialisation that C++ makes thread-safe. Afterwards it
    // is only read, so threads can share the reference without a lock.
    static const QHash<QString, QString> table = {
        {QStringLiteral("Awaiting on sever"), QStringLiteral("Awaiting on server")},
        {QStringLiteral("Hide on statup"), QStringLiteral("Hide on startup")},
        {QStringLiteral(" Received Date/Time diplay "),
         QStringLiteral(" Received date/time display ")},
        {QString::fromLatin1(kMessagesFiltered), QStringLiteral("Messages filtered:")},
        {QStringLiteral(" &Authentification metod "), QStringLiteral(" &Authentication method ")},
        {QStringLiteral("Authentification"), QStringLiteral("Authentication")},
        {QStringLiteral("Sequental"), QStringLiteral("Sequential")},
        {QStringLiteral("Do you really want close Quorvel?"),
         QStringLiteral("Do you really want to close Quorvel?")},
        {QStringLiteral("Do you realy want to delete account"),
         QStringLiteral("Do you really want to delete account")},
        {QStringLiteral("Passwords are not same"), QStringLiteral("The passwords do not match")},
        {QStringLiteral("Do you want break this connection?\n\nNote: you can only delete it from "
                        "queue\nwithout breaking. This will cause normal\nfinalisation of session "
                        "in parallel\nwith other sessions."),
         QStringLiteral("Do you want to break this connection?\n\nNote: you can also just delete "
                        "it from the queue\nwithout breaking it. The session then ends\nnormally, "
                        "in parallel\nwith other sessions.")},
        // The configuration dialog. The system's name servers on Linux are
        // those of /etc/resolv.conf, not Windows'.
        {QStringLiteral("Use &Windows DNS servers"), QStringLiteral("Use s&ystem DNS servers")},
        {QStringLiteral(" Wi&ndows DNS servers "), QStringLiteral(" System D&NS servers ")},
        {QStringLiteral("User, Windows"), QStringLiteral("User, system")},
        {QStringLiteral("Windows, User"), QStringLiteral("System, user")},
        {QStringLiteral("Confirmation on close program"),
         QStringLiteral("Confirm closing the program")},
        {QStringLiteral("Show folders icons"), QStringLiteral("Show folder icons")},
        {QStringLiteral("Notify on every checking mail"),
         QStringLiteral("Notify on every mail check")},
        {QStringLiteral("Notify plugins and run external program\r\non every checking mail, not "
                        "if mail present"),
         QStringLiteral("Notify plug-ins and run the external program\r\nafter every mail check, "
                        "not only when mail came")},
        {QStringLiteral("Messages with this strings in From header\r\nwill be always threat as "
                        "spam"),
         QStringLiteral("Messages with these strings in the From header\r\nare always treated "
                        "as spam")},
        {QStringLiteral("Messages with this addresses in From header\r\nwill not be checked on "
                        "RBL servers"),
         QStringLiteral("Messages with these addresses in the From header\r\nare not checked on "
                        "RBL servers")},
        {QStringLiteral("This is global RegExp library settings"),
         QStringLiteral("These are the global settings of the RegExp library")},
        {QStringLiteral("i (caseinsensitive)"), QStringLiteral("i (case-insensitive)")},
        {QStringLiteral("Some changes will be applied\nonly after restart application"),
         QStringLiteral("Some changes take effect\nonly after a restart")},
        {QStringLiteral("Logs will be saved in\nQuorvel directory"),
         QStringLiteral("Logs will be saved in\nthe Quorvel directory")},
    };
    return table;
}

} // namespace

// The whole text must match a key exactly, including spaces, "&" and line breaks; a key inside a
// longer text is not replaced.
QString ShownEnglish(const QString &text)
{
    const QHash<QString, QString> &table = shownEnglish();
    const auto it = table.constFind(text);
    return it == table.constEnd() ? text : *it;
}

// The order is that of the hash, so callers cannot rely on it.
QStringList ShownEnglishKeys()
{
    return shownEnglish().keys();
}

QString Tr(const char *area, const QString &text)
{
    const std::shared_ptr<const Translation> t = current();
    // The translation is given the text as passed in, not the corrected English, because the old
    // spelling is the key. A translation that returns its input unchanged counts as none:
    // "Sequental" then still shows as "Sequential".
    const QString out = t && *t ? (*t)(QString::fromLatin1(area), text) : text;
    // Not translated: the English as the windows show it.
    return out == text ? ShownEnglish(text) : out;
}

QByteArray TrBytes(const char *area, const QByteArray &text)
{
    const std::shared_ptr<const Translation> t = current();
    // Returns before any conversion, so the bytes do not make the trip through Unicode and back.
    // Unlike Tr, this function does not consult the ShownEnglish table on either path.
    if (!t || !*t)
        return text;
    return Charset::toWin1251((*t)(QString::fromLatin1(area), Charset::fromWin1251(text)));
}

void SetTranslation(Translation translation)
{
    // The new object is made before the lock is taken, which keeps the locked part to a pointer
    // move. An empty function becomes a null pointer, the same state as before any translation was
    // installed.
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
