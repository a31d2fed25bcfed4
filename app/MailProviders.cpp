// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailProviders.h"

#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// A provider's values as the files give them, later files winning.
struct Entry
{
    // Spelled as in the section that came first; later sections match it in any case.
    QString name;
    QHash<QByteArray, QByteArray> values; // lower-case keys
};

// The key is lowered because load() stores keys that way; a missing key gives an empty text. The
// size test keeps a lone quote from being taken for a pair.
QString text(const Entry &e, const char *key)
{
    QString v = QString::fromUtf8(e.values.value(QByteArray(key).toLower())).trimmed();
    // OAuth2.ini was read with QSettings once, which took quotes off a value.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    return v;
}

// Commas and spaces both separate, and runs of them count once: "a, b" gives a and b.
QStringList words(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char(','), QLatin1Char(' '));
    return v.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// No value means TLS. An unknown word returns false and leaves *out as it was.
bool parseSecurity(const QString &value, Security *out)
{
    if (value.isEmpty() || value.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        *out = Security::Tls;
    else if (value.compare(QLatin1String("STLS"), Qt::CaseInsensitive) == 0)
        *out = Security::Stls;
    else if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        *out = Security::Plain;
    else
        return false;
    return true;
}

// Keeps the order of the words, as the first is the preferred way. At an unknown word the ways
// before it are already in *out, so the list is of use only after true.
bool parseWays(const QString &value, QList<SignInWay> *out)
{
    for (const QString &w : words(value.toLower())) {
        if (w == QLatin1String("password"))
            out->append(SignInWay::Password);
        else if (w == QLatin1String("apppassword"))
            out->append(SignInWay::AppPassword);
        else if (w == QLatin1String("oauth2"))
            out->append(SignInWay::OAuth2);
        else
            return false;
    }
    return true;
}

// The provider an entry describes, or why it can't be used.
QString build(const Entry &e, MailProvider *p)
{
    // The fields are filled in before the checks, so *p is complete only when the returned reason
    // is empty.
    p->name = e.name;
    p->domains = words(text(e, "Domains").toLower());
    p->pop3Host = text(e, "Pop3Host");
    p->authServId = text(e, "AuthServId").toUtf8();
    p->appPasswordPage = QUrl(text(e, "AppPasswordPage"));
    p->clientPage = QUrl(text(e, "ClientPage"));
    p->oauth.name = e.name;
    p->oauth.authorizationUrl = QUrl(text(e, "AuthorizationUrl"));
    p->oauth.tokenUrl = QUrl(text(e, "TokenUrl"));
    p->oauth.scope = text(e, "Scope");
    p->oauth.clientId = text(e, "ClientId");
    p->oauth.clientSecret = text(e, "ClientSecret");
    if (!parseSecurity(text(e, "Security"), &p->security))
        return QStringLiteral("Security is not TLS, STLS or None");
    // A section that says nothing of its ways is an OAuth2 provider: OAuth2.ini
    // described only those before it could describe more.
    if (!e.values.contains("signin"))
        p->signIn = {SignInWay::OAuth2};
    else if (!parseWays(text(e, "SignIn"), &p->signIn))
        return QStringLiteral("SignIn names a way other than password, apppassword and oauth2");
    // The port matters only with a host. A provider that names a host but no port is refused,
    // because an empty text does not convert to a number.
    if (p->offersPop3()) {
        bool ok = false;
        p->pop3Port = text(e, "Pop3Port").toInt(&ok);
        if (!ok || p->pop3Port < 1 || p->pop3Port > 65535)
            return QStringLiteral("Pop3Port is not a port number");
    }
    for (const QUrl &page : {p->appPasswordPage, p->clientPage}) {
        if (!page.isEmpty() && page.scheme() != QLatin1String("https"))
            return QStringLiteral("a page address is not an https address");
    }
    return {};
}

} // namespace

namespace MailProviders {

QString shippedFile(const QString &executableDir)
{
    return QDir(executableDir)
        .absoluteFilePath(QStringLiteral("../share/quorvel/") + QLatin1String(kShippedFileName));
}

QStringList files(const QString &homeDirectory, const QString &executableDir)
{
    QStringList out;
    // Without an executable directory the user's file is the only one read.
    if (!executableDir.isEmpty())
        out.append(QDir::cleanPath(shippedFile(executableDir)));
    out.append(OAuthProviders::filePath(homeDirectory));
    return out;
}

QList<MailProvider> load(const QStringList &files, QStringList *problems)
{
    QList<Entry> entries;
    for (const QString &path : files) {
        // A file that does not exist is passed over without a problem line, unlike one that exists
        // but cannot be read.
        if (!QFileInfo::exists(path))
            continue;
        IniFile ini;
        if (!ini.load(path)) {
            if (problems)
                problems->append(path + QStringLiteral(": cannot be read"));
            continue;
        }
        for (const QByteArray &section : ini.sectionNames()) {
            const QString name = QString::fromUtf8(section).trimmed();
            // Section names are compared without regard to case, so [example mail] in a later file
            // adds to [Example Mail] and makes no second provider.
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) {
                return e.name.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (it == entries.end())
                it = entries.insert(entries.end(), Entry{name, {}});
            // insert() replaces the value of a key already there and leaves the others. Domains
            // from the first file and ClientId from the second end up in one entry.
            for (const auto &[key, value] : ini.sectionValues(section))
                it->values.insert(key.toLower(), value);
        }
    }
    // Providers are built only after all files are merged, so a value that can't be used may still
    // be replaced by a later file.
    QList<MailProvider> out;
    for (const Entry &e : std::as_const(entries)) {
        MailProvider p;
        const QString why = build(e, &p);
        if (why.isEmpty())
            out.append(p);
        else if (problems)
            problems->append(e.name + QStringLiteral(": ") + why);
    }
    return out;
}

QString domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    return address.mid(at + 1).trimmed().toLower();
}

const MailProvider *forAddress(const QList<MailProvider> &providers, const QString &address)
{
    const QString domain = domainOf(address);
    if (domain.isEmpty())
        return nullptr;
    // The whole domain must match: "mail.example.com" does not find a provider listing
    // "example.com". If two providers list a domain, the first wins. The pointer leads into the
    // caller's list and is valid only as long as that list is unchanged.
    for (const MailProvider &p : providers) {
        if (p.domains.contains(domain))
            return &p;
    }
    return nullptr;
}

bool saveClient(const QString &userFile, const QString &provider, const QString &clientId,
                const QString &clientSecret, QString *problem)
{
    // The file is loaded, changed and saved as a whole, so a failed load must end here. problem
    // must not be null, unlike the optional problems of load().
    IniFile ini;
    if (!ini.load(userFile)) {
        *problem = userFile + QStringLiteral(": cannot be read, so it is not written over");
        return false;
    }
    // The section as the user spelled it, if he has one.
    QByteArray section = provider.toUtf8();
    // Without this search, a name that differs only in case or outer spaces would be written as a
    // second section. If several match, the last one is used.
    for (const QByteArray &name : ini.sectionNames()) {
        if (QString::fromUtf8(name).trimmed().compare(provider, Qt::CaseInsensitive) == 0)
            section = name;
    }
    ini.writeString(section, "ClientId", clientId.trimmed().toUtf8());
    if (!clientSecret.isEmpty())
        ini.writeString(section, "ClientSecret", clientSecret.toUtf8());
    if (!ini.save(userFile)) {
        *problem = userFile + QStringLiteral(": cannot be written");
        return false;
    }
    return true;
}

} // namespace MailProviders
