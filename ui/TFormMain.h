#pragma once
// The main window, "Quorvel monitor". It observes the runtime and calls its
// operations; it holds no state of its own beyond what it shows.
#include <QMainWindow>

class QLabel;

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(QWidget *parent = nullptr);

    void setStatusPanels(const QString &online, const QString &dns, const QString &summary);
    // Where mail clients connect, or why they cannot; the tool tip says more.
    void setLocalServerStatus(const QString &text, const QString &details);
    QString localServerStatus() const;
    // Shows the "how to connect your mail client" text in a box that does not
    // block the window (its text can be selected and copied).
    void showMailClientHelp(const QString &text);

Q_SIGNALS:
    void closeRequested();
    // Help, "How to connect your mail client".
    void mailClientHelpRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_online;
    QLabel *m_dns;
    QLabel *m_summary;
    QLabel *m_server;
};
