// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthTokenStore.h"

#include "Translation.h"

#include "Logs.h"
#include "StoredFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <qt6keychain/keychain.h>

namespace {

// Keeps tokens by key, in the keyring while it works and else in one JSON file that maps each key
// to an object. read() and write() start a keyring job; when it fails, they call fallBack() and
// finish the same request in the file, and later requests go straight there. serialize() and
// parse() give both places the same form. In file mode done runs before the call returns, with the
// keyring from the job's finished signal.
const QString kService = QStringLiteral("Quorvel OAuth2");
// A token file larger than this is not ours.
constexpr qint64 kMaxFile = 1024 * 1024;

} // namespace

OAuthTokenStore::OAuthTokenStore(QString fallbackFile, Logs &logs, bool useKeyring)
    : m_file(std::move(fallbackFile)), m_logs(logs), m_useKeyring(useKeyring)
{
}

// An expiry that isn't valid is left out, and parse() turns its absence back into a token without
// a known end. Latin-1 maps each byte to one character, so the tokens come back byte for byte.
QByteArray OAuthTokenStore::serialize(const OAuthTokens &t)
{
    QJsonObject o;
    o.insert(QStringLiteral("access_token"), QString::fromLatin1(t.accessToken));
    o.insert(QStringLiteral("refresh_token"), QString::fromLatin1(t.refreshToken));
    if (t.expiresAt.isValid())
        o.insert(QStringLiteral("expires_at"), t.expiresAt.toSecsSinceEpoch());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One of the two tokens is enough: with a refresh token alone a new access token can still be had.
// An object with neither counts as nothing stored, as do bytes that aren't a JSON object.
std::optional<OAuthTokens> OAuthTokenStore::parse(const QByteArray &bytes)
{
    const QJsonDocument d = QJsonDocument::fromJson(bytes);
    if (!d.isObject())
        return std::nullopt;
    const QJsonObject o = d.object();
    OAuthTokens t;
    t.accessToken = o.value(QStringLiteral("access_token")).toString().toLatin1();
    t.refreshToken = o.value(QStringLiteral("refresh_token")).toString().toLatin1();
    // Read as a double, which holds whole numbers exactly up to 2^53, so no second is lost.
    if (o.contains(QStringLiteral("expires_at")))
        t.expiresAt =
            QDateTime::fromSecsSinceEpoch(qint64(o.value(QStringLiteral("expires_at")).toDouble()));
    if (t.accessToken.isEmpty() && t.refreshToken.isEmpty())
        return std::nullopt;
    return t;
}

// A one-way switch: the first failure turns the keyring off and writes the log line. Jobs already
// under way that fail later find it off and add no second line.
void OAuthTokenStore::fallBack(const QString &why)
{
    if (!m_useKeyring)
        return;
    m_useKeyring = false;
    m_logs.write(LogKind::Connector,
                 FillPlaceholders(TrDataModule("No keyring answers (%1): OAuth2 tokens "
                                               "are kept in the owner-only file %2"),
                                  {why.toUtf8(), QFile::encodeName(m_file)}));
}

void OAuthTokenStore::read(
    const QString &key,
    std::function<void(const std::optional<OAuthTokens> &, const QString &)> done)
{
    if (!m_useKeyring) {
        QString problem;
        const auto t = readFile(key, &problem);
        done(t, problem);
        return;
    }
    // QtKeychain jobs delete themselves after finished by default, so the pointer isn't kept. The
    // callback holds a plain this: the store must still exist when the job ends.
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [this, key, done](QKeychain::Job *j) {
        auto *r = static_cast<QKeychain::ReadPasswordJob *>(j);
        if (r->error() == QKeychain::NoError) {
            done(parse(r->binaryData()), {});
        } else if (r->error() == QKeychain::EntryNotFound) {
            // A missing entry is an ordinary answer, so the keyring stays in use. The empty
            // problem tells the caller that nothing is stored, not that reading failed.
            done(std::nullopt, {});
        } else {
            fallBack(r->errorString());
            QString problem;
            const auto t = readFile(key, &problem);
            done(t, problem);
        }
    });
    job->start();
}

void OAuthTokenStore::write(const QString &key, const OAuthTokens &tokens,
                            std::function<void(bool, const QString &)> done)
{
    if (!m_useKeyring) {
        QString problem;
        const bool ok = writeFile(key, tokens, &problem);
        done(ok, problem);
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setBinaryData(serialize(tokens));
    // The tokens are copied into the callback, because a failed job has to write the same ones to
    // the file.
    QObject::connect(job, &QKeychain::Job::finished, [this, key, tokens, done](QKeychain::Job *j) {
        if (j->error() == QKeychain::NoError) {
            done(true, {});
            return;
        }
        fallBack(j->errorString());
        QString problem;
        const bool ok = writeFile(key, tokens, &problem);
        done(ok, problem);
    });
    job->start();
}

void OAuthTokenStore::remove(const QString &key, std::function<void(bool)> done)
{
    // Tokens written to the file before a keyring answered may be there too.
    const bool fromFile = removeFromFile(key);
    if (!m_useKeyring) {
        done(fromFile);
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job *j) {
        // A missing entry counts as done, since nothing is left under the key. Unlike in read()
        // and write(), a failure here doesn't move the store to its file.
        done(j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound);
    });
    job->start();
}

// True means that the file holds nothing under key. When the file or the key is missing that is so
// already, and nothing is written.
bool OAuthTokenStore::removeFromFile(const QString &key) const
{
    const StoredFiles::Loaded f = StoredFiles::load(m_file, StoredFiles::SizeLimit{kMaxFile});
    if (f.status == StoredFiles::LoadStatus::Missing)
        return true;
    const QJsonDocument d = QJsonDocument::fromJson(f.bytes);
    // A file we can't read is left as it is.
    if (!f.ok() || !d.isObject())
        return false;
    QJsonObject all = d.object();
    if (!all.contains(key))
        return true;
    all.remove(key);
    StoredFiles::WriteOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.reporting = StoredFiles::Reporting::ByCaller;
    return StoredFiles::replace(m_file, QJsonDocument(all).toJson(QJsonDocument::Indented), options)
        .ok();
}

// *problem is set only when the file is there but can't be read or isn't a JSON object. A missing
// file or key leaves it as it was, which the callers pass on as nothing stored.
std::optional<OAuthTokens> OAuthTokenStore::readFile(const QString &key, QString *problem) const
{
    // A regular file only, never with a wait: a FIFO in its place would block.
    const StoredFiles::Loaded f = StoredFiles::load(m_file, StoredFiles::SizeLimit{kMaxFile});
    if (f.status == StoredFiles::LoadStatus::Missing)
        return std::nullopt;
    if (!f.ok()) {
        *problem = QStringLiteral("cannot read ") + m_file;
        return std::nullopt;
    }
    const QJsonDocument d = QJsonDocument::fromJson(f.bytes);
    if (!d.isObject()) {
        *problem = m_file + QStringLiteral(" is damaged");
        return std::nullopt;
    }
    const QJsonValue v = d.object().value(key);
    if (!v.isObject())
        return std::nullopt;
    // Turned back into bytes so that parse() applies the same rules as to a keyring entry.
    return parse(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// Reads the whole file, sets one key and replaces the file, so other accounts keep their tokens:
// with a and b stored, writing b leaves a as it was. A missing file starts as an empty object.
bool OAuthTokenStore::writeFile(const QString &key, const OAuthTokens &tokens,
                                QString *problem) const
{
    QJsonObject all;
    const StoredFiles::Loaded existing =
        StoredFiles::load(m_file, StoredFiles::SizeLimit{kMaxFile});
    if (existing.status != StoredFiles::LoadStatus::Missing) {
        // A file we can't read is not written over: its other tokens would be lost.
        if (!existing.ok()) {
            *problem = QStringLiteral("cannot read ") + m_file;
            return false;
        }
        const QJsonDocument d = QJsonDocument::fromJson(existing.bytes);
        if (!d.isObject()) {
            *problem = m_file + QStringLiteral(" is damaged; not written over");
            return false;
        }
        all = d.object();
    }
    // Parsed again so that the tokens go in as a nested object; as a quoted string they would be
    // passed over by readFile(), which takes only objects.
    all.insert(key, QJsonDocument::fromJson(serialize(tokens)).object());
    // Owner-only before a byte of it is written; the caller tells of a failure.
    StoredFiles::WriteOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.reporting = StoredFiles::Reporting::ByCaller;
    const QByteArray bytes = QJsonDocument(all).toJson(QJsonDocument::Indented);
    if (!StoredFiles::replace(m_file, bytes, options).ok()) {
        *problem = QStringLiteral("cannot write ") + m_file;
        return false;
    }
    return true;
}
