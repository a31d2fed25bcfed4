// SPDX-License-Identifier: GPL-3.0-or-later
// Window placement: a stored place that is off every screen comes back on the
// screen it overlapped most, title bar in reach; a second window stands beside
// the first; the windows that keep their place restore it on a visible screen.
#include "Engine.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "Logs.h"
#include "TFormCheckNews.h"
#include "TFormLog.h"
#include "TFormMain.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// Checks window placement in two layers: the rectangle arithmetic against made-up screens, then
// real windows on the primary screen. The two arithmetic tests are table driven: Qt Test runs each
// once per row of the function with the same name plus _data, so they need no particular monitor.
// The last test sends one stored place through the restore calls of three windows and writes one
// of them back. The tests share no state and can run in any order.
class TestWindowPlacement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fitOnScreens_data()
    {
        // QFETCH looks a column up by this name and type, so both must match the variables in the
        // test body.
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("fitted");
        // Two screens side by side, the left one with a panel 30 high on top.
        QTest::newRow("inside stays") << QRect(100, 100, 400, 300) << QRect(100, 100, 400, 300);
        // Only y changes: the usable area starts at 30, below the panel, so -20 becomes 30.
        QTest::newRow("title bar above the top")
            << QRect(100, -20, 400, 300) << QRect(100, 30, 400, 300);
        QTest::newRow("off to the left") << QRect(-300, 200, 400, 300) << QRect(0, 200, 400, 300);
        // The lowest y that fits is 30 + 1050 - 300 = 780.
        QTest::newRow("past the bottom") << QRect(100, 900, 400, 300) << QRect(100, 780, 400, 300);
        // 20 of the 400 columns lie on the first screen and 380 on the second, so the second wins
        // and x moves to its left edge, 1920.
        QTest::newRow("mostly on the second screen")
            << QRect(1900, 100, 400, 300) << QRect(1920, 100, 400, 300);
        // With no overlap nearness does not count: x becomes 1920 - 400 = 1520 on the first
        // screen.
        QTest::newRow("on no screen, beside the second: the first")
            << QRect(3500, 100, 400, 300) << QRect(1520, 100, 400, 300);
        QTest::newRow("on no screen: the first")
            << QRect(-5000, -5000, 400, 300) << QRect(0, 30, 400, 300);
        // The size is cut to the usable area as well, the one row where it changes.
        QTest::newRow("larger than the screen")
            << QRect(50, 50, 3000, 2000) << QRect(0, 30, 1920, 1050);
    }
    void fitOnScreens()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, fitted);
        const QList<QRect> screens{QRect(0, 30, 1920, 1050), QRect(1920, 0, 1280, 1024)};
        QCOMPARE(FitOnScreens(frame, screens), fitted);
    }

    void sideBySide_data()
    {
        QTest::addColumn<QRect>("first");
        QTest::addColumn<bool>("mayMove");
        QTest::addColumn<QRect>("newFirst");
        QTest::addColumn<QRect>("second");
        const QSize log(780, 460);
        QTest::newRow("room on the right")
            << QRect(100, 100, 800, 560) << true << QRect(100, 100, 800, 560)
            << QRect(QPoint(900, 100), log);
        // On the right 1800 + 780 would pass 1920, so the second goes to 1000 - 780 = 220.
        QTest::newRow("room on the left")
            << QRect(1000, 100, 800, 560) << true << QRect(1000, 100, 800, 560)
            << QRect(QPoint(220, 100), log);
        // Neither side has 780 free. The pair is 800 + 780 = 1580 wide, so it starts at (1920 -
        // 1580) / 2 = 170 and the second at 970.
        QTest::newRow("centred: the pair is centred")
            << QRect(560, 260, 800, 560) << true << QRect(170, 260, 800, 560)
            << QRect(QPoint(970, 260), log);
        // The first may not move, so the second ends at the screen's edge, 1920 - 780 = 1140, and
        // overlaps it.
        QTest::newRow("placed by the user: stays, the second at the edge")
            << QRect(560, 260, 800, 560) << false << QRect(560, 260, 800, 560)
            << QRect(QPoint(1140, 260), log);
    }
    void sideBySide()
    {
        QFETCH(QRect, first);
        QFETCH(bool, mayMove);
        QFETCH(QRect, newFirst);
        QFETCH(QRect, second);
        const auto [one, two] =
            SideBySide(first, QSize(780, 460), QRect(0, 0, 1920, 1080), mayMove);
        QCOMPARE(one, newFirst);
        QCOMPARE(two, second);
    }

    // Stored above and left of every screen: each window that keeps its place
    // comes back with its corner on the screen and its size kept.
    void restoredOnAVisibleScreen()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        IniFile ini;
        // The four numbers are left, top, right and bottom, the last two exclusive: 300 + 200 by
        // 360 + 20 gives the 500 by 380 expected below.
        for (const char *section : {"MonitorWindow", "LogWindow", "NewsWindow"})
            ini.writeString(section, "NormPos", "-200,-20,300,360");
        QTemporaryDir home;
        // Locals are destroyed in reverse order, so each window goes before the settings, logs and
        // engine handed to it.
        GlobalSettings settings;
        Logs logs;
        TFormMain main(settings, logs);
        main.restoreSettings(ini);
        Engine engine;
        TFormLog log(logs, settings, engine.dns());
        log.restoreSettings(ini);
        TFormCheckNews news(home.path());
        news.restorePlacement(ini);
        for (QWidget *w : {static_cast<QWidget *>(&main), static_cast<QWidget *>(&log),
                           static_cast<QWidget *>(&news)}) {
            QCOMPARE(w->pos(), screen.topLeft());
            QCOMPARE(w->size(), QSize(500, 380));
        }
        // A fresh store, so the text read back can only come from SavePlacement.
        IniFile saved;
        SavePlacement(news, saved, "NewsWindow");
        QCOMPARE(saved.readString("NewsWindow", "NormPos"),
                 QByteArray::number(screen.left()) + ',' + QByteArray::number(screen.top()) + ',' +
                     QByteArray::number(screen.left() + 500) + ',' +
                     QByteArray::number(screen.top() + 380));
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
