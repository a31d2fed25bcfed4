// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigListPages.h"

#include "Charset.h"
#include "ConfigEditors.h"
#include "DialogParts.h"
#include "TVSortGrid.h"
#include "Translation.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Edits one of four lists, black or white, of e-mail strings or of IP masks, as the kind given to
// the constructor says. fillLists() copies the list into the grid, the menu, keys and double click
// change it there, and storeLists() writes it back, so the grid is the working copy in between.
// Row 0 holds the titles, and an empty list is kept as one blank row. Sorting makes display rows
// differ from data rows, so selections pass through DataRow() before cells are touched. The lists
// hold Windows-1251 bytes, the grid QString.
constexpr const char *kArea = "FormConfig";

// Draws the position cell of the e-mail grids: 0 "From", anything else "To".
class PositionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the drawing changes: the cell keeps its number, which the sorting and storeLists() use.
    // Empty text stays empty, or the blank row of an empty list would show "From".
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        const QString text = value.toString();
        if (text.isEmpty())
            return text;
        return text.toInt() == 0 ? Tr(kArea, "From") : Tr(kArea, "To");
    }
};

// This column order is relied on elsewhere: storeLists() and edit() read comment, address and
// position back as columns 0, 1 and 2.
QStringList EMailRow(const EMailInfo &e)
{
    return {Charset::fromWin1251(e.Comment), Charset::fromWin1251(e.Address),
            QString::number(e.Position)};
}

// The names of the four pages' parts, in the order of the kinds.
struct ListNames
{
    // menu is a prefix for the action names: "PopupMenuBlackList" gives "PopupMenuBlackListAdd".
    // hint may be null, and the page then sets none.
    const char *titleName, *title, *grid, *menu, *hint;
};
// The constructor indexes this with the kind and no bounds check, so a new kind needs its row at
// the matching place.
const ListNames kNames[] = {
    {"LEMailBL", "E-Mail's Black List", "DrawGridEMailBlackList", "PopupMenuEMailBlackList",
     "Messages with this strings in From header\r\nwill be always threat as spam"},
    {"LEMailWL", "E-Mail's White List", "DrawGridEMailWhiteList", "PopupMenuEMailWhiteList",
     "Messages with this addresses in From header\r\nwill not be checked on RBL servers"},
    {"LIPBL", "IP addresses Black List", "DrawGridBlackList", "PopupMenuBlackList", nullptr},
    {"LIPWL", "IP addresses White List", "DrawGridWhiteList", "PopupMenuWhiteList", nullptr},
};

} // namespace

ListConfigPage::ListConfigPage(ConfigTexts &texts, Kind kind) : ConfigPage(texts), m_kind(kind)
{
    const bool email = isEMail();
    const ListNames &names = kNames[kind];
    auto *v = new QVBoxLayout(this);
    v->addWidget(named(PlainLabel(this, names.titleName), names.titleName, names.title));
    m_grid = new TVSortGrid(email ? 3 : 2, this);
    // One row for the titles and one blank row, the form an empty list has throughout this page.
    m_grid->cells().SetRowCount(2);
    // The callback is kept by the grid and runs long after the constructor, hence the capture of
    // email by value.
    m_grid->cells().OnGetSortStyle = [email](int column) {
        if (email)
            return column == 2 ? SortStyle::Number : SortStyle::Text;
        return column == 1 ? SortStyle::IpMask : SortStyle::Text;
    };
    m_grid->SetSortEnabled(true);
    m_view = named(new TVSortGridView(this), names.grid);
    m_view->setGrid(m_grid);
    // In the IP grids the last column, the mask, takes the spare width. In the e-mail grids the
    // address in column 1 does so instead, and the position column stays narrow.
    m_view->horizontalHeader()->setStretchLastSection(!email);
    if (email) {
        m_view->setItemDelegateForColumn(2, new PositionDelegate(m_view));
        m_view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    m_view->setColumnWidth(0, 150);
    if (names.hint)
        hint(m_view, names.hint);
    v->addWidget(m_view, 1);
    m_menu = new QMenu(this);
    const QByteArray prefix = names.menu;
    m_add = menuAction(m_menu, prefix + "Add", "&Add", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    // The suffix differs between the kinds, "PopupMenuEMailBlackListDel" but
    // "PopupMenuBlackListDelete", so the two cannot be merged without changing an action's name.
    m_del = menuAction(m_menu, prefix + (email ? "Del" : "Delete"), "&Delete",
                       QKeySequence(Qt::CTRL | Qt::Key_Delete));
    m_edit = menuAction(m_menu, prefix + "Edit", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_Return));
    if (email) {
        m_menu->addSeparator();
        m_import = menuAction(m_menu, prefix + "Import", "Import...", {});
        connect(m_import, &QAction::triggered, this, &ListConfigPage::import);
    }
    connect(m_add, &QAction::triggered, this, &ListConfigPage::add);
    connect(m_del, &QAction::triggered, this, &ListConfigPage::remove);
    connect(m_edit, &QAction::triggered, this, &ListConfigPage::edit);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The actions are brought up to date just before the menu opens, since entries may have
        // come or gone since opened().
        updateMenus();
        m_menu->popup(m_view->viewport()->mapToGlobal(at));
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this, &ListConfigPage::edit);
    m_view->installEventFilter(this);
}

void ListConfigPage::fillLists(const ConfigurationLists &lists)
{
    QList<QStringList> rows;
    if (isEMail()) {
        for (const EMailInfo &e : isBlack() ? lists.blackEMail : lists.whiteEMail)
            rows.append(EMailRow(e));
    } else {
        for (const IPListEntry &e : isBlack() ? lists.blackIP : lists.whiteIP)
            rows.append({Charset::fromWin1251(e.comment), Charset::fromWin1251(e.entry)});
    }
    // The grid is cut back to the titles and one row, and that row is blanked, because addRows()
    // writes into the last row only if its key cell is empty. Otherwise an old entry would survive
    // in front of the new ones.
    m_grid->BeginUpdate();
    m_grid->cells().SetRowCount(2);
    for (int c = 0; c < m_grid->cells().GetColCount(); ++c)
        m_grid->cells().SetCell(c, 1, QString());
    m_grid->EndUpdate();
    addRows(rows);
}

void ListConfigPage::storeLists(ConfigurationLists &lists) const
{
    if (isEMail()) {
        QList<EMailInfo> &list = isBlack() ? lists.blackEMail : lists.whiteEMail;
        list.clear();
        // rows() follows the display, so the list is stored in the order in which the user has
        // sorted it.
        for (const QStringList &row : rows()) {
            EMailInfo e;
            e.Comment = Charset::toWin1251(row[0]);
            e.Address = Charset::toWin1251(row[1]);
            bool ok = false;
            e.Position = row[2].toInt(&ok);
            // A cell that holds no number is stored as 0, the value PositionDelegate draws as
            // "From".
            if (!ok)
                e.Position = 0;
            list.append(e);
        }
    } else {
        QList<IPListEntry> &list = isBlack() ? lists.blackIP : lists.whiteIP;
        list.clear();
        // The order is turned round here: the grid row is comment then entry, while IPListEntry is
        // filled with the entry first.
        for (const QStringList &row : rows())
            list.append({Charset::toWin1251(row[1]), Charset::toWin1251(row[0])});
    }
}

void ListConfigPage::opened()
{
    setTitles();
    updateMenus();
}

// The grid's rows in display order; none while only the empty row is there.
QList<QStringList> ListConfigPage::rows() const
{
    QList<QStringList> out;
    if (!hasEntries())
        return out;
    TVSortGridCells &cells = m_grid->cells();
    for (int r = 1; r < cells.GetRowCount(); ++r) {
        // r counts displayed rows and GetCell() takes data rows. After sorting, display row 1 may
        // well be data row 3.
        const int data = cells.DataRow(r);
        QStringList row;
        for (int c = 0; c < cells.GetColCount(); ++c)
            row.append(cells.GetCell(c, data));
        out.append(row);
    }
    return out;
}

void ListConfigPage::setTitles()
{
    QStringList titles;
    if (isEMail())
        titles = {Tr(kArea, "Comment"), Tr(kArea, "String"), Tr(kArea, "Position")};
    else
        titles = {Tr(kArea, "Comment"), Tr(kArea, "IP/Mask")};
    m_grid->BeginUpdate();
    for (int c = 0; c < titles.size(); ++c)
        m_grid->cells().SetCell(c, 0, titles[c]);
    // Titles are written as cells of row 0; the grid is sorted again before the update ends.
    m_grid->cells().Resort();
    m_grid->EndUpdate();
}

// Looking at the last data row is enough: addRows() fills the blank row before it appends, and
// remove() blanks a row only when it is the last one left. This holds as long as each entry has
// text in its key column; one without it in the last row would make the whole list count as empty.
bool ListConfigPage::hasEntries() const
{
    const TVSortGridCells &cells = m_grid->cells();
    return !cells.GetCell(kKeyColumn, cells.GetRowCount() - 1).isEmpty();
}

void ListConfigPage::addRows(const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    TVSortGridCells &cells = m_grid->cells();
    m_grid->BeginUpdate();
    for (const QStringList &row : rows) {
        // The first entry goes into the single empty row.
        int at = cells.GetRowCount() - 1;
        // Adding three entries to an empty list starts with a row count of 2: the first goes into
        // row 1, then the count grows to 3 and 4 for the others.
        if (!cells.GetCell(kKeyColumn, at).isEmpty()) {
            cells.SetRowCount(cells.GetRowCount() + 1);
            at = cells.GetRowCount() - 1;
        }
        for (int c = 0; c < row.size(); ++c)
            cells.SetCell(c, at, row[c]);
    }
    // Sorting waits until all rows are in, because at must stay the last data row while they are
    // being added.
    cells.Resort();
    m_grid->EndUpdate();
}

// Called for the e-mail kinds only; the IP editors take no caption.
QString ListConfigPage::entryCaption() const
{
    return isBlack() ? Tr(kArea, "E-Mail BlackList entry") : Tr(kArea, "E-Mail WhiteList entry");
}

void ListConfigPage::add()
{
    if (!m_editors)
        return;
    QList<QStringList> rows;
    if (isEMail()) {
        // The null pointer stands for "no old entry", which is how adding differs from the call in
        // edit().
        const std::optional<EMailInfo> e =
            m_editors->editEMailEntry(window(), entryCaption(), nullptr);
        if (!e)
            return;
        rows.append(EMailRow(*e));
    } else {
        const std::optional<IPEntryEdit> e = m_editors->addIPEntry(window());
        if (!e)
            return;
        // One pass through the IP editor can yield several entries; each becomes a row of its own
        // with the same comment.
        for (const QByteArray &entry : e->entries)
            rows.append({Charset::fromWin1251(e->comment), Charset::fromWin1251(entry)});
    }
    addRows(rows);
}

void ListConfigPage::edit()
{
    if (!m_editors || !hasEntries())
        return;
    const int shownRow = m_view->selectedDisplayRow();
    // Row 0 is the title row, so only a positive number names an entry.
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = m_grid->cells();
    const int row = cells.DataRow(shownRow);
    QStringList values;
    if (isEMail()) {
        EMailInfo old;
        old.Comment = Charset::toWin1251(cells.GetCell(0, row));
        old.Address = Charset::toWin1251(cells.GetCell(1, row));
        old.Position = cells.GetCell(2, row).toInt();
        const std::optional<EMailInfo> e =
            m_editors->editEMailEntry(window(), entryCaption(), &old);
        if (!e)
            return;
        values = EMailRow(*e);
    } else {
        const std::optional<IPEntryEdit> e =
            m_editors->editIPEntry(window(), Charset::toWin1251(cells.GetCell(1, row)),
                                   Charset::toWin1251(cells.GetCell(0, row)));
        // An accepted edit may still carry no entries, and first() needs at least one. Only the
        // first is used, since an edit replaces exactly one row.
        if (!e || e->entries.isEmpty())
            return;
        values = {Charset::fromWin1251(e->comment), Charset::fromWin1251(e->entries.first())};
    }
    m_grid->BeginUpdate();
    for (int c = 0; c < values.size(); ++c)
        cells.SetCell(c, row, values[c]);
    cells.Resort();
    m_grid->EndUpdate();
    // The new values may sort to another place. The data row number is unchanged, so converting it
    // back selects the edited entry wherever it has moved.
    m_view->SelectRow(cells.DisplayRow(row));
}

void ListConfigPage::remove()
{
    if (!hasEntries())
        return;
    const int shownRow = m_view->selectedDisplayRow();
    if (shownRow <= 0)
        return;
    TVSortGridCells &cells = m_grid->cells();
    const int row = cells.DataRow(shownRow);
    m_grid->BeginUpdate();
    if (cells.GetRowCount() <= 2) {
        // The only entry: the grid keeps one empty row.
        for (int c = 0; c < cells.GetColCount(); ++c)
            cells.SetCell(c, row, QString());
    } else {
        cells.DeleteRow(row);
    }
    cells.Resort();
    m_grid->EndUpdate();
    // Selects whatever moved up into the removed entry's place. Removing the last of four entries,
    // shown row 4, leaves a row count of 4, so min(4, 3) selects row 3.
    if (hasEntries())
        m_view->SelectRow(std::min(shownRow, cells.GetRowCount() - 1));
}

// Imported entries are added to those already in the grid. An import that yields nothing changes
// nothing, as addRows() returns at once.
void ListConfigPage::import()
{
    if (!m_editors || !isEMail())
        return;
    QList<QStringList> rows;
    for (const EMailInfo &e : m_editors->importAddresses(window(), isBlack()))
        rows.append(EMailRow(e));
    addRows(rows);
}

// Only deleting and editing need an entry; adding and importing also work on an empty list.
void ListConfigPage::updateMenus()
{
    const bool entries = hasEntries();
    m_del->setEnabled(entries);
    m_edit->setEnabled(entries);
}

bool ListConfigPage::eventFilter(QObject *watched, QEvent *event)
{
    // A key that runListKey() handled is consumed here, so the view does not act on it as well.
    if (watched == m_view &&
        runListKey(event, {[this] { add(); }, [this] { remove(); }, [this] { edit(); }}))
        return true;
    return ConfigPage::eventFilter(watched, event);
}
