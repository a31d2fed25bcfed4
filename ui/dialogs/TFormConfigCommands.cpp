// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormConfig.h"
#include "TFormConfigShared.h"

#include "Charset.h"
#include "ConfigEditors.h"
#include "DateTimeFormat.h"
#include "LinkLabel.h"
#include "PlainText.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace ConfigDialog;

namespace {
// The area handed to Tr with the texts below. The unnamed namespace keeps it local to this file;
// TFormConfigPages.cpp has its own constant, and both must hold the same value if the dialog's
// texts are to stay in one area.
constexpr const char *kArea = "FormConfig";
} // namespace

bool TFormConfig::isDnsServerEntry(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        const QString port = text.mid(colon + 1);
        // The five-digit cap keeps toInt far from overflow; "70000" passes here and is refused by
        // the range check. A colon with nothing after it is refused too.
        if (port.isEmpty() || port.size() > 5)
            return false;
        // Digits are compared one by one because toInt alone would also take a sign, as in "+53".
        for (QChar c : port) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const int p = port.toInt();
        if (p < 1 || p > 65535)
            return false;
    }
    // split keeps empty parts, so "1..2.3" also gives four parts and is refused for the empty one,
    // not for the count.
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Shows the reason beside the field, or hides the label when text is empty. Focus moves to the
// field only with an error, so a success leaves it where it was.
void TFormConfig::showUserDnsError(const QString &text)
{
    m_userError->setText(text);
    m_userError->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_userEdit->setFocus();
}

// The field's text when it may be taken; false (with the reason shown beside
// the field) when it may not, or nothing when it is empty.
bool TFormConfig::takeUserDnsText(QString *text)
{
    *text = m_userEdit->text().trimmed();
    // An empty field is refused silently: a message already on show is neither replaced nor
    // removed.
    if (text->isEmpty())
        return false;
    if (!isDnsServerEntry(*text)) {
        showUserDnsError(Tr(kArea, "A DNS server is an IPv4 address, optionally followed by "
                                   "\":port\" (for example 192.0.2.53 or 127.0.0.1:5353)."));
        return false;
    }
    // The text is good, so a message left from an earlier try goes away.
    showUserDnsError(QString());
    return true;
}

void TFormConfig::userDnsAdd()
{
    QString text;
    if (!takeUserDnsText(&text))
        return;
    // Constructing the item with the list as parent already appends it, so no addItem follows.
    auto *item = new QListWidgetItem(text, m_userList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // Making the item current runs the row handler set in buildDns, which puts the trimmed text
    // back into the field.
    m_userList->setCurrentItem(item);
}

void TFormConfig::userDnsChange()
{
    QListWidgetItem *item = m_userList->currentItem();
    QString text;
    // The item is tested first, so without a current row the field is not checked and no error
    // appears.
    if (!item || !takeUserDnsText(&text))
        return;
    // Only the text changes; the row's tick and its place in the order stay.
    item->setText(text);
}

void TFormConfig::userDnsDelete()
{
    const int row = m_userList->currentRow();
    if (row < 0)
        return;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_userList->takeItem(row);
    // Keeps a row current after the removal. Deleting row 2 of three leaves two rows, and min(2,
    // 1) picks row 1; deleting row 0 picks the new row 0. With no rows left the field is cleared
    // here, since the row handler ignores -1.
    if (m_userList->count() > 0)
        m_userList->setCurrentRow(std::min(row, m_userList->count() - 1));
    else
        m_userEdit->clear();
}

// Moves the current server by the given number of rows, -1 for up and 1 for down. A move past
// either end does nothing. The same item object is taken out and put back, so its tick goes with
// it.
void TFormConfig::userDnsMove(int by)
{
    const int row = m_userList->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_userList->count())
        return;
    QListWidgetItem *item = m_userList->takeItem(row);
    m_userList->insertItem(to, item);
    m_userList->setCurrentRow(to);
    // The click gave the focus to the button; the list gets it back.
    m_userList->setFocus();
}

// Replaces the whole Windows list with what m_rescan returns. The ticks come from the returned
// flags, not from the rows shown before. Without a rescan function the list stays as it is,
// because calling an empty std::function would throw.
void TFormConfig::rescanDns()
{
    if (!m_rescan)
        return;
    m_windowsList->clear();
    for (const DnsServerEntry &e : m_rescan()) {
        auto *item = new QListWidgetItem(fromBytes(e.address), m_windowsList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(e.enabled ? Qt::Checked : Qt::Unchecked);
    }
}

// Lists ----------------------------------------------------------------------

TVSortGrid *TFormConfig::grid(Page page) const
{
    // Pages without a list have no ListGrid, so callers get null for them.
    return m_grids[page] ? m_grids[page]->grid : nullptr;
}

TVSortGridView *TFormConfig::gridView(Page page) const
{
    return m_grids[page] ? m_grids[page]->view : nullptr;
}

// Asks the editor for a new entry and turns the answer into rows; a cancelled window adds nothing.
// The cells must follow the column order of buildGrid: comment, address, and for e-mail the
// position as a number.
void TFormConfig::gridAdd(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !m_editors)
        return;
    QList<QStringList> rows;
    if (isEMailPage(page)) {
        const QString caption = page == BlackEMailPage ? Tr(kArea, "E-Mail BlackList entry")
                                                       : Tr(kArea, "E-Mail WhiteList entry");
        const std::optional<EMailInfo> e = m_editors->editEMailEntry(this, caption, nullptr);
        if (!e)
            return;
        rows.append({fromBytes(e->Comment), fromBytes(e->Address), QString::number(e->Position)});
    } else {
        const std::optional<IPEntryEdit> e = m_editors->addIPEntry(this);
        if (!e)
            return;
        // One IP window can return several entries; each becomes its own row with the same
        // comment.
        for (const QByteArray &entry : e->entries)
            rows.append({fromBytes(e->comment), fromBytes(entry)});
    }
    addGridRows(page, rows);
}

void TFormConfig::gridEdit(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !m_editors || !gridHasEntries(page))
        return;
    // Display row 0 is the heading and a negative row means no selection, so entries start at 1.
    const int shownRow = g->view->selectedDisplayRow();
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = g->grid->cells();
    // The view counts rows in sorted order while the cells are addressed by data row, hence the
    // conversion before reading or writing.
    const int row = cells.DataRow(shownRow);
    QStringList values;
    if (isEMailPage(page)) {
        EMailInfo old;
        old.Comment = toBytes(cells.GetCell(0, row));
        old.Address = toBytes(cells.GetCell(1, row));
        old.Position = cells.GetCell(2, row).toInt();
        const QString caption = page == BlackEMailPage ? Tr(kArea, "E-Mail BlackList entry")
                                                       : Tr(kArea, "E-Mail WhiteList entry");
        const std::optional<EMailInfo> e = m_editors->editEMailEntry(this, caption, &old);
        if (!e)
            return;
        values = {fromBytes(e->Comment), fromBytes(e->Address), QString::number(e->Position)};
    } else {
        const std::optional<IPEntryEdit> e = m_editors->editIPEntry(
            this, toBytes(cells.GetCell(1, row)), toBytes(cells.GetCell(0, row)));
        // One row is being edited, so just the first returned entry is used, and an empty answer
        // changes nothing.
        if (!e || e->entries.isEmpty())
            return;
        values = {fromBytes(e->comment), fromBytes(e->entries.first())};
    }
    g->grid->BeginUpdate();
    for (int c = 0; c < values.size(); ++c)
        cells.SetCell(c, row, values[c]);
    cells.Resort();
    g->grid->EndUpdate();
    // The new values may have sorted the entry elsewhere; its data row is unchanged and leads to
    // the new display row.
    g->view->SelectRow(cells.DisplayRow(row));
}

void TFormConfig::gridDelete(Page page)
{
    ListGrid *g = m_grids[page];
    if (!g || !gridHasEntries(page))
        return;
    const int shownRow = g->view->selectedDisplayRow();
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = g->grid->cells();
    const int row = cells.DataRow(shownRow);
    g->grid->BeginUpdate();
    // Two rows are the heading and one entry.
    if (cells.GetRowCount() <= 2) {
        // The only entry: the grid keeps one empty row.
        for (int c = 0; c < cells.GetColCount(); ++c)
            cells.SetCell(c, row, QString());
    } else {
        cells.DeleteRow(row);
    }
    cells.Resort();
    g->grid->EndUpdate();
    // With a heading and three entries, deleting display row 3 leaves three rows, and min(3, 2)
    // selects the new last entry. An emptied list gets no selection.
    if (gridHasEntries(page))
        g->view->SelectRow(std::min(shownRow, cells.GetRowCount() - 1));
}

void TFormConfig::gridImport(Page page)
{
    if (!m_editors || !isEMailPage(page))
        return;
    QList<QStringList> rows;
    for (const EMailInfo &e : m_editors->importAddresses(this, page == BlackEMailPage))
        rows.append({fromBytes(e.Comment), fromBytes(e.Address), QString::number(e.Position)});
    addGridRows(page, rows);
}

// RBL ------------------------------------------------------------------------

void TFormConfig::fillZoneList()
{
    // The row number is remembered, not the zone, so after a deletion the next zone takes the
    // selection.
    const int row = m_zoneList->currentRow();
    // Setting up an item in the list emits itemChanged. Until its index is stored, zoneItemChanged
    // would read 0 and write the tick into the first zone, so it must stay blocked during the
    // loop.
    m_filling = true;
    m_zoneList->clear();
    for (int i = 0; i < m_zones.size(); ++i) {
        if (m_hideDisabled->isChecked() && !m_zones[i].enabled)
            continue;
        auto *item = new QListWidgetItem(fromBytes(m_zones[i].name), m_zoneList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_zones[i].enabled ? Qt::Checked : Qt::Unchecked);
        // With hidden zones the row is not the index. If zone 1 of three is disabled and hidden,
        // row 1 stands for m_zones[2].
        item->setData(Qt::UserRole, i);
    }
    m_filling = false;
    if (row >= 0 && m_zoneList->count() > 0)
        m_zoneList->setCurrentRow(std::min(row, m_zoneList->count() - 1));
    updateMenus();
}

void TFormConfig::zoneItemChanged(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const int zone = item->data(Qt::UserRole).toInt();
    // Only the copy is updated. A zone unticked while disabled ones are hidden stays visible until
    // the next refill.
    if (zone >= 0 && zone < m_zones.size())
        m_zones[zone].enabled = item->checkState() == Qt::Checked;
}

int TFormConfig::selectedZone() const
{
    QListWidgetItem *item = m_zoneList->currentItem();
    // A current item can exist without being selected, and then counts as no zone.
    if (!item || !item->isSelected())
        return -1;
    return item->data(Qt::UserRole).toInt();
}

QByteArrayList TFormConfig::zoneDnsServers() const
{
    QByteArrayList servers = m_storedSystemDns;
    for (int i = 0; i < m_userList->count(); ++i) {
        const QByteArray address = toBytes(m_userList->item(i)->text());
        if (m_userList->item(i)->checkState() == Qt::Checked && !servers.contains(address))
            servers.append(address);
    }
    return servers;
}

void TFormConfig::zoneAdd()
{
    if (!m_editors)
        return;
    const std::optional<RBLServerInfo> zone = m_editors->editZone(this, nullptr, zoneDnsServers());
    if (!zone)
        return;
    m_zones.append(*zone);
    fillZoneList();
    // Selects the new zone by its index, the last in m_zones. If it is disabled and disabled zones
    // are hidden, no row matches and the selection stays as fillZoneList left it.
    for (int r = 0; r < m_zoneList->count(); ++r) {
        if (m_zoneList->item(r)->data(Qt::UserRole).toInt() == m_zones.size() - 1)
            m_zoneList->setCurrentRow(r);
    }
}

void TFormConfig::zoneEdit()
{
    const int zone = selectedZone();
    if (!m_editors || zone < 0 || zone >= m_zones.size())
        return;
    const std::optional<RBLServerInfo> edited =
        m_editors->editZone(this, &m_zones[zone], zoneDnsServers());
    if (!edited)
        return;
    m_zones[zone] = *edited;
    fillZoneList();
}

void TFormConfig::zoneDelete()
{
    const int zone = selectedZone();
    if (zone < 0 || zone >= m_zones.size())
        return;
    m_zones.removeAt(zone);
    // The removal shifts all later indexes, so the numbers stored in the items are stale until
    // this refill.
    fillZoneList();
}

// Keys of the lists: Ctrl alone with Insert, Delete or Enter.
bool TFormConfig::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is dropped so that Ctrl with the keypad's Enter, Ins or Del counts as Ctrl
    // alone.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    const bool ours =
        k == Qt::Key_Insert || k == Qt::Key_Delete || k == Qt::Key_Return || k == Qt::Key_Enter;
    if (!ours || !(mods & Qt::ControlModifier))
        return QDialog::eventFilter(watched, event);
    // Ctrl with any other modifier does nothing at all.
    if (mods != Qt::ControlModifier)
        return true;
    if (watched == m_zoneList) {
        if (k == Qt::Key_Insert)
            zoneAdd();
        else if (k == Qt::Key_Delete)
            zoneDelete();
        else
            zoneEdit();
        // Returning true keeps the key from the list's own handling.
        return true;
    }
    for (int p = 0; p < PageCount; ++p) {
        if (m_grids[p] && watched == m_grids[p]->view) {
            if (k == Qt::Key_Insert)
                gridAdd(Page(p));
            else if (k == Qt::Key_Delete)
                gridDelete(Page(p));
            else
                gridEdit(Page(p));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Enables Delete and Edit to match the lists; Add is left alone. The zone actions are used without
// a null check, so buildRbl must have run before the first call.
void TFormConfig::updateMenus()
{
    for (int p = 0; p < PageCount; ++p) {
        if (!m_grids[p])
            continue;
        const bool entries = gridHasEntries(Page(p));
        m_grids[p]->del->setEnabled(entries);
        m_grids[p]->edit->setEnabled(entries);
    }
    const bool zone = selectedZone() >= 0;
    m_zoneDelete->setEnabled(zone);
    m_zoneEdit->setEnabled(zone);
}

// Plugins and language -------------------------------------------------------
