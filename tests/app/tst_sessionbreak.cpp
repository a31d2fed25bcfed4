// SPDX-License-Identifier: GPL-3.0-or-later
// Breaking a session at the user's command: the connector says what it takes,
// app/ asks how after the login and the connector only breaks.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "RecordingPrompt.h"
#include "RetrievalRig.h"
#include "ScriptedPop3Server.h"
#include "SessionBreak.h"

#include <QTest>

// Answers Yes; at the first question it deletes an account, as anything
// running while a question is open might.
class DeletingPrompt : public RecordingPrompt
{
public:
    DeletingPrompt(ExternalServersClass &accounts, int doomed)
        : m_accounts(accounts), m_doomed(doomed)
    {
        answer = PromptAnswer::Yes;
    }
    PromptAnswer ask(const PromptRequest &request) override
    {
        if (requests.isEmpty())
            m_accounts.RemoveAccount(m_doomed);
        return RecordingPrompt::ask(request);
    }

private:
    ExternalServersClass &m_accounts;
    int m_doomed;
};

class TestSessionBreak : public QObject
{
    Q_OBJECT

    // A session of a fresh account that has sent its password (loggedIn) or
    // waits for the greeting, with the server silent from then on.
    static bool startSilent(RetrievalRig &rig, ScriptedPop3Server &server, bool loggedIn)
    {
        if (loggedIn) {
            server.expect("USER", "+OK\r\n");
            server.expect("PASS", "");
        } else {
            server.setGreeting("");
        }
        if (!server.listen())
            return false;
        const int a = rig.addAccount("user", "secret", server.port());
        rig.queue.Enqueue(rig.accounts.idOf(a));
        if (!rig.connector.StartCheck(rig.accounts.idOf(a)))
            return false;
        const ConnectorSession *s = rig.connector.session(rig.accounts.idOf(a));
        return QTest::qWaitFor([&] {
            return rig.queue.IsActive(rig.accounts.idOf(a)) &&
                   (loggedIn ? s->loginSent() : server.connectionCount() == 1);
        });
    }

private Q_SLOTS:
    void afterLoginTheUserChooses_data()
    {
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<bool>("broken");
        QTest::newRow("Yes: now") << PromptAnswer::Yes << true;
        QTest::newRow("No: by logging out") << PromptAnswer::No << true;
        QTest::newRow("Cancel: left alone") << PromptAnswer::Cancel << false;
    }
    void afterLoginTheUserChooses()
    {
        QFETCH(PromptAnswer, answer);
        QFETCH(bool, broken);
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        ScriptedPop3Server server;
        QVERIFY(startSilent(rig, server, true));
        QCOMPARE(rig.connector.breakNeeds(rig.accounts.idOf(0)), Connector::BreakNeeds::Choice);
        RecordingPrompt prompt;
        prompt.answer = answer;
        BreakSessionAsking(rig.connector, rig.accounts.idOf(0));
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption,
                 QStringLiteral("Break session: ") +
                     QString::fromLatin1(rig.accounts.At(0).Settings.Name));
        QCOMPARE(prompt.requests[0].buttons, PromptButtons::YesNoCancel);
        QCOMPARE(prompt.requests[0].safeDefault, PromptAnswer::Cancel);
        QCOMPARE(rig.connector.breakRequested(rig.accounts.idOf(0)), broken);
    }

    void beforeLoginNobodyIsAsked()
    {
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        ScriptedPop3Server server;
        QVERIFY(startSilent(rig, server, false));
        QCOMPARE(rig.connector.breakNeeds(rig.accounts.idOf(0)), Connector::BreakNeeds::Drop);
        RecordingPrompt prompt;
        BreakSessionAsking(rig.connector, rig.accounts.idOf(0));
        QVERIFY(prompt.requests.isEmpty());
        QVERIFY(rig.connector.breakRequested(rig.accounts.idOf(0)));
    }

    // The accounts change while the user is asked (the second is deleted):
    // the session broken is still that of the account asked about, and
    // "break all" still asks for every session, not for what took the places.
    void accountsChangingWhileAsked_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("one") << false;
        QTest::newRow("all") << true;
    }
    void accountsChangingWhileAsked()
    {
        QFETCH(bool, all);
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        rig.addAccount("one", "secret", 9);
        rig.addAccount("two", "secret", 9);
        ScriptedPop3Server thirdServer, fourthServer;
        QVERIFY(startSilent(rig, thirdServer, true));
        QVERIFY(startSilent(rig, fourthServer, true));
        const ConnectorSession *third = rig.connector.session(rig.accounts.idOf(2));
        const ConnectorSession *fourth = rig.connector.session(rig.accounts.idOf(3));
        QVERIFY(third && fourth);
        DeletingPrompt prompt(rig.accounts, 1);
        if (all)
            BreakAllSessionsAsking(rig.connector);
        else
            BreakSessionAsking(rig.connector, rig.accounts.idOf(2));
        QCOMPARE(rig.accounts.Count(), 3);
        QCOMPARE(prompt.requests.size(), all ? 2 : 1);
        QVERIFY(third->breakRequested());
        QCOMPARE(fourth->breakRequested(), all);
    }

    void nothingToBreak()
    {
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        rig.addAccount("user", "secret", 9);
        QCOMPARE(rig.connector.breakNeeds(rig.accounts.idOf(0)), Connector::BreakNeeds::Nothing);
        RecordingPrompt prompt;
        BreakAllSessionsAsking(rig.connector);
        QVERIFY(prompt.requests.isEmpty());
        QVERIFY(!rig.connector.breakRequested(rig.accounts.idOf(0)));
    }
};

QTEST_GUILESS_MAIN(TestSessionBreak)
#include "tst_sessionbreak.moc"
