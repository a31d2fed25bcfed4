// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Joins the log window and the statistics window to the main window: the
// Logs menu's commands and toolbar button, the log window's visibility and
// docking as a page, the account events' context menu, always-on-top and
// the log window's settings.
#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class Runtime;
struct GlobalSettings;
class TFormLog;
class TFormMain;

class LogWindowBinding : public QObject
{
    Q_OBJECT
public:
    // Docking and undocking let the page area settle this long before the
    // pages are counted (and a stored docked window is docked again).
    static constexpr int kPageCheckMs = 100;

    LogWindowBinding(Runtime &runtime, TFormMain &window);

    TFormLog *logWindow() const;
    // Shows or hides the log window (docked as a page when it is docked);
    // follows ShowLogWindow and the command's check mark.
    void setShown(bool shown);
    bool isShown() const;
    void dock(bool docked);
    void retranslate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepChoices();
    void buildMenus();
    void putInPages();
    void takeOutOfPages();
    void floatOut();
    void placeBesideMainWindow();
    void checkPages();
    void pageChanged(int index);
    void showStatistics();
    void bindEvents();
    void writeSettings();
    // The engine's settings, where the log window's choices are kept.
    GlobalSettings &settings() const;

    Runtime &m_runtime;
    TFormMain &m_window;
    QPointer<TFormLog> m_log;
    QMenu *m_clearMenu = nullptr;
    QMenu *m_saveMenu = nullptr;
    QMenu *m_eventsMenu = nullptr;
    // The menus' items in their tables' order, for their captions.
    QList<QAction *> m_clearItems;
    QList<QAction *> m_saveItems;
    QAction *m_eventsClear = nullptr;
    QAction *m_eventsSave = nullptr;
    bool m_besidePlaced = false;
};

// Made once the settings are read; lives as long as the main window.
void BindLogWindow(Runtime &runtime, TFormMain &window);
