// SPDX-License-Identifier: GPL-3.0-or-later
// Response codes of refused logins and the waits they lead to.
#include "LoginGuard.h"

#include <QTest>

class TestLoginGuard : public QObject
{
    Q_OBJECT

    const QDateTime t0 = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0));

private Q_SLOTS:
    void parseCode_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        using C = LoginGuard::Code;
        QTest::newRow("plain") << QByteArray("-ERR invalid password\r\n") << int(C::None);
        QTest::newRow("AUTH") << QByteArray("-ERR [AUTH] invalid\r\n") << int(C::Auth);
        QTest::newRow("lower case") << QByteArray("-err [auth] no\r\n") << int(C::Auth);
        QTest::newRow("SYS/TEMP") << QByteArray("-ERR [SYS/TEMP] later\r\n") << int(C::SysTemp);
        QTest::newRow("SYS/PERM") << QByteArray("-ERR [SYS/PERM] gone\r\n") << int(C::SysPerm);
        QTest::newRow("SYS sub-code")
            << QByteArray("-ERR [SYS/PERM/QUOTA] x\r\n") << int(C::SysPerm);
        QTest::newRow("bare SYS") << QByteArray("-ERR [SYS] x\r\n") << int(C::SysTemp);
        QTest::newRow("IN-USE") << QByteArray("-ERR [IN-USE] locked\r\n") << int(C::InUse);
        QTest::newRow("LOGIN-DELAY")
            << QByteArray("-ERR [LOGIN-DELAY] wait\r\n") << int(C::LoginDelay);
        QTest::newRow("unknown") << QByteArray("-ERR [XYZ] hmm\r\n") << int(C::Other);
        QTest::newRow("unclosed") << QByteArray("-ERR [AUTH no\r\n") << int(C::None);
        QTest::newRow("not first") << QByteArray("-ERR no [AUTH]\r\n") << int(C::None);
        QTest::newRow("empty") << QByteArray() << int(C::None);
    }
    void parseCode()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QCOMPARE(int(LoginGuard::parseCode(reply)), code);
    }

    // A busy server: the pause doubles, up to an hour; never more than three
    // refused automatic tries in an hour, whatever the pauses allow.
    void busyServerBacksOff()
    {
        LoginWait w;
        QDateTime now = t0;
        LoginGuard::refused(w, LoginGuard::Code::InUse, now, true);
        QCOMPARE(now.secsTo(w.until), 60);
        QVERIFY(!LoginGuard::mayStartAutomatically(w, now.addSecs(59)));
        now = now.addSecs(60);
        QVERIFY(LoginGuard::mayStartAutomatically(w, now));
        LoginGuard::refused(w, LoginGuard::Code::SysTemp, now, true);
        QCOMPARE(now.secsTo(w.until), 120);
        now = now.addSecs(120);
        LoginGuard::refused(w, LoginGuard::Code::InUse, now, true);
        QCOMPARE(now.secsTo(w.until), 240);
        // Three refused within the hour: the next waits until the first is
        // an hour old, though the pause has ended.
        QVERIFY(!LoginGuard::mayStartAutomatically(w, now.addSecs(240)));
        QVERIFY(LoginGuard::mayStartAutomatically(w, t0.addSecs(3600)));
        for (int i = 0; i < 10; ++i)
            LoginGuard::refused(w, LoginGuard::Code::InUse, now, true);
        QCOMPARE(now.secsTo(w.until), LoginGuard::kMaxBackoffSecs);
    }

    // Refused credentials wait for the user, whatever the time; a check by
    // hand lifts it, and its own refusal does not count as automatic.
    void refusedCredentialsWaitForTheUser()
    {
        LoginWait w;
        LoginGuard::refused(w, LoginGuard::Code::Auth, t0, true);
        QVERIFY(w.needsAttention());
        QVERIFY(!LoginGuard::mayStartAutomatically(w, t0.addDays(30)));
        LoginGuard::userActed(w);
        QVERIFY(w.userAsked);
        QVERIFY(LoginGuard::mayStartAutomatically(w, t0));
        LoginGuard::refused(w, LoginGuard::Code::None, t0, false);
        QVERIFY(w.failedTries.isEmpty());
        QVERIFY(w.needsAttention());
    }

    void loginDelayCapability()
    {
        LoginWait w;
        w.loginDelaySecs = 600;
        LoginGuard::loggedIn(w, t0);
        QVERIFY(!LoginGuard::mayStartAutomatically(w, t0.addSecs(599)));
        QVERIFY(LoginGuard::mayStartAutomatically(w, t0.addSecs(600)));
        LoginGuard::refused(w, LoginGuard::Code::LoginDelay, t0.addSecs(1), true);
        QCOMPARE(t0.addSecs(1).secsTo(w.until), 600);
    }
};

QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_loginguard.moc"
