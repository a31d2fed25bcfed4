/*
 * Builds the main window's frame: four status bar labels and a Help menu. Callers push finished
 * texts in through the setters, and the labels are the only place those texts are kept. User
 * actions go out as signals, so the window does not decide what closing or asking for help leads
 * to; whoever handles mailClientHelpRequested supplies the text for showMailClientHelp.
 */
#include "TFormMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

TFormMain::TFormMain(QWidget *parent)
    : QMainWindow(parent), m_online(new QLabel(this)), m_dns(new QLabel(this)),
      m_summary(new QLabel(this)), m_server(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Quorvel monitor"));
    // Texts from outside (account names, system errors) are never read as markup.
    for (QLabel *label : {m_online, m_dns, m_summary, m_server})
        label->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_online);
    statusBar()->addWidget(m_dns);
    statusBar()->addWidget(m_summary);
    m_server->setObjectName(QStringLiteral("localServerStatus"));
    // The reason the server could not start is long: it takes the rest of the
    // bar and wraps rather than being cut off.
    m_server->setWordWrap(true);
    // Stretch 1 gives this label the spare width; the three before it have stretch 0 and keep to
    // their own size.
    statusBar()->addWidget(m_server, 1);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction *clientHelp = help->addAction(QStringLiteral("How to connect your &mail client..."));
    clientHelp->setObjectName(QStringLiteral("actionMailClientHelp"));
    connect(clientHelp, &QAction::triggered, this, &TFormMain::mailClientHelpRequested);
    resize(800, 500);
}

void TFormMain::setStatusPanels(const QString &online, const QString &dns, const QString &summary)
{
    m_online->setText(online);
    m_dns->setText(dns);
    m_summary->setText(summary);
}

void TFormMain::setLocalServerStatus(const QString &text, const QString &details)
{
    m_server->setText(text);
    m_server->setToolTip(details);
}

QString TFormMain::localServerStatus() const
{
    return m_server->text();
}

void TFormMain::showMailClientHelp(const QString &text)
{
    // open() returns at once, so the box cannot live on the stack. It is modal to this window and
    // deletes itself when closed; another call makes a new one.
    auto *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Connect your mail client"), text,
                        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("mailClientHelpBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    // Directly connected handlers run before the window closes. They cannot hold it back, because
    // the event is accepted afterwards regardless.
    Q_EMIT closeRequested();
    event->accept();
}
