#include "TFormMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

TFormMain::TFormMain(QWidget *parent)
    : QMainWindow(parent), m_online(new QLabel(this)), m_dns(new QLabel(this)),
      m_summary(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Quorvel monitor"));
    statusBar()->addWidget(m_online);
    statusBar()->addWidget(m_dns);
    statusBar()->addWidget(m_summary, 1);
    resize(800, 500);
}

void TFormMain::setStatusPanels(const QString &online, const QString &dns, const QString &summary)
{
    m_online->setText(online);
    m_dns->setText(dns);
    m_summary->setText(summary);
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    Q_EMIT closeRequested();
    event->accept();
}
