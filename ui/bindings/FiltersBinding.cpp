// SPDX-License-Identifier: GPL-3.0-or-later
#include "FiltersBinding.h"

#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "FilterEditing.h"
#include "MessInfoClass.h"
#include "Runtime.h"
#include "TFormFilters.h"
#include "TFormMain.h"
#include "TVSortGrid.h"

#include <QAction>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace {

QList<QByteArray> accountNames(const ExternalServersClass &accounts)
{
    QList<QByteArray> names;
    for (int i = 0; i < accounts.Count(); ++i)
        names.append(accounts.At(i).Settings.Name);
    return names;
}

// The header of the message selected in the main window's grid, unfolded,
// without body lines; nothing when an account node is shown or no row with a
// message number is selected.
std::optional<QByteArray> selectedHeader(ExternalServersClass &accounts, TFormMain &window)
{
    const TreePosition shown = window.shown();
    if (!accounts.IsValidIndex(shown.account) || shown.part == ViewPart::Account)
        return std::nullopt;
    const int row = window.gridView()->selectedDisplayRow();
    if (row <= 0)
        return std::nullopt;
    bool ok = false;
    const int number = window.grid()->GetCell(0, window.grid()->DataRow(row)).toInt(&ok);
    MessInfoClass *box = AccountBox(accounts.At(shown.account), TreeRows::boxOf(shown.part));
    if (!ok || number <= 0 || !box || number > box->Count())
        return std::nullopt;
    return box->ReadTop(number - 1, 0, false);
}

} // namespace

void BindFilterEditor(Runtime &runtime, TFormMain &window)
{
    // One editor for the program's life, made at its first opening.
    auto editing = std::shared_ptr<FilterEditing>(FilterEditing::forProgram(runtime.engine()));
    auto form = std::make_shared<QPointer<TFormFilters>>();
    QAction *command = window.command(MainCommand::Filters);
    ExternalServersClass &accounts = runtime.engine().accounts();
    QObject::connect(command, &QAction::triggered, &window, [&accounts, &window, editing, form] {
        if (!*form) {
            *form = new TFormFilters(*editing, &window);
            (*form)->setMessageSource(
                [&accounts, &window] { return selectedHeader(accounts, window); });
            QPointer<QAction> button = window.command(MainCommand::Filters);
            QObject::connect(*form, &QDialog::finished, &window, [button] {
                if (button) {
                    button->setChecked(false);
                    button->setCheckable(false);
                }
            });
        }
        TFormFilters *editor = *form;
        if (editor->isVisible())
            return;
        editor->prepare(accountNames(accounts));
        editor->setGetMessageEnabled(window.shown().part != ViewPart::Account);
        editor->open();
        // The toolbar's button shows down while the editor is open.
        QPointer<QAction> button = window.command(MainCommand::Filters);
        QTimer::singleShot(10, editor, [editor, button] {
            if (button && editor->isVisible()) {
                button->setCheckable(true);
                button->setChecked(true);
            }
        });
    });
    // An account created, renamed or deleted meanwhile: the copy follows, or
    // the running list would lose the change at Close.
    accounts.addRenameListener(
        [&accounts, form](const QByteArray &oldName, const QByteArray &newName) {
            if (*form && (*form)->isVisible())
                (*form)->accountRenamed(oldName, newName, accountNames(accounts));
        });
    window.showCommand(MainCommand::Filters);
}
