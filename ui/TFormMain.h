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

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_online;
    QLabel *m_dns;
    QLabel *m_summary;
};
