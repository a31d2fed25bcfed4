// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// " POP3 Connector Session Progress ": the queue of sessions on the left, the
// shown account's session on the right.
#include <QDateTime>
#include <QGroupBox>
#include <optional>

class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QProgressBar;
class ServerInfo;

// The figures of one account's session as the panel shows them.
struct SessionFigures
{
    QString server; // host ":" port
    bool running = false;
    QString status;
    int current = 0, count = 0;       // message number / messages on the server
    int processed = 0, toProcess = 0; // by the processing thread
    qint64 currentDone = 0, currentSize = 0;
    qint64 bytesDone = 0, bytesTotal = 0;
    int realCount = 0;
    qint64 realBytes = 0;
    qint64 elapsedSecs = 0;
    std::optional<qint64> estimateSecs; // left, once something was received
    std::optional<QTime> nextCheck;     // idle: time to the next periodic check

    static SessionFigures of(const ServerInfo &account, bool running, const QDateTime &now);
};

class SessionPanel : public QGroupBox
{
    Q_OBJECT
public:
    explicit SessionPanel(QWidget *parent = nullptr);

    void show(const std::optional<SessionFigures> &figures);
    // One line per queue entry; the selection stays at its position.
    void setQueueLines(const QStringList &lines, const QList<bool> &active);
    QListWidget *queueList() const { return m_queue; }
    int selectedQueueLine() const;
    void retranslate();

    // The texts shown, for tests and the language files.
    QString fieldText(const char *name) const;

Q_SIGNALS:
    void queueDeleteRequested(int line);
    void queueBreakRequested(int line);

private:
    void updateQueueMenu();

    QListWidget *m_queue;
    QMenu *m_queueMenu;
    QAction *m_queueDelete;
    QAction *m_queueBreak;
    QList<bool> m_active;
    QLabel *m_serverCaption, *m_server;
    QLabel *m_statusCaption, *m_status;
    QLabel *m_messCaption, *m_mess, *m_processed;
    QLabel *m_messBytes;
    QLabel *m_totalCaption, *m_total;
    QLabel *m_realCaption, *m_real;
    QLabel *m_timeCaption, *m_time;
    QLabel *m_next;
    QProgressBar *m_messGauge, *m_totalGauge, *m_processedGauge;
    QWidget *m_running;
};

// "#,##0": thousands grouped with commas.
QString GroupedNumber(qint64 n);
