// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginActions.h"

#include "KeptTexts.h"
#include "MessInfoClass.h"
#include "PluginGuard.h"
#include "TVPlugin.h"
#include "Translation.h"

#include <QPointer>
#include <cstring>

namespace {
// The instance the C function reaches; the newest one created.
QPointer<PluginActions> g_current;

// Position of the message with this unique id, or -1.
int findById(const MessInfoClass &box, int hint, const QByteArray &id)
{
    // The hint is tried first because the message normally stays where it was. The full scan runs
    // only when the box has become shorter or another id sits at that position.
    if (hint < box.Count() && box.GetUniqueId(hint) == id)
        return hint;
    for (int i = 0; i < box.Count(); ++i) {
        if (box.GetUniqueId(i) == id)
            return i;
    }
    return -1;
}
} // namespace

PluginActions::PluginActions(TVPlugin &plugins, QObject *parent)
    : QObject(parent), m_plugins(plugins)
{
    // Reserving the full capacity up front means push_back never reallocates. runAction holds a
    // reference to an Action while the plug-in runs, and that plug-in may call "AddMenu" in the
    // meantime.
    m_actions.reserve(kCapacity);
    g_current = this;
}

PluginActions::~PluginActions() = default;

int32_t PluginActions::BackInterface(int32_t pluginId, const char *command, void *args)
{
    // The QPointer turns null when the instance is destroyed, so a plug-in calling after that gets
    // QV_BACK_FAILED instead of reaching a dead object.
    PluginActions *self = g_current.data();
    return self ? self->handle(pluginId, command, args) : QV_BACK_FAILED;
}

int32_t PluginActions::handle(int32_t pluginId, const char *command, void *args)
{
    m_plugins.log("Plugin asked for BackInterface:");
    // This line runs before the null check below, so a null command is logged as empty text.
    m_plugins.log("PluginID: " + QByteArray::number(pluginId) +
                  " Command: " + QByteArray(command ? command : ""));
    if (pluginId < 0 || pluginId >= m_plugins.count()) {
        m_plugins.log("Invalid PluginID");
        return QV_BACK_BAD_ARGUMENTS;
    }
    if (!command || !args) {
        m_plugins.log("Bad arguments");
        return QV_BACK_BAD_ARGUMENTS;
    }
    if (std::strcmp(command, "AddMenu") != 0) {
        m_plugins.log("Unknown or unsupported command");
        return QV_BACK_UNSUPPORTED;
    }
    m_plugins.log("Command \"AddMenu\" accepted");
    // The layout of args depends on the command, so the cast comes only after the name has
    // matched.
    const auto *record = static_cast<const qv_add_menu_record *>(args);
    if (!record->caption || !record->action) {
        m_plugins.log("Bad arguments");
        return QV_BACK_BAD_ARGUMENTS;
    }
    if (count() >= kCapacity) {
        m_plugins.log("Action table is full");
        return QV_BACK_BAD_ARGUMENTS;
    }
    // The caller is plug-in code behind a C function pointer, so exceptions are turned into a
    // return code here and do not cross that boundary.
    try {
        const QByteArray caption(record->caption);
        const QByteArray iconName(record->icon_name ? record->icon_name : "");
        const QString icon = m_plugins.GetPluginIconResID(pluginId, iconName);
        // The tag is the index the new entry is about to get: 0 for the first action, 1 for the
        // next. Entries are never removed, so a tag stays valid as long as this object.
        const int tag = count();
        m_actions.push_back(Action{pluginId, caption, icon, record->action});
        Q_EMIT actionAdded(tag, caption, icon);
    } catch (...) {
        m_plugins.log(kCommandFailed);
        m_plugins.log("Command \"AddMenu\" executing failed");
        return QV_BACK_FAILED;
    }
    m_plugins.log("Command \"AddMenu\" completed successfully");
    return QV_BACK_OK;
}

QByteArray PluginActions::caption(int tag) const
{
    return tag >= 0 && tag < count() ? m_actions[size_t(tag)].caption : QByteArray();
}

QString PluginActions::icon(int tag) const
{
    return tag >= 0 && tag < count() ? m_actions[size_t(tag)].icon : QString();
}

int PluginActions::plugin(int tag) const
{
    return tag >= 0 && tag < count() ? m_actions[size_t(tag)].plugin : -1;
}

PluginActions::Outcome PluginActions::runAction(int tag, int account, MessInfoClass *box,
                                                int messageNumber)
{
    if (tag < 0 || tag >= count())
        return Outcome::NoSuchAction;
    const Action &action = m_actions[size_t(tag)];
    const int position = messageNumber - 1;
    // Numbers are 1-based: 1 gives position 0, while 0 gives -1 and so counts as no message.
    const bool hasMessage = account >= 0 && box && position >= 0 && position < box->Count();
    QByteArray text;
    QByteArray id;
    if (hasMessage) {
        text = box->ReadMessage(position);
        id = box->GetUniqueId(position);
    }
    m_plugins.log(TrDataModule("Calling Action: Caption: ") + action.caption);
    uint8_t changed = 0;
    const char *logMessage = nullptr;
    const char *result = nullptr;
    QByteArray newText;
    const bool ok = PluginGuard::call([&] {
        // text is a local copy that outlives the call, so the pointer stays good while the action
        // runs. Without a message the action gets null.
        result = action.function(account, hasMessage ? text.constData() : nullptr, &changed,
                                 &logMessage);
        // The result is plug-in memory, so it is copied inside the guard, where a bad pointer ends
        // as Failed.
        if (changed && result)
            newText = QByteArray(result);
    });
    if (!ok) {
        m_plugins.log(TrDataModule(kMenuFunctionFailed));
        return Outcome::Failed;
    }
    m_plugins.deliverMessage(account, logMessage);
    if (!hasMessage || !changed)
        return Outcome::Unchanged;
    // The box may have moved on while the action ran: act on the same message.
    const int now = findById(*box, position, id);
    if (now < 0)
        return Outcome::Lost;
    Outcome outcome = Outcome::Failed;
    // With the changed flag set, a non-null result is the replacement text and a null one asks for
    // deletion.
    if (result) {
        if (box->ReplaceMessage(now, newText))
            outcome = Outcome::Replaced;
    } else {
        box->MarkDeleted(now);
        if (box->Commit())
            outcome = Outcome::Deleted;
    }
    // Sent for a failed replace or commit as well, since MarkDeleted may already have altered the
    // box.
    Q_EMIT messagesChanged(account);
    return outcome;
}
