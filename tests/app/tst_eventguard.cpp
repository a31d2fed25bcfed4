// SPDX-License-Identifier: GPL-3.0-or-later
// An exception a handler lets escape to the event loop: a box through the
// prompt interface (logged, without windows), a log line, and the program
// goes on with the next event.
#include "GuardedApplication.h"
#include "Logs.h"
#include "RecordingPrompt.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <stdexcept>

// Throws from timer handlers so that the exception escapes into the running event loop, then
// checks what the GuardedApplication created in main() makes of it. Each test first sets up a
// receiver for the box, then lets a QTRY macro spin the loop until the effect shows. One test
// reads the recorded prompt and the log, the other the sink of SafeDefaultPrompt.
class TestEventGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handlerThatThrows_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("detail");
        QTest::newRow("std::exception") << true << QStringLiteral("the disk is on fire");
        QTest::newRow("anything else") << false << QStringLiteral("not a standard exception");
    }

    void handlerThatThrows()
    {
        QFETCH(bool, standard);
        QFETCH(QString, detail);
        RecordingPrompt prompt;
        Logs logs;
        EventGuard::setLog(&logs);
        // Runs on every way out, a failed check included, and before logs is destroyed, so the
        // guard keeps no pointer to a dead local.
        const auto unset = qScopeGuard([] { EventGuard::setLog(nullptr); });
        QTimer::singleShot(0, [standard] {
            if (standard)
                throw std::runtime_error("the disk is on fire");
            throw 42;
        });
        bool later = false;
        // Due after the throwing timer: the flag can only be set if the loop outlived the
        // exception.
        QTimer::singleShot(20, [&later] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, QStringLiteral("Error"));
        QCOMPARE(prompt.requests[0].icon, PromptIcon::Error);
        QCOMPARE(prompt.requests[0].text, QStringLiteral("Unhandled exception: ") + detail);
        const QList<QByteArray> log = logs.records(LogKind::Connector);
        QVERIFY(!log.isEmpty());
        QVERIFY2(log.last().endsWith("Unhandled exception: " + detail.toLatin1()),
                 log.last().constData());
    }

    // Without windows the safe-default prompt hands the box to its sink.
    void withoutWindowsTheBoxIsLogged()
    {
        // Static, so the sink needs no capture; cleared because it outlives a single call.
        static QList<PromptRequest> seen;
        seen.clear();
        SafeDefaultPrompt headless([](const PromptRequest &r, PromptAnswer) { seen.append(r); });
        UserPrompt::install(&headless);
        QTimer::singleShot(0, [] { throw std::runtime_error("no windows"); });
        QTRY_COMPARE(seen.size(), 1);
        UserPrompt::install(nullptr);
        QCOMPARE(seen[0].text, QStringLiteral("Unhandled exception: no windows"));
    }
};

int main(int argc, char **argv)
{
    GuardedApplication<QCoreApplication> app(argc, argv);
    TestEventGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_eventguard.moc"
