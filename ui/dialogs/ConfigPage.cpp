// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

// Gives the configuration pages' lists their menu items and their Ctrl keys. menuAction builds an
// item whose shortcut is there to be seen, while the key press itself goes through runListKey,
// which has listKey classify it and then calls the matching command.
QAction *ConfigPage::menuAction(QMenu *menu, const QByteArray &name, const char *text,
                                const QKeySequence &key)
{
    auto *a = new QAction(menu);
    m_texts.named(a, name.constData(), text);
    if (!key.isEmpty()) {
        // Shown in the menu; the keys themselves are taken by the list (only
        // with Ctrl alone held).
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setShortcutVisibleInContextMenu(true);
    }
    menu->addAction(a);
    return a;
}

ConfigPage::ListKey ConfigPage::listKey(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return ListKey::None;
    auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the number pad carries the keypad modifier; with that removed, Ctrl and that Enter
    // still compare equal to Ctrl alone.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    const bool ours =
        k == Qt::Key_Insert || k == Qt::Key_Delete || k == Qt::Key_Return || k == Qt::Key_Enter;
    if (!ours || !(mods & Qt::ControlModifier))
        return ListKey::None;
    // Ctrl+Shift+Delete, for example, runs no command, yet runListKey reports it as handled.
    if (mods != Qt::ControlModifier)
        return ListKey::Swallowed;
    if (k == Qt::Key_Insert)
        return ListKey::Add;
    return k == Qt::Key_Delete ? ListKey::Delete : ListKey::Edit;
}

bool ConfigPage::runListKey(QEvent *event, const ListCommands &commands)
{
    switch (listKey(event)) {
    case ListKey::None:
        return false;
    case ListKey::Swallowed:
        break;
    case ListKey::Add:
        commands.add();
        break;
    case ListKey::Delete:
        commands.remove();
        break;
    case ListKey::Edit:
        commands.edit();
        break;
    }
    return true;
}
