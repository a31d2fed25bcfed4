// SPDX-License-Identifier: GPL-3.0-or-later
// The about window: the mail subject's encoding, the feedback and web links as
// they are opened, the window's content and closing, the main window's Help
// commands and the screenshot.
#include "MainWindowRig.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "TFormAbout.h"
#include "TFormMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QString version()
{
    return QString::fromLatin1(kProgramVersion);
}

QString versionWithoutBlanks()
{
    return version().remove(u' ');
}

} // namespace

class TestFormAbout : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;

private Q_SLOTS:
    void init()
    {
        m_opened.clear();
        setUrlOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }
    void cleanup() { setUrlOpener({}); }

    void subjectEncoding_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("the version's subject")
            << u"Quorvel v1.3 build 0718.1120 comments"_s
            << u"Quorvel%20v1.3%20build%200718.1120%20comments"_s;
        QTest::newRow("query delimiters") << u"a&b=c?"_s << u"a%26b%3Dc%3F"_s;
        QTest::newRow("quote and percent") << u"50% \"off\""_s << u"50%25%20%22off%22"_s;
        QTest::newRow("line ends and tab") << u"a\nb\rc\td"_s << u"a%0Ab%0Dc%09d"_s;
        QTest::newRow("everything else stays") << u"Привет/:;+,.'()"_s << u"Привет/:;+,.'()"_s;
        QTest::newRow("a hash stays too") << u"#1"_s << u"#1"_s;
        QTest::newRow("an encoded text is encoded again") << u"%20"_s << u"%2520"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    // Each subject survives as an address's query: what the mail program is
    // handed is what was encoded. A "#" is not in the rule's list and would
    // start the address's fragment; the program's own subject holds none.
    void subjectEncoding()
    {
        QFETCH(QString, subject);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeMailSubject(subject), encoded);
        if (subject.contains(u'#'))
            return;
        const QUrl url(u"mailto:someone@example.com?subject="_s + encoded);
        QCOMPARE(url.query(QUrl::FullyDecoded), u"subject="_s + subject);
    }

    // The feedback link is built from the version when the window is made and
    // opens as it was built; the web link names the about window and the
    // version without blanks.
    void links()
    {
        TFormAbout about;
        const QString subject = u"Quorvel "_s + version() + u" comments"_s;
        const QString expected = u"mailto:"_s + QString::fromLatin1(kFeedbackAddress) +
                                 u"?subject="_s + EncodeMailSubject(subject);
        QCOMPARE(about.feedbackLinkText(), expected);
        QVERIFY(!about.feedbackLinkText().contains(u' '));

        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto *mail = about.findChild<QLabel *>(u"LMail"_s);
        auto *web = about.findChild<QLabel *>(u"LWebPage"_s);
        QVERIFY(mail && web);
        QCOMPARE(mail->text(), QString::fromLatin1(kFeedbackAddress));
        QCOMPARE(mail->toolTip(), u"Send comments by E-Mail"_s);
        QCOMPARE(web->text(), QString::fromLatin1(kWebSiteAddress));
        QCOMPARE(web->toolTip(), u"Check for new version on web page"_s);

        QTest::mouseClick(mail, Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].toString(QUrl::FullyEncoded), expected);
        QCOMPARE(m_opened[0].scheme(), u"mailto"_s);
        QCOMPARE(m_opened[0].query(QUrl::FullyDecoded), u"subject="_s + subject);

        QTest::mouseClick(web, Qt::LeftButton);
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened[1].toString(QUrl::FullyEncoded), QString::fromLatin1(kWebSiteAddress) +
                                                               u"?From=About;Ver="_s +
                                                               versionWithoutBlanks());
        QCOMPARE(m_opened[1].scheme(), u"https"_s);
        // The keyboard reaches the links too.
        web->setFocus();
        QTest::keyClick(web, Qt::Key_Space);
        QCOMPARE(m_opened.size(), 3);
    }

    void content_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close") << false;
        QTest::newRow("Esc") << true;
    }

    void content()
    {
        QFETCH(bool, escape);
        TFormAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.windowTitle(), u"About"_s);
        QCOMPARE(about.size(), QSize(237, 335));
        QCOMPARE(about.findChild<QLabel *>(u"LProductName"_s)->text(), u"Quorvel"_s);
        QCOMPARE(about.findChild<QLabel *>(u"LVersion"_s)->text(), version());
        QCOMPARE(about.findChild<QLabel *>(u"LSendCommentsTo"_s)->text(), u"Send comments to"_s);
        QCOMPARE(about.findChild<QLabel *>(u"LGoToWebPage"_s)->text(), u"Go to Quorvel Web Page"_s);
        QCOMPARE(about.findChild<QLabel *>(u"LLicence"_s)->text(),
                 u"Free software under the GNU GPL, version 3 or later"_s);
        auto *close = about.findChild<QPushButton *>(u"BtnClose"_s);
        QCOMPARE(close->text(), u"&Close"_s);
        QVERIFY(close->isDefault());
        if (escape)
            QTest::keyClick(&about, Qt::Key_Escape);
        else
            QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QVERIFY(m_opened.isEmpty());
    }

    // The Help commands are shown; "Send comments to author" works before the
    // about window was ever shown; the web page names the menu.
    void mainWindowCommands()
    {
        MainWindowRig rig;
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        for (MainCommand c : {MainCommand::About, MainCommand::SendMail, MainCommand::WebPage,
                              MainCommand::CheckNew})
            QVERIFY2(w.command(c)->isVisible(), ObjectName(c));
        QVERIFY(w.menu(MainMenu::Help)->menuAction()->isVisible());

        w.command(MainCommand::SendMail)->trigger();
        QCOMPARE(m_opened.size(), 1);
        auto *about = w.findChild<TFormAbout *>();
        QVERIFY(about);
        QVERIFY(!about->isVisible());
        QCOMPARE(m_opened[0].toString(QUrl::FullyEncoded), about->feedbackLinkText());

        w.command(MainCommand::WebPage)->trigger();
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened[1].toString(QUrl::FullyEncoded), QString::fromLatin1(kWebSiteAddress) +
                                                               u"?From=Menu;Ver="_s +
                                                               versionWithoutBlanks());

        // "&About" shows the same window, modally.
        QWidget *modal = nullptr;
        QTimer::singleShot(0, &w, [&modal] {
            modal = QApplication::activeModalWidget();
            if (modal)
                modal->close();
        });
        w.command(MainCommand::About)->trigger();
        QCOMPARE(modal, about);
        QCOMPARE(w.findChildren<TFormAbout *>().size(), 1);
    }

    void screenshot()
    {
        TFormAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        QVERIFY(about.grab().save(dir + u"/about-window.png"_s));
    }
};

QTEST_MAIN(TestFormAbout)
#include "tst_formabout.moc"
