// SPDX-License-Identifier: GPL-3.0-or-later
// The learning filter in the windows: "Mark as spam" and "Mark as not spam"
// in the menu, the grid's menu and the toolbar; what marking trains and
// undoes; the Inbox message rewritten only while no client holds it; the
// Score column; the Configuration dialog's "Learning" page.
#include "Classifier.h"
#include "ConfigurationBinding.h"
#include "Engine.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "MainWindowRig.h"
#include "ServerInfo.h"
#include "TFormConfig.h"
#include "TFormMain.h"
#include "TVSortGrid.h"
#include "WindowTestHelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

QByteArray message(const QByteArray &subject, const QByteArray &extra = {})
{
    return "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + subject + "\r\n" +
           extra + "X-Quorvel-Time: 14.12.2026 12:15:00\r\n\r\nCheap watches, cheap pills, " +
           subject + " offer for " + subject + ".\r\n.\r\n";
}

ServerInfo &account0(MainWindowRig &rig)
{
    return rig.engine().accounts().At(0);
}

MessInfoClass &box(MainWindowRig &rig, MailBox b)
{
    return *AccountBox(account0(rig), b);
}

// Shows the box of account 0 and selects the grid's rows of these message
// numbers (none: the selection is cleared).
void select(TFormMain &w, ViewPart part, const QList<int> &numbers)
{
    w.showPosition({0, part});
    w.gridView()->clearSelection();
    for (int n : numbers) {
        const int row = w.grid()->cells().DisplayRow(n);
        w.gridView()->selectionModel()->select(
            w.grid()->index(row - 1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Logs in to the local server as the account, retrieves message 1 and ends
// without QUIT (so nothing is deleted), or deletes it and quits. The server
// runs on this thread: the event loop turns while waiting.
bool retrieveFirst(quint16 port, bool deleteIt = false)
{
    QTcpSocket s;
    QByteArray seen;
    QObject::connect(&s, &QTcpSocket::readyRead, &s, [&] { seen += s.readAll(); });
    s.connectToHost(QHostAddress::LocalHost, port);
    const auto await = [&](QByteArrayView what) {
        return QTest::qWaitFor([&] { return seen.contains(what); }, 5000);
    };
    bool ok = await("\r\n");
    if (ok) {
        s.write("USER me@127.0.0.1\r\nPASS secret\r\n");
        ok = await("Mailbox open");
    }
    if (ok) {
        s.write("RETR 1\r\n");
        ok = await("\r\n.\r\n");
    }
    if (ok && deleteIt) {
        s.write("DELE 1\r\nQUIT\r\n");
        ok = await("Sayonara");
    }
    if (!ok)
        qWarning() << "local server said" << seen;
    s.disconnectFromHost();
    return ok;
}

} // namespace

class TestLearningUi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both commands sit in the Mail menu, the grid's menu and the toolbar,
    // with keys no other command has, enabled only with messages selected
    // in a box that holds whole messages.
    void commandsAndEnabling()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addMessage(0, MailBox::Inbox, message("one"));
        rig.addMessage(0, MailBox::Server, message("header"));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        auto *gridMenu = w.findChild<QMenu *>(u"PopupMenuMainGrid"_s);
        QVERIFY(gridMenu);
        // No other action of the window (nor the other mark) has their keys.
        QAction *spamCommand = w.command(MainCommand::MarkSpam);
        QAction *hamCommand = w.command(MainCommand::MarkHam);
        for (QAction *a : w.findChildren<QAction *>()) {
            for (const QKeySequence &k : a->shortcuts()) {
                if (a != spamCommand)
                    QVERIFY2(!spamCommand->shortcuts().contains(k), qPrintable(a->objectName()));
                if (a != hamCommand)
                    QVERIFY2(!hamCommand->shortcuts().contains(k), qPrintable(a->objectName()));
            }
        }
        for (MainCommand c : {MainCommand::MarkSpam, MainCommand::MarkHam}) {
            QAction *a = w.command(c);
            QVERIFY(a->isVisible());
            QVERIFY(!a->shortcut().isEmpty());
            QVERIFY(w.menu(MainMenu::Mail)->actions().contains(a));
            QVERIFY(gridMenu->actions().contains(a));
            QVERIFY(w.toolbarButton(c) && w.toolbarButton(c)->isVisible());
            const QString button =
                c == MainCommand::MarkSpam ? u"ToolButtonMarkSpam"_s : u"ToolButtonMarkHam"_s;
            auto *b = w.findChild<QToolButton *>(button);
            QVERIFY(b && b->defaultAction() == a && !b->icon().isNull());
        }
        QAction *spam = w.command(MainCommand::MarkSpam);
        select(w, ViewPart::Inbox, {1});
        QVERIFY(spam->isEnabled());
        select(w, ViewPart::Inbox, {});
        QVERIFY(!spam->isEnabled());
        // The Server box holds headers only: nothing there to learn from.
        select(w, ViewPart::Server, {1});
        QVERIFY(!w.gridView()->selectedDisplayRows().isEmpty());
        QVERIFY(!spam->isEnabled());
        w.showPosition({0, ViewPart::Account});
        QVERIFY(!spam->isEnabled());
    }

    // Marking trains each selected message once; marking it the other way
    // undoes the earlier step; marking it again the same way counts once.
    void markingTrainsUndoesAndCountsOnce()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        for (const char *s : {"alpha", "beta", "gamma"})
            rig.addMessage(0, MailBox::Processing, message(s));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        Classifier &classifier = rig.runtime->engine().classifier();
        select(w, ViewPart::Processing, {1, 3});
        w.command(MainCommand::MarkSpam)->trigger();
        QCOMPARE(classifier.counts().spam, 2);
        QCOMPARE(classifier.counts().ham, 0);
        w.command(MainCommand::MarkSpam)->trigger();
        QCOMPARE(classifier.counts().spam, 2);
        select(w, ViewPart::Processing, {3});
        w.command(MainCommand::MarkHam)->trigger();
        QCOMPARE(classifier.counts().spam, 1);
        QCOMPARE(classifier.counts().ham, 1);
        // A message outside the Inbox is trained only, never rewritten.
        QCOMPARE(box(rig, MailBox::Processing).ReadMessage(0), message("alpha"));
        QVERIFY(rig.prompt.requests.isEmpty());
    }

    // A store that cannot be used trains nothing and rewrites nothing, and
    // the user is told why instead of seeing the mark taken.
    void unavailableStore()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addMessage(0, MailBox::Inbox, message("alpha"));
        QDir().mkpath(rig.home() + u"/DB"_s);
        QFile damaged(rig.home() + u"/DB/Learning.sqlite"_s);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
        damaged.close();
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        select(w, ViewPart::Inbox, {1});
        w.command(MainCommand::MarkSpam)->trigger();
        QCOMPARE(box(rig, MailBox::Inbox).ReadMessage(0), message("alpha"));
        QCOMPARE(rig.prompt.requests.size(), 1);
        QCOMPARE(rig.prompt.requests[0].icon, PromptIcon::Error);
        const QString why = rig.runtime->engine().classifier().stateText();
        QVERIFY(!why.isEmpty());
        QVERIFY(rig.prompt.requests[0].text.contains(why));
    }

    // An Inbox message no client has retrieved carries the user's verdict,
    // and the grid follows it; one a client retrieved, or in a box a session
    // holds, is only trained.
    void inboxVerdict_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("spam");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("free, spam") << u"none"_s << true << true;
        QTest::newRow("free, not spam") << u"none"_s << false << true;
        QTest::newRow("retrieved by a client") << u"retrieved"_s << true << false;
        QTest::newRow("box held by a session") << u"locked"_s << true << false;
    }

    void inboxVerdict()
    {
        QFETCH(QString, held);
        QFETCH(bool, spam);
        QFETCH(bool, rewritten);
        MainWindowRig rig;
        rig.addAccount("home");
        // Not spam is tried on a message another stage had marked.
        const QByteArray before =
            message("watch", spam ? QByteArray("X-Quorvel-Score: 40\r\n")
                                  : QByteArray("X-Spam-Mark: 192.0.2.1 on zone\r\n"
                                               "X-Quorvel-Score: 95\r\n"));
        rig.addMessage(0, MailBox::Inbox, before);
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        if (held == u"retrieved"_s)
            QVERIFY(retrieveFirst(quint16(rig.settings().LocalPort)));
        QTRY_VERIFY(!account0(rig).MailboxLocked);
        if (held == u"locked"_s)
            account0(rig).MailboxLocked = true;
        const QByteArray id = box(rig, MailBox::Inbox).GetUniqueId(0);
        select(w, ViewPart::Inbox, {1});
        w.command(spam ? MainCommand::MarkSpam : MainCommand::MarkHam)->trigger();
        Classifier &classifier = rig.runtime->engine().classifier();
        QCOMPARE(spam ? classifier.counts().spam : classifier.counts().ham, 1);
        const QByteArray after = box(rig, MailBox::Inbox).ReadMessage(0);
        QCOMPARE(box(rig, MailBox::Inbox).GetUniqueId(0), id);
        if (!rewritten) {
            QCOMPARE(after, before);
            QCOMPARE(account0(rig).MailboxLocked.load(), held == u"locked"_s);
            return;
        }
        QVERIFY(!account0(rig).MailboxLocked);
        // The file on disk, not only what the store read.
        QFile file(box(rig, MailBox::Inbox).Folder() + u'/' + QString::fromLatin1(id) + u".msg"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
        QVERIFY(after.endsWith(" offer for watch.\r\n.\r\n"));
        QCOMPARE(after.count("X-Quorvel-Score:"), 1);
        QCOMPARE(after.contains("X-Spam-Mark:"), spam);
        if (spam) {
            QVERIFY(after.contains("X-Quorvel-Score: 100\r\n"));
            QVERIFY(after.contains("X-Spam-Flag: YES\r\n"));
            QVERIFY(after.contains("X-Spam-Status: Yes, score=100 required=90\r\n"));
        } else {
            QVERIFY(after.contains("X-Quorvel-Score: 0\r\n"));
            QVERIFY(!after.contains("X-Spam-Flag"));
        }
        // The grid shows the new verdict.
        const int row = w.grid()->cells().DisplayRow(1);
        QCOMPARE(w.grid()->GetCell(6, 1), spam ? u"Spam"_s : QString());
        QCOMPARE(w.grid()->GetCell(7, 1), spam ? u"100"_s : u"0"_s);
        QCOMPARE(w.grid()->index(row - 1, 3).data(Qt::FontRole).value<QFont>().italic(), spam);
        // Marked again the same way: trained once, the text as it was.
        w.command(spam ? MainCommand::MarkSpam : MainCommand::MarkHam)->trigger();
        QCOMPARE(box(rig, MailBox::Inbox).ReadMessage(0), after);
        QCOMPARE(spam ? classifier.counts().spam : classifier.counts().ham, 1);
    }

    // The message marked is the one the row showed, even when the box changed
    // before the grid was filled again (a client's QUIT, the processing).
    void marksTheMessageTheRowShowed()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        for (const char *s : {"alpha", "beta", "gamma"})
            rig.addMessage(0, MailBox::Inbox, message(s));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        select(w, ViewPart::Inbox, {2});
        box(rig, MailBox::Inbox).MarkDeleted(0);
        QVERIFY(box(rig, MailBox::Inbox).Commit());
        w.command(MainCommand::MarkSpam)->trigger();
        QVERIFY(
            box(rig, MailBox::Inbox).ReadMessage(0).contains("Subject: beta\r\nX-Quorvel-Time"));
        QVERIFY(box(rig, MailBox::Inbox).ReadMessage(0).contains("X-Quorvel-Score: 100\r\n"));
        QCOMPARE(box(rig, MailBox::Inbox).ReadMessage(1), message("gamma"));
        QCOMPARE(rig.runtime->engine().classifier().counts().spam, 1);
    }

    // What a client retrieved and then deleted is not remembered after.
    void retrievedAndDeletedIsForgotten()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addMessage(0, MailBox::Inbox, message("alpha"));
        rig.addMessage(0, MailBox::Inbox, message("beta"));
        QVERIFY(rig.start());
        const quint16 port = quint16(rig.settings().LocalPort);
        QVERIFY(retrieveFirst(port));
        QTRY_VERIFY(!account0(rig).MailboxLocked);
        QCOMPARE(account0(rig).FetchedIds.size(), 1);
        QVERIFY(retrieveFirst(port, true));
        QTRY_VERIFY(!account0(rig).MailboxLocked);
        QCOMPARE(box(rig, MailBox::Inbox).Count(), 1);
        QVERIFY(account0(rig).FetchedIds.isEmpty());
    }

    // The score sorts as a number, unscored messages first; widths stored
    // before the column came still read, the new one at its default.
    void scoreColumn()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        for (const char *score : {"10", "", "9", "100"}) {
            const QByteArray line =
                *score ? "X-Quorvel-Score: " + QByteArray(score) + "\r\n" : QByteArray();
            rig.addMessage(0, MailBox::Inbox, message(score, line));
        }
        rig.writeConfig("[MessageList]\r\nSortColumn=7\r\nSortDirection=0\r\n"
                        "[MainGridColumns]\r\n0=30\r\n1=170\r\n2=120\r\n3=150\r\n4=50\r\n"
                        "5=90\r\n6=70\r\n",
                        "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        QCOMPARE(rig.settings().MainGridColumns[6], 70);
        QCOMPARE(rig.settings().MainGridColumns[7], GlobalSettings::DefaultColumnWidths[7]);
        TFormMain &w = *rig.window;
        w.resize(1000, 480);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.grid()->GetCell(7, 0), u"Score"_s);
        QStringList shown;
        for (int r = 1; r <= 4; ++r)
            shown << w.grid()->GetCell(7, w.grid()->DataRow(r));
        QCOMPARE(shown, QStringList({QString(), u"9"_s, u"10"_s, u"100"_s}));
        QCOMPARE(w.grid()->index(0, 7).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        select(w, ViewPart::Inbox, {4});
        QVERIFY(w.grab().save(shots() + u"/main-window-score.png"_s));
    }

    // The page's values, validated; Cancel changes no file, not even the
    // learning store; Forget asks first and acts only on Yes.
    void learningPage()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addMessage(0, MailBox::Processing, message("alpha"));
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        select(w, ViewPart::Processing, {1});
        w.command(MainCommand::MarkSpam)->trigger();
        Classifier &classifier = rig.runtime->engine().classifier();
        QCOMPARE(classifier.counts().spam, 1);
        rig.runtime->settingsManager().writeAll();
        const QMap<QString, QByteArray> files = fileHashes(rig.home());
        QVERIFY(files.contains(rig.home() + u"/DB/Learning.sqlite"_s));

        w.command(MainCommand::Configuration)->trigger();
        auto *binding = w.findChild<ConfigurationBinding *>(u"ConfigurationBinding"_s);
        TFormConfig *d = binding ? binding->dialog() : nullptr;
        QVERIFY(d && d->isVisible());
        d->showPage(TFormConfig::LearningPage);
        auto *unsure = d->findChild<QSpinBox *>(u"ELearningUnsure"_s);
        auto *spam = d->findChild<QSpinBox *>(u"ELearningSpam"_s);
        QVERIFY(unsure && spam);
        QCOMPARE(unsure->value(), 50);
        QCOMPARE(spam->value(), 90);
        auto *learned = d->findChild<QLabel *>(u"LLearned"_s);
        QVERIFY(learned->text().contains(u"trained as spam: 1"_s));
        // The layouts take the figures' lines as the event loop turns, before painting.
        QCoreApplication::processEvents();
        QVERIFY(d->grab().save(shots() + u"/config-learning.png"_s));

        // Forget asks first: No keeps everything.
        auto *forget = d->findChild<QPushButton *>(u"BLearningForget"_s);
        rig.prompt.answer = PromptAnswer::No;
        forget->click();
        QCOMPARE(rig.prompt.requests.size(), 1);
        QCOMPARE(rig.prompt.requests[0].buttons, PromptButtons::YesNo);
        QCOMPARE(rig.prompt.requests[0].safeDefault, PromptAnswer::No);
        QCOMPARE(classifier.counts().spam, 1);

        for (const char *box :
             {"CBLearningEnabled", "CBLearningAutoTrain", "CBLearningSpamHeaders"})
            d->findChild<QCheckBox *>(QLatin1String(box))->toggle();
        unsure->setValue(95);
        // The unsure score must stay below the spam score.
        d->accept();
        QVERIFY(d->isVisible());
        QCOMPARE(rig.prompt.requests.size(), 2);
        d->reject();
        QVERIFY(!d->isVisible());
        QCOMPARE(fileHashes(rig.home()), files);
        QCOMPARE(rig.settings().LearningUnsure, 50);
        QVERIFY(rig.settings().LearningEnabled);

        // Yes forgets at once.
        w.command(MainCommand::Configuration)->trigger();
        d->showPage(TFormConfig::LearningPage);
        rig.prompt.answer = PromptAnswer::Yes;
        forget->click();
        QCOMPARE(classifier.counts().spam, 0);
        QVERIFY(learned->text().contains(u"trained as spam: 0"_s));
        d->reject();
    }
};

QTEST_MAIN(TestLearningUi)
#include "tst_learningui.moc"
