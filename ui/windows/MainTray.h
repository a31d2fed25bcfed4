// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The icon in the notification area: nine pictures for the program's state,
// animated while flashing accounts hold mail, and its menu.
#include <QIcon>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace TrayPictures {
// The strip of nine pictures, index 0 to 8: offline idle, online idle, local
// clients, connector sessions, both; 5 to 8 the same with DNS questions running.
const QList<QIcon> &strip();
} // namespace TrayPictures

class MainTray : public QObject
{
    Q_OBJECT
public:
    explicit MainTray(QObject *parent = nullptr);
    ~MainTray() override;

    // False where the desktop has no notification area.
    static bool available();
    // Replaces the desktop's answer (tests); an empty function restores it.
    static void setAvailability(std::function<bool()> answer);

    void setPicture(int index);
    int picture() const { return m_picture; }
    // Alternates the picture every 500 ms while on.
    void setFlashing(bool on);
    bool flashing() const { return m_flash.isActive(); }
    // The window is visible: "Hide monitor" is offered, else "Show monitor".
    void setWindowShown(bool shown);
    void retranslate();
    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    void showRequested();
    void hideRequested();
    void getMailForAllRequested();
    void exitRequested();

private:
    void showPicture(int index);

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu;
    QAction *m_hide;
    QAction *m_show;
    QAction *m_getAll;
    QAction *m_exit;
    QTimer m_flash;
    int m_picture = -1;
    bool m_flashPhase = false;
};
