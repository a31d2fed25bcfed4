// SPDX-License-Identifier: GPL-3.0-or-later
// The connector's window of commands in flight: its limit and what it counts.
#include "PipelineWindow.h"

#include <QTest>

class TestPipelineWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One command at a time without pipelining, up to the limit with it.
    void limitFollowsPipelining()
    {
        PipelineWindow w;
        QCOMPARE(w.limit(), 1);
        w.push({ConnectorPhase::Stat});
        QVERIFY(w.full());
        w.setPipelining(true);
        QVERIFY(!w.full());
        for (int i = 1; i < PipelineWindow::kMaxInFlight; ++i)
            w.push({ConnectorPhase::Dele, i});
        QVERIFY(w.full());
        QCOMPARE(w.count(), PipelineWindow::kMaxInFlight);
    }

    // Headers and bodies (with their listed bytes) are counted while awaited,
    // and replies leave in the order the commands went out.
    void countsWhatIsInFlight()
    {
        PipelineWindow w;
        w.setPipelining(true);
        w.push({ConnectorPhase::Top, 1});
        w.push({ConnectorPhase::Retr, 1, 500});
        w.push({ConnectorPhase::Top, 2});
        w.push({ConnectorPhase::Retr, 2, 700});
        w.push({ConnectorPhase::Dele, 1});
        QCOMPARE(w.headersInFlight(), 2);
        QCOMPARE(w.bodiesInFlight(), 2);
        QCOMPARE(w.bodyBytesInFlight(), 1200);
        QVERIFY(w.awaits(ConnectorPhase::Dele));
        QVERIFY(!w.awaits(ConnectorPhase::DeleOld));

        QCOMPARE(w.pop().phase, ConnectorPhase::Top);
        const PipelineWindow::Awaited body = w.pop();
        QCOMPARE(body.phase, ConnectorPhase::Retr);
        QCOMPARE(body.number, 1);
        QCOMPARE(w.headersInFlight(), 1);
        QCOMPARE(w.bodiesInFlight(), 1);
        QCOMPARE(w.bodyBytesInFlight(), 700);
        QCOMPARE(w.oldest().number, 2);
    }

    // A dropped connection awaits nothing, and nothing stays counted; whether
    // the server pipelines is still known to whoever asks after the check.
    void clearDropsTheCommandsOnly()
    {
        PipelineWindow w;
        w.setPipelining(true);
        w.push({ConnectorPhase::Top, 1});
        w.push({ConnectorPhase::Retr, 1, 500});
        w.clear();
        QVERIFY(w.isEmpty());
        QCOMPARE(w.headersInFlight(), 0);
        QCOMPARE(w.bodiesInFlight(), 0);
        QCOMPARE(w.bodyBytesInFlight(), 0);
        QVERIFY(w.pipelining());
    }
};

QTEST_GUILESS_MAIN(TestPipelineWindow)
#include "tst_pipelinewindow.moc"
