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
        rig.queue.Enqueue(a);
        if (!rig.connector.StartCheck(a))
            return false;
        const ConnectorSession *s = rig.connector.session(a);
        return QTest::qWaitFor([&] {
            return rig.queue.IsActive(a) &&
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
        QCOMPARE(rig.connector.breakNeeds(0), Connector::BreakNeeds::Choice);
        RecordingPrompt prompt;
        prompt.answer = answer;
        BreakSessionAsking(rig.connector, 0);
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption,
                 QStringLiteral("Break session: ") +
                     QString::fromLatin1(rig.accounts.At(0).Settings.Name));
        QCOMPARE(prompt.requests[0].buttons, PromptButtons::YesNoCancel);
        QCOMPARE(prompt.requests[0].safeDefault, PromptAnswer::Cancel);
        QCOMPARE(rig.connector.breakRequested(0), broken);
    }

    void beforeLoginNobodyIsAsked()
    {
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        ScriptedPop3Server server;
        QVERIFY(startSilent(rig, server, false));
        QCOMPARE(rig.connector.breakNeeds(0), Connector::BreakNeeds::Drop);
        RecordingPrompt prompt;
        BreakSessionAsking(rig.connector, 0);
        QVERIFY(prompt.requests.isEmpty());
        QVERIFY(rig.connector.breakRequested(0));
    }

    void nothingToBreak()
    {
        LocalConnectorParts parts;
        RetrievalRig rig{parts.shared()};
        rig.addAccount("user", "secret", 9);
        QCOMPARE(rig.connector.breakNeeds(0), Connector::BreakNeeds::Nothing);
        RecordingPrompt prompt;
        BreakAllSessionsAsking(rig.connector);
        QVERIFY(prompt.requests.isEmpty());
        QVERIFY(!rig.connector.breakRequested(0));
    }
};

QTEST_GUILESS_MAIN(TestSessionBreak)
#include "tst_sessionbreak.moc"
