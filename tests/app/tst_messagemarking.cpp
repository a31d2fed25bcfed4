// SPDX-License-Identifier: GPL-3.0-or-later
// Marking stored messages: the text a verdict gives (idempotent, the body
// untouched), and the Inbox rewrite's outcomes under the mailbox lock.
#include "AccountConfig.h"
#include "AccountStores.h"
#include "DurableFiles.h"
#include "InboxRewrite.h"
#include "MessInfoClass.h"
#include "MessageMarking.h"
#include "ServerInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Label = Classifier::Label;

class TestMessageMarking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markedText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("spam");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray body = "\r\nBody\r\nX-Spam-Mark: in the body stays\r\n.\r\n";
        QTest::newRow("spam, unmarked")
            << QByteArray("Subject: s\r\nX-Quorvel-Score: 12\r\n" + body) << true
            << QByteArray("Subject: s\r\nX-Spam-Mark: Marked as spam by the user\r\n"
                          "X-Quorvel-Score: 100\r\nX-Spam-Flag: YES\r\n"
                          "X-Spam-Status: Yes, score=100 required=90\r\n" +
                          body);
        QTest::newRow("spam, another stage's reason stays")
            << QByteArray("Subject: s\r\nX-Spam-Mark: 192.0.2.1 on zone\r\n" + body) << true
            << QByteArray("Subject: s\r\nX-Spam-Mark: 192.0.2.1 on zone\r\n"
                          "X-Quorvel-Score: 100\r\nX-Spam-Flag: YES\r\n"
                          "X-Spam-Status: Yes, score=100 required=90\r\n" +
                          body);
        QTest::newRow("not spam, folded marks out")
            << QByteArray("Subject: s\r\nx-spam-mark: a\r\n\tfolded\r\nX-Spam-Flag: YES\r\n"
                          "X-Spam-Mark: b\r\nTo: t\r\n" +
                          body)
            << false
            << QByteArray("Subject: s\r\nTo: t\r\nX-Quorvel-Score: 0\r\n"
                          "X-Spam-Status: No, score=0 required=90\r\n" +
                          body);
        QTest::newRow("header only, no line end")
            << QByteArray("Subject: s") << true
            << QByteArray("Subject: s\r\nX-Spam-Mark: Marked as spam by the user\r\n"
                          "X-Quorvel-Score: 100\r\nX-Spam-Flag: YES\r\n"
                          "X-Spam-Status: Yes, score=100 required=90\r\n");
    }

    void markedText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, spam);
        QFETCH(QByteArray, expected);
        const MarkingOptions options;
        const Label label = spam ? Label::Spam : Label::Ham;
        const QByteArray once = MarkedText(text, label, options);
        QCOMPARE(once, expected);
        // Marking again gives the same bytes: the file is not rewritten.
        QCOMPARE(MarkedText(once, label, options), once);
        // And the other way back and forth ends where the first mark did,
        // but for the reason another stage gave, which not spam took out.
        if (spam && !text.contains("X-Spam-Mark"))
            QCOMPARE(MarkedText(MarkedText(once, Label::Ham, options), label, options), once);
    }

    void rewriteOutcomes_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("outcome");
        QTest::newRow("free") << "free" << int(InboxRewrite::Rewritten);
        QTest::newRow("same text") << "same" << int(InboxRewrite::Unchanged);
        QTest::newRow("retrieved") << "fetched" << int(InboxRewrite::Fetched);
        QTest::newRow("held") << "locked" << int(InboxRewrite::Locked);
        QTest::newRow("gone") << "gone" << int(InboxRewrite::Gone);
        // The new file cannot be made beside the old one (a directory holds
        // its name; root is not stopped by permissions).
        QTest::newRow("write fails") << "unwritable" << int(InboxRewrite::Failed);
    }

    void rewriteOutcomes()
    {
        QFETCH(QString, state);
        QFETCH(int, outcome);
        QTemporaryDir tmp;
        AccountSettings settings;
        settings.Name = "home";
        settings.Directory = tmp.path();
        ServerInfo account(settings);
        BindAccountStores(account);
        const QByteArray text = "Subject: s\r\n\r\nbody\r\n.\r\n";
        QCOMPARE(account.Inbox->AddMessage(text), 0);
        QVERIFY(account.Inbox->Sync());
        QByteArray id = account.Inbox->GetUniqueId(0);
        if (state == u"fetched")
            account.FetchedIds.insert(id);
        if (state == u"locked")
            account.MailboxLocked = true;
        if (state == u"gone")
            id = "no-such-message";
        if (state == u"unwritable")
            QVERIFY(QDir().mkpath(account.Inbox->Folder() + u'/' + QString::fromLatin1(id) +
                                  QStringLiteral(".msg") +
                                  QLatin1String(DurableFiles::kTempSuffix)));
        const QByteArray changed = "Subject: s\r\nX-Quorvel-Score: 1\r\n\r\nbody\r\n.\r\n";
        const auto r = RewriteInboxMessage(account, id, [&](const QByteArray &stored) {
            return state == u"same" ? stored : changed;
        });
        QCOMPARE(int(r), outcome);
        // The lock is given back as it was found.
        QCOMPARE(account.MailboxLocked.load(), state == u"locked");
        QCOMPARE(account.Inbox->Count(), 1);
        QCOMPARE(account.Inbox->ReadMessage(0), r == InboxRewrite::Rewritten ? changed : text);
        // What a new reading of the folder finds (the list, the file) is the same.
        MessInfoClass reread;
        reread.SetFolder(account.Inbox->Folder());
        reread.LoadAndCheck();
        QCOMPARE(reread.Count(), 1);
        QCOMPARE(reread.GetUniqueId(0), account.Inbox->GetUniqueId(0));
        QCOMPARE(reread.ReadMessage(0), account.Inbox->ReadMessage(0));
    }
};

QTEST_GUILESS_MAIN(TestMessageMarking)
#include "tst_messagemarking.moc"
