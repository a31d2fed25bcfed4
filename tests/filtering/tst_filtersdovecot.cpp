// SPDX-License-Identifier: GPL-3.0-or-later
// Filters in real sessions against Dovecot: one filter deletes a message on the
// server, another leaves one there (a Server box entry, counted as filtered
// once however many sessions see it), the rest are downloaded.
#include "ConnectorParts.h"
#include "DovecotFixture.h"
#include "FilterEvaluation.h"
#include "FilterLists.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "RetrievalRig.h"
#include "RuntimeConnectorStages.h"

#include <QTest>
#include <algorithm>

namespace {

const QByteArray kDelete = "Received: from a\r\nFrom: a@example.org\r\nSubject: cheap pills\r\n\r\n"
                           "buy\r\n";
const QByteArray kLeave = "Received: from b\r\nFrom: b@example.org\r\nSubject: big report\r\n\r\n"
                          "later\r\n";
// The subject "hello" is also what the filter for the other account looks for, so this message
// shows that filters are limited by account.
const QByteArray kMail1 = "Received: from c\r\nFrom: c@example.org\r\nSubject: hello\r\n\r\nhi\r\n";
const QByteArray kMail2 = "Received: from d\r\nFrom: d@example.org\r\nSubject: lunch\r\n\r\nok\r\n";

// Builds the smallest filter there is: one set holding one string, looked for in the Subject.
// SetCount and StringCount[0] have to agree with the entries filled in Sets.
void addFilter(FiltersClass &list, const QByteArray &name, int action, const QByteArray &subject)
{
    FilterInfo &f = list.filter(list.add(name));
    f.Action = action;
    f.SetCount = 1;
    f.StringCount[0] = 1;
    f.Sets[0][0] = {subject, int(HeaderArea::Subject), true};
}

// Compares only the end of each record, so whatever the log puts before the text does not matter.
bool logHas(const Logs &logs, const QByteArray &ending)
{
    const QList<QByteArray> log = logs.records(LogKind::Connector);
    return std::any_of(log.begin(), log.end(),
                       [&](const QByteArray &r) { return r.endsWith(ending); });
}

} // namespace

// The one test runs three sessions of the same account against a live server and compares three
// views after each: the mail still on the server, the rig's local boxes and the filtered count.
// Filters are built in a plain list, turned into an evaluator and handed to the connector's stages
// before the first check, since the first session is the one that sees all four messages.
class TestFiltersDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deleteLeaveAndDownload()
    {
        // Without Dovecot the test is reported as skipped, not failed.
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        // Delivery order matters: the downloaded box is later expected to hold "hello" first and
        // "lunch" second.
        for (const QByteArray &m : {kMail1, kDelete, kLeave, kMail2})
            QVERIFY(dovecot.deliver(QStringLiteral("alice"), m));

        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        const int acc = rig.addAccount("alice", "secret", dovecot.port());
        FiltersClass filters;
        addFilter(filters, "other account", FilterInfo::DeleteFromServer, "hello");
        // Index 0 is the filter just added. It names an account other than alice-account, so it
        // must not delete the "hello" mail although its string matches.
        filters.filter(0).Accounts = "bob-account";
        addFilter(filters, "pills", FilterInfo::DeleteFromServer, "pills");
        addFilter(filters, "reports", FilterInfo::LeaveOnServer, "report");
        // The filters' lines, as the runtime hands them to the Connector log.
        Logs logs;
        FilterEnvironment env;
        // The callback keeps a reference to logs, so logs must be alive whenever a session runs.
        env.log = [&logs](const QByteArray &prefix, const QByteArray &line) {
            logs.write(LogKind::Connector, prefix, line);
        };
        auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
        stages->setFilters(MakeFilterEvaluator(filters, rig.accounts, env));
        rig.connector.setStages(stages);

        // Session 1 meets four messages: one is deleted, two are downloaded and one stays.
        // Sessions 2 and 3 meet only the one that stayed, so the filtered count must remain 2 (one
        // deleted, one left) and the Server box must not gain a second entry.
        for (int session = 1; session <= 3; ++session) {
            QVERIFY(rig.check(acc));
            QCOMPARE(dovecot.messageCount(QStringLiteral("alice")), 1); // the one left there
            const QList<QByteArray> server = rig.box(acc, MailBox::Server);
            QCOMPARE(server.size(), 1);
            // The entry opens with an added line giving the size of the whole message, headers and
            // body: 69 bytes for kLeave.
            QVERIFY2(server[0].startsWith("X-Quorvel-Size: " + QByteArray::number(kLeave.size()) +
                                          "\r\n"),
                     server[0].constData());
            QVERIFY(server[0].contains("Subject: big report\r\n"));
            QCOMPARE(parts.settings.Stats.MessagesFiltered.load(), 2);
        }
        // Still two after three sessions, so nothing was downloaded twice.
        const QList<QByteArray> downloaded = rig.box(acc, MailBox::Processing);
        QCOMPARE(downloaded.size(), 2);
        QVERIFY(downloaded[0].contains("Subject: hello"));
        QVERIFY(downloaded[1].contains("Subject: lunch"));
        QVERIFY(logHas(logs,
                       "<alice-account>: filter \"pills\": set 0: string \"pills\" present in "
                       "Subject"));
        QVERIFY(logHas(logs, "<alice-account>: filter \"pills\": accepted"));
        QVERIFY(logHas(logs, "<alice-account>: filter \"reports\": accepted"));
        QVERIFY(!logHas(logs, "filter \"other account\": accepted"));
    }
};

QTEST_GUILESS_MAIN(TestFiltersDovecot)
#include "tst_filtersdovecot.moc"
