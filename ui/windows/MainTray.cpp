// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainTray.h"

#include "Translation.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace TrayPictures {

namespace {

// An envelope, with a dot for each kind of activity.
QIcon draw(QColor envelope, QColor connectors, QColor clients, bool dns)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(envelope);
    p.drawRect(QRectF(3, 8, 26, 18));
    p.drawPolyline(QList<QPointF>{{3, 8}, {16, 18}, {29, 8}});
    auto dot = [&p](QColor c, QPointF at) {
        // A default-constructed QColor is invalid, so the colour "none" in strip() leaves its dot
        // out.
        if (!c.isValid())
            return;
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(c);
        p.drawEllipse(at, 5, 5);
    };
    dot(connectors, {25, 7});
    dot(clients, {7, 7});
    if (dns)
        dot(QColor(230, 170, 0), {25, 25});
    return QIcon(pixmap);
}

} // namespace

const QList<QIcon> &strip()
{
    // Painted on the first call and kept. QPixmap needs the GUI application, so that call must
    // come after it exists.
    static const QList<QIcon> pictures = [] {
        const QColor offline(170, 170, 170), online(250, 250, 235);
        const QColor session(40, 140, 40), client(40, 90, 200), none;
        QList<QIcon> l;
        // The order is the index that setPicture() takes. From 1 to 4, adding 4 gives the same
        // picture with the DNS dot: 3 is a session, 7 a session with DNS.
        l << draw(offline, none, none, false) << draw(online, none, none, false)
          << draw(online, none, client, false) << draw(online, session, none, false)
          << draw(online, session, client, false) << draw(online, none, none, true)
          << draw(online, none, client, true) << draw(online, session, none, true)
          << draw(online, session, client, true);
        return l;
    }();
    return pictures;
}

} // namespace TrayPictures

// The menu and its actions are built even where there is no notification area, so the other
// methods can use them without a check. QMenu takes a widget as parent and this is a plain
// QObject, so the destructor deletes the menu.
MainTray::MainTray(QObject *parent) : QObject(parent), m_menu(new QMenu)
{
    m_hide = m_menu->addAction(QString(), this, &MainTray::hideRequested);
    m_show = m_menu->addAction(QString(), this, &MainTray::showRequested);
    m_getAll = m_menu->addAction(QString(), this, &MainTray::getMailForAllRequested);
    m_menu->addSeparator();
    m_exit = m_menu->addAction(QString(), this, &MainTray::exitRequested);
    m_hide->setObjectName(QStringLiteral("TrayMenuHide"));
    m_show->setObjectName(QStringLiteral("TrayMenuShow"));
    m_getAll->setObjectName(QStringLiteral("TrayMenuGetMailAll"));
    m_exit->setObjectName(QStringLiteral("TrayMenuExit"));
    retranslate();
    setWindowShown(true);
    m_flash.setInterval(500);
    connect(&m_flash, &QTimer::timeout, this, [this] {
        m_flashPhase = !m_flashPhase;
        // The flash alternates with the offline picture, the one without colour.
        showPicture(m_flashPhase ? 0 : m_picture);
    });
    // Without a notification area m_icon stays null and showPicture() draws nothing, while the
    // picture number and the flashing state are still kept.
    if (available()) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu);
        m_icon->setToolTip(QStringLiteral("Quorvel"));
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // A request for the context menu arrives here as well, with its own reason,
                    // and must not bring up the window.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        Q_EMIT showRequested();
                });
        // m_picture is still -1 here, so index 0 counts as a change and the icon has a picture
        // before it is shown.
        setPicture(0);
        m_icon->show();
    }
}

MainTray::~MainTray()
{
    delete m_menu;
}

namespace {
std::function<bool()> &availabilityAnswer()
{
    // Built on first use, so an answer can be set before a tray exists. The constructor asks once;
    // a later change does not add or remove the icon of an existing tray.
    static std::function<bool()> answer;
    return answer;
}
} // namespace

bool MainTray::available()
{
    const auto &answer = availabilityAnswer();
    return answer ? answer() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainTray::setAvailability(std::function<bool()> answer)
{
    availabilityAnswer() = std::move(answer);
}

void MainTray::retranslate()
{
    m_hide->setText(Tr("FormMain", "&Hide monitor"));
    m_show->setText(Tr("FormMain", "&Show monitor"));
    m_getAll->setText(Tr("FormMain", "&Get mail for all"));
    m_exit->setText(Tr("FormMain", "E&xit"));
}

void MainTray::setWindowShown(bool shown)
{
    m_hide->setVisible(shown);
    m_show->setVisible(!shown);
    m_menu->setDefaultAction(shown ? m_hide : m_show);
}

void MainTray::setPicture(int index)
{
    // An index outside the strip is ignored, and so is the current one, which spares setting the
    // same icon again.
    if (index < 0 || index >= TrayPictures::strip().size() || index == m_picture)
        return;
    m_picture = index;
    // While flashing, the new picture is just stored; the timer shows it at its next coloured
    // phase.
    if (!m_flash.isActive())
        showPicture(index);
}

void MainTray::setFlashing(bool on)
{
    // Repeating the current state must not restart the timer, or frequent calls would keep pushing
    // the next change of picture away.
    if (on == m_flash.isActive())
        return;
    if (on) {
        m_flash.start();
    } else {
        m_flash.stop();
        // The phase goes back to the start so that the next flashing begins with the offline
        // picture, and the current picture returns at once whichever phase was showing.
        m_flashPhase = false;
        showPicture(m_picture);
    }
}

void MainTray::showPicture(int index)
{
    // m_picture is -1 until the first setPicture(), and that is no index into the strip.
    if (index < 0)
        return;
    if (m_icon)
        m_icon->setIcon(TrayPictures::strip()[index]);
}
