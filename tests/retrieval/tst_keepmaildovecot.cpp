// SPDX-License-Identifier: GPL-3.0-or-later
// Against Dovecot: mail kept on the server always or for days (the sessions'
// clock moved on by the test), a connection dropped between downloading and
// QUIT, and a refused password under a 2-second period (the scheduler driven
// over a minute of moved-on clock, the sessions real).
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RetrievalRig.h"
#include "Scheduler.h"
#include "TransferForm.h"

#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

const QList<QByteArray> kMessages = {
    "From: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n",
    "From: b@example.org\r\nSubject: two\r\n\r\n.second\r\n",
    "From: c@example.org\r\nSubject: three\r\n\r\nthird\r\n",
};

const QDateTime kStart(QDate(2026, 12, 1), QTime(9, 0, 0));

int countLines(const Logs &logs, const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &r : logs.records(LogKind::Connector))
        n += r.contains(text) ? 1 : 0;
    return n;
}

} // namespace

class TestKeepMailDovecot : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

    std::unique_ptr<DovecotFixture> m_dovecot;
    QDateTime m_now;

    bool startDovecot()
    {
        m_dovecot = std::make_unique<DovecotFixture>();
        m_dovecot->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        if (!m_dovecot->start(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        for (const QByteArray &m : kMessages) {
            if (!m_dovecot->deliver(QStringLiteral("alice"), m))
                return false;
        }
        return true;
    }
    int onServer() const { return m_dovecot->messageCount(QStringLiteral("alice")); }
    int addAccount(RetrievalRig &rig, int mode, int days, const QString &directory = {})
    {
        rig.connector.setClock([this] { return m_now; });
        const int acc = rig.addAccount("alice", "secret", m_dovecot->port());
        AccountSettings s = rig.accounts.At(acc).Settings;
        s.MessOnServer = mode;
        s.LeaveDays = days;
        if (!directory.isEmpty())
            s.Directory = directory;
        rig.accounts.UpdateAccount(acc, s);
        if (!directory.isEmpty()) {
            // Bound to the old account's boxes: a restart over its folder.
            rig.accounts.RemoveAll();
            return rig.accounts.AddAccount(s);
        }
        return acc;
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalConnectorParts>();
        m_now = kStart;
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        QVERIFY(startDovecot());
    }
    void cleanup() { m_dovecot.reset(); }

    // "Leave for 2 days": kept over ten checks and a restart, none downloaded
    // twice, and gone at the first check after two days.
    void leaveForTwoDays()
    {
        QString directory;
        QString firstRig;
        {
            RetrievalRig rig{m_parts->shared()};
            const int acc = addAccount(rig, 2, 2);
            directory = rig.accounts.At(acc).Settings.Directory;
            for (int i = 0; i < 5; ++i) {
                m_now = kStart.addSecs(i * 3600);
                QVERIFY(rig.check(acc));
                QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
            }
            QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
            QCOMPARE(onServer(), 3);
            // The program ends; its account folder stays.
            firstRig = rig.dir.path();
            rig.dir.setAutoRemove(false);
        }
        RetrievalRig rig{m_parts->shared()};
        const int acc = addAccount(rig, 2, 2, directory);
        for (int i = 5; i < 10; ++i) {
            m_now = kStart.addSecs(5 * 3600 + (i - 5) * 8 * 3600); // up to 37 hours
            QVERIFY(rig.check(acc));
        }
        QCOMPARE(onServer(), 3);
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(filed[i], transferForm(kMessages[i]));
        m_now = kStart.addDays(2).addSecs(60);
        QVERIFY(rig.check(acc));
        QCOMPARE(onServer(), 0);
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
        QDir(firstRig).removeRecursively();
    }

    void leaveAlways()
    {
        RetrievalRig rig{m_parts->shared()};
        const int acc = addAccount(rig, 1, 0);
        for (int i = 0; i < 4; ++i) {
            m_now = kStart.addDays(i * 100);
            QVERIFY(rig.check(acc));
        }
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
        QCOMPARE(onServer(), 3);
        QVERIFY(rig.box(acc, MailBox::Server).isEmpty());
    }

    // The connection dropped after the first download, before QUIT: the next
    // check takes only the other two, and all three stay on the server.
    void droppedBetweenDownloadAndQuit()
    {
        RetrievalRig rig{m_parts->shared()};
        const int acc = addAccount(rig, 1, 0);
        // Dropped once the first message is filed, at the next turn of the
        // event loop (not inside the session's own call).
        bool dropped = false;
        QObject::connect(
            &rig.connector, &Connector::boxChanged, &rig.connector,
            [&](AccountId, MailBox box) {
                if (box != MailBox::Processing || dropped)
                    return;
                dropped = true;
                rig.connector.releaseAccount(rig.accounts.At(acc));
                rig.accounts.At(acc).MailboxLocked = false;
            },
            Qt::QueuedConnection);
        QVERIFY(rig.connector.StartCheck(rig.accounts.idOf(acc)));
        QTRY_VERIFY_WITH_TIMEOUT(dropped, 20000);
        QCOMPARE(countLines(m_parts->logs, "Quit accepted"), 0);
        const int first = rig.box(acc, MailBox::Processing).size();
        QVERIFY(first >= 1 && first < 3);
        QObject::disconnect(&rig.connector, &Connector::boxChanged, nullptr, nullptr);
        QVERIFY(rig.check(acc));
        QVERIFY(rig.check(acc));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
        QCOMPARE(onServer(), 3);
    }

    // A wrong password with a 2-second period: over a minute the schedule
    // logs in once (at most three are allowed), then not again until the
    // password changes.
    void refusedPasswordIsNotRetried()
    {
        ProcessState &state = m_parts->state;
        state.StartupDone = true;
        state.Online = true;
        RetrievalRig rig{m_parts->shared()};
        rig.connector.setClock([this] { return m_now; });
        const int acc = rig.addAccount("alice", "wrong", m_dovecot->port());
        AccountSettings s = rig.accounts.At(acc).Settings;
        s.Period = true;
        s.Interval = QTime(0, 0, 2);
        rig.accounts.UpdateAccount(acc, s);
        rig.accounts.At(acc).LastCheck = kStart;
        Scheduler scheduler(rig.accounts, rig.queue, rig.connector, m_parts->shared());
        const auto runMinute = [&](const QDateTime &from) {
            for (int i = 1; i <= 30; ++i) {
                m_now = from.addSecs(2 * i);
                scheduler.tick(m_now);
                ConnectorSession *session = rig.connector.session(rig.accounts.idOf(acc));
                QTRY_VERIFY_WITH_TIMEOUT(!session || !session->isOpen(), 20000);
            }
        };
        runMinute(kStart);
        QCOMPARE(countLines(m_parts->logs, "PASS ***"), 1);
        QCOMPARE(countLines(m_parts->logs, "Login refused: automatic checks wait"), 1);
        QVERIFY(rig.accounts.At(acc).Wait.needsAttention());
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 0);

        s.Password = "secret";
        rig.accounts.UpdateAccount(acc, s);
        m_parts->logs.clearAll(); // the log keeps a few hundred lines
        runMinute(m_now);
        QVERIFY(!rig.accounts.At(acc).Wait.needsAttention());
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
        QVERIFY(countLines(m_parts->logs, "PASS ***") >= 1);
        QCOMPARE(countLines(m_parts->logs, "Login refused"), 0);
        state.StartupDone = false;
    }
};

QTEST_GUILESS_MAIN(TestKeepMailDovecot)
#include "tst_keepmaildovecot.moc"
