// The main window's view of the local server: where mail clients connect or
// why they cannot, said once in a box and kept in the status bar, and the help
// text with the real port and login names.
#include "AccountConfig.h"
#include "GlobalSettings.h"
#include "MainWindowBinding.h"
#include "RecordingPrompt.h"
#include "Runtime.h"
#include "TFormMain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestFormMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localServerState_data()
    {
        QTest::addColumn<bool>("portTaken");
        QTest::newRow("listening") << false;
        QTest::newRow("port taken") << true;
    }

    void localServerState()
    {
        QFETCH(bool, portTaken);
        // Each row runs a whole runtime start and shutdown in this process.
        QTemporaryDir tmp;
        qputenv("QUORVEL_HOME", tmp.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Something else holds the port, or it is free again once probed.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any));
        const quint16 port = holder.serverPort();
        if (!portTaken)
            holder.close();

        AccountSettings a;
        a.Name = "home";
        a.Server = "127.0.0.1";
        a.Port = 1; // never checked here; a check would stay on this machine
        a.User = "me";
        a.Directory = tmp.filePath(QStringLiteral("home/MailData/home"));
        QDir().mkpath(a.Directory);
        QVERIFY(SaveAccountConfig(a));
        QFile config(tmp.filePath(QStringLiteral("home/Config.ini")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Accounts]\r\n0=" + QFile::encodeName(a.Directory) +
                     "\r\n[Configuration]\r\nLocalPort=" + QByteArray::number(port) + "\r\n");
        config.close();

        GlobalSettings::instance() = GlobalSettings();
        RecordingPrompt prompt;
        Runtime runtime(Runtime::Options{});
        TFormMain window;
        BindMainWindow(runtime, window);
        QSignalSpy started(&runtime, &Runtime::startupDone);
        QVERIFY(runtime.start());
        QVERIFY(started.wait(10000));

        const QString portText = QString::number(port);
        if (portTaken) {
            QCOMPARE(prompt.requests.size(), 1);
            const QString text = prompt.requests.first().text;
            QVERIFY2(text.startsWith(QStringLiteral("Can't start the local server on port ") +
                                     portText + QStringLiteral(": ")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("change LocalPort")));
            QCOMPARE(window.localServerStatus(), text);
            QCOMPARE(runtime.localServerError(), text);
        } else {
            QVERIFY(prompt.requests.isEmpty());
            QCOMPARE(window.localServerStatus(),
                     QStringLiteral("Mail clients: localhost, port ") + portText);
        }

        auto *help = window.findChild<QAction *>(QStringLiteral("actionMailClientHelp"));
        QVERIFY(help);
        help->trigger();
        auto *box = window.findChild<QMessageBox *>(QStringLiteral("mailClientHelpBox"));
        QVERIFY(box);
        const QString text = box->text();
        QVERIFY2(text.contains(QStringLiteral("Server: localhost\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Port: ") + portText + QLatin1Char('\n')),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("  home: me@127.0.0.1\n")), qPrintable(text));
        QCOMPARE(text.startsWith(QStringLiteral("The local server is not running:\n") +
                                 runtime.localServerError()),
                 portTaken);
        // For a person to look at: the window and the help box as shown.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->adjustSize();
        const QString shots = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(shots);
        const QString row = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(window.grab().save(shots + QStringLiteral("/main-window-") + row +
                                   QStringLiteral(".png")));
        QVERIFY(box->grab().save(shots + QStringLiteral("/mail-client-help-") + row +
                                 QStringLiteral(".png")));
        box->close();
        runtime.shutdown();
    }
};

QTEST_MAIN(TestFormMain)
#include "tst_formmain.moc"
