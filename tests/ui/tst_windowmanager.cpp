// SPDX-License-Identifier: GPL-3.0-or-later
// The windows under a real window manager: an X server (Xvfb) of its own with
// openbox, where a window's frame and title bar are the manager's. Stored
// places, even ones above or off the screen, bring the main window and the log
// window back with their title bars on the screen; at a first start the log
// window stands beside the main window.
#include "ConfigurationBinding.h"
#include "IniFile.h"
#include "MainWindowRig.h"
#include "TFormConfig.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Xvfb on a display it picks itself (-displayfd, so tests running side by side
// never race for one) and openbox on it; both ended with the test.
class WindowManagerDisplay
{
public:
    WindowManagerDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        if (xvfb.isEmpty() || openbox.isEmpty()) {
            m_missing = u"Xvfb and openbox are needed (scripts/deps.sh test)"_s;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_xvfb = launch({xvfb, u"-displayfd"_s, QString::number(fds[1]), u"-screen"_s, u"0"_s,
                         u"1920x1080x24"_s, u"-nolisten"_s, u"tcp"_s},
                        fds[1]);
        ::close(fds[1]);
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.isEmpty())
            return;
        m_display = ':' + number;
        qputenv("DISPLAY", m_display);
        // openbox runs its start-up command once it manages the screen.
        const QString ready = m_tmp.filePath(u"ready"_s);
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(u"config"_s).toLocal8Bit());
        m_openbox = launch({openbox, u"--sm-disable"_s, u"--startup"_s, u"touch "_s + ready}, -1);
        for (int i = 0; i < 200 && !QFile::exists(ready); ++i)
            QThread::msleep(50);
        m_ready = QFile::exists(ready);
    }

    ~WindowManagerDisplay()
    {
        for (pid_t pid : {m_openbox, m_xvfb}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    bool ready() const { return m_ready; }
    QString missing() const
    {
        return m_missing.isEmpty() ? u"Xvfb or openbox did not start"_s : m_missing;
    }

private:
    static pid_t launch(const QStringList &command, int keepFd)
    {
        QList<QByteArray> args;
        for (const QString &a : command)
            args.append(a.toLocal8Bit());
        QList<char *> argv;
        for (QByteArray &a : args)
            argv.append(a.data());
        argv.append(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    ::close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    QTemporaryDir m_tmp;
    QString m_missing;
    QByteArray m_display;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    bool m_ready = false;
};

WindowManagerDisplay *g_display = nullptr;

QString shots()
{
    const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The window shown, managed and decorated: its frame is the manager's.
bool decorated(QWidget &w)
{
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    for (int i = 0; i < 100 && w.frameGeometry().top() >= w.geometry().top(); ++i)
        QTest::qWait(50);
    return w.frameGeometry().top() < w.geometry().top();
}

QString describe(const QWidget &w)
{
    const QRect f = w.frameGeometry(), g = w.geometry();
    return u"%1: frame %2,%3 %4x%5, contents %6,%7"_s.arg(w.objectName())
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .arg(g.x())
        .arg(g.y());
}

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!g_display->ready())
            QSKIP(qPrintable(g_display->missing()));
    }

    // Both windows from stored places: the frame's top on the screen, so the
    // title bar (between the frame's top and the contents) can be reached; a
    // place on the screen is kept as stored, and stored again unchanged.
    void storedPlaces_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("on the screen") << QByteArray("300,200,1000,760") << true;
        QTest::newRow("contents at the origin") << QByteArray("0,0,700,560") << true;
        QTest::newRow("title bar above the screen") << QByteArray("-200,-20,500,540") << false;
        QTest::newRow("off every screen") << QByteArray("4000,3000,4700,3560") << false;
    }
    void storedPlaces()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, kept);
        MainWindowRig rig;
        rig.addAccount("home");
        rig.writeConfig("[Configuration]\r\nShowLogWindow=1\r\n[MonitorWindow]\r\nNormPos=" +
                        stored + "\r\n[LogWindow]\r\nNormPos=" + stored + "\r\n");
        QVERIFY(rig.start([](TFormMain &w) { w.show(); }));
        TFormMain &main = *rig.window;
        auto *log = main.findChild<QWidget *>(u"FormLog"_s);
        QVERIFY(log);
        QTRY_VERIFY(log->isVisible());
        const QRect screen = main.screen()->availableGeometry();
        const QList<QByteArray> p = stored.split(',');
        const QRect place(QPoint(p[0].toInt(), p[1].toInt()),
                          QPoint(p[2].toInt() - 1, p[3].toInt() - 1));
        for (QWidget *w : {static_cast<QWidget *>(&main), log}) {
            QVERIFY(decorated(*w));
            // The frame is put in place once the manager has made it.
            if (kept)
                QTRY_COMPARE(w->frameGeometry().topLeft(), place.topLeft());
            const QRect frame = w->frameGeometry();
            QVERIFY2(screen.contains(frame.topLeft()), qPrintable(describe(*w)));
            QVERIFY2(w->geometry().top() > screen.top(), qPrintable(describe(*w)));
            if (kept) {
                QCOMPARE(w->size(), place.size());
                IniFile saved;
                SavePlacement(*w, saved, "Window");
                QCOMPARE(saved.readString("Window", "NormPos"), stored);
            }
        }
        QVERIFY(main.screen()->grabWindow(0).save(
            shots() + u"/wm-stored-"_s + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s));
    }

    // A first start: the log window beside the main window, both title bars
    // on the screen, as the desktop shows them.
    void firstStart()
    {
        MainWindowRig rig;
        QVERIFY(rig.start([](TFormMain &w) { w.show(); }));
        TFormMain &main = *rig.window;
        auto *log = main.findChild<QWidget *>(u"FormLog"_s);
        QVERIFY(log);
        QTRY_VERIFY(log->isVisible());
        QVERIFY(decorated(main));
        QVERIFY(decorated(*log));
        const QRect screen = main.screen()->availableGeometry();
        // The log window is put beside once its frame is known.
        QTRY_VERIFY2(!main.frameGeometry().intersects(log->frameGeometry()),
                     qPrintable(describe(main) + u"; "_s + describe(*log)));
        QCOMPARE(log->frameGeometry().left(), main.frameGeometry().right() + 1);
        QCOMPARE(log->frameGeometry().top(), main.frameGeometry().top());
        for (QWidget *w : {static_cast<QWidget *>(&main), log})
            QVERIFY2(screen.contains(w->frameGeometry()), qPrintable(describe(*w)));
        QVERIFY(main.screen()->grabWindow(0).save(shots() + u"/wm-first-start.png"_s));
    }

    // The configuration dialog in Russian keeps one width on every page, the
    // widest page's, through the manager's frame and a language's longer texts.
    void configurationWidth_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::newRow("Russian at the start") << false;
        QTest::newRow("switched to Russian in the dialog") << true;
    }
    void configurationWidth()
    {
        QFETCH(bool, switched);
        MainWindowRig rig;
        rig.addAccount("home");
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_SOURCE_DIR "/lang/Russian.lng"),
                            rig.home() + u"/Russian.lng"_s));
        rig.writeConfig(switched ? QByteArray() : "[Language]\r\nLanguage=Russian.lng\r\n");
        QVERIFY(rig.start([](TFormMain &w) { w.show(); }));
        rig.window->command(MainCommand::Configuration)->trigger();
        auto *binding = rig.window->findChild<ConfigurationBinding *>(u"ConfigurationBinding"_s);
        QVERIFY(binding);
        TFormConfig *d = binding->dialog();
        QVERIFY(d);
        if (switched) {
            QTRY_VERIFY(d->isVisible());
            d->showPage(TFormConfig::LanguagePage);
            d->findChild<QListWidget *>(u"LBLang"_s)->setCurrentRow(1);
            d->accept();
            QTest::qWait(100);
            rig.window->command(MainCommand::Configuration)->trigger();
            d = binding->dialog();
        }
        QTRY_VERIFY(d->isVisible());
        QVERIFY(decorated(*d));
        QCOMPARE(d->windowTitle(), u"Настройки"_s);
        const int width = d->width();
        for (int page = 0; page < TFormConfig::PageCount; ++page) {
            d->showPage(page);
            QTest::qWait(30);
            QVERIFY2(d->width() == width,
                     qPrintable(u"page %1: %2, not %3"_s.arg(page).arg(d->width()).arg(width)));
        }
        d->showPage(TFormConfig::DnsPage);
        QTest::qWait(30);
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->isVisibleTo(d) && !l->wordWrap())
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        QVERIFY(d->grab().save(shots() + u"/wm-config-"_s +
                               QString::fromLatin1(QTest::currentDataTag()) + u".png"_s));
        d->reject();
    }
};

int main(int argc, char **argv)
{
    WindowManagerDisplay display;
    g_display = &display;
    if (display.ready())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestWindowManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowmanager.moc"
