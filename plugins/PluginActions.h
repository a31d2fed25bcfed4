// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The back interface: the one function plug-ins call to ask the host for
// services, and the table of menu actions they registered with "AddMenu".
// Main thread only; it does not take the plug-in call lock, so a plug-in may
// call it from inside _SetBackInterface.
#include "quorvel_plugin.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <vector>

class MessInfoClass;
class TVPlugin;

class PluginActions : public QObject
{
    Q_OBJECT
public:
    // Room for this many actions over the whole run; entries are never freed.
    static constexpr int kCapacity = 10000;

    // The back-interface function routes to the newest instance.
    explicit PluginActions(TVPlugin &plugins, QObject *parent = nullptr);
    ~PluginActions() override;

    // The function handed to plug-ins through _SetBackInterface.
    static int32_t BackInterface(int32_t pluginId, const char *command, void *args);
    qv_back_interface function() const { return &PluginActions::BackInterface; }

    int32_t handle(int32_t pluginId, const char *command, void *args);

    int count() const { return int(m_actions.size()); }
    QByteArray caption(int tag) const;
    QString icon(int tag) const; // image file, empty for none
    int plugin(int tag) const;

    enum class Outcome
    {
        NoSuchAction,
        Failed,    // the action threw or crashed: nothing changed
        Unchanged, // no message, or the flag left at 0
        Replaced,
        Deleted,
        Lost // the selected message disappeared meanwhile
    };
    // Runs the action under tag for the account shown (-1: none) and the
    // message numbered messageNumber (1-based) in box; box null or number < 1
    // means no message.
    Outcome runAction(int tag, int account, MessInfoClass *box, int messageNumber);

Q_SIGNALS:
    // A command for the "Plugins Actions" menu; the first enables the menu.
    void actionAdded(int tag, const QByteArray &caption, const QString &iconPath);
    // An action replaced or deleted a message: grid and tree need a refresh.
    void messagesChanged(int account);

private:
    struct Action
    {
        int plugin;
        QByteArray caption;
        QString icon;
        qv_action function;
    };
    TVPlugin &m_plugins;
    std::vector<Action> m_actions;
};
