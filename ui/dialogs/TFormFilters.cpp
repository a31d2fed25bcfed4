// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormFilters.h"

#include "Charset.h"
#include "DialogParts.h"
#include "FilterEditing.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Edits the filters held by m_editing: the list on the left picks one, and the pages on the right
// show it and write changes into the FilterInfo that m_loaded points to. listSelectionChanged() is
// the turning point: it writes the pages into the filter being left, moves m_loaded and calls
// load() for the new one. m_loading is set while code fills the controls, so that their change
// signals do not write a half-filled page back. Adding or moving a filter first writes the name
// and the pages, then changes the list and rebuilds it. done() writes once more and publishes the
// result.
constexpr char kArea[] = "FormFilters";
// The position in these tables is the index in the matching combo box or button group. Areas,
// units and encodings are stored as that number, so 1 is "Sender" and 2 is "M"; reordering would
// change the meaning of stored filters. Presence is stored as a bool, with index 0 as true. The
// loops and qBound() calls below repeat the table sizes as 4, 2 and 3.
const char *const kAreas[] = {"Recipient", "Sender", "Headers", "Subject"};
const char *const kPresence[] = {"yes", "no"};
const char *const kUnits[] = {"b", "k", "M"};
const char *const kEncodings[] = {"KOI8-R", "Win-1251", "Any"};
// What a new string of a set starts with: empty, in the sender, present.
constexpr int kNewStringArea = 1;

// The first "%d" or "%s" of a (translated) text replaced by a value: a text
// from a language file is never handed to a printf-style call.
QString fill(QString text, const QString &value, QLatin1StringView mark)
{
    // With the mark "%d" and the value 5, "only %d sets" becomes "only 5 sets". A translation that
    // lacks the mark is returned unchanged, and the inserted value is not searched again, so a
    // filter name containing "%s" stays as it is.
    const qsizetype at = text.indexOf(mark);
    if (at >= 0)
        text.replace(at, mark.size(), value);
    return text;
}

// The English text is the translation key, so it is translated with its "%d" still in place and
// filled afterwards.
void sorry(const char *text, int limit)
{
    PromptRequest r;
    r.caption = Tr(kArea, "Sorry");
    r.text = fill(Tr(kArea, text), QString::number(limit), QLatin1StringView("%d"));
    r.icon = PromptIcon::Information;
    UserPrompt::question(r);
}

// Focus changes report a null widget when focus comes from or goes to nothing in the application;
// null counts as outside. The area itself counts as inside.
bool isInside(const QWidget *widget, const QWidget *area)
{
    return widget && area && (widget == area || area->isAncestorOf(widget));
}

// Gives null when the cell has no combo box, which the callers test for.
QComboBox *cellCombo(const QTableWidget *table, int row, int column)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, column));
}

} // namespace

// The filter list and the three pages are built before connectWrites() and retranslate(), because
// those two reach into controls on all of them. The pages stay hidden until load() gets a filter
// to show.
TFormFilters::TFormFilters(FilterEditing &editing, QWidget *parent)
    : QDialog(parent), m_editing(editing)
{
    setObjectName(QStringLiteral("FormFilters"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    buildLeft();
    row->addWidget(m_listBox);
    m_pages = Named(new QTabWidget(this), "PCFilter");
    buildRule();
    buildAdvanced();
    buildTest();
    m_pages->addTab(m_rulePage, QString());
    m_pages->addTab(m_advancedPage, QString());
    m_pages->addTab(m_testPage, QString());
    row->addWidget(m_pages, 1);
    column->addLayout(row, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_close = CommandButton(this, "BtnClose");
    bottom->addWidget(m_close);
    column->addLayout(bottom);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    // Both shortcuts work on the set in m_currentSet, which follows the keyboard focus. A button
    // could not do that, since clicking it may take the focus out of the table.
    auto *insert = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Insert), this);
    connect(insert, &QShortcut::activated, this, &TFormFilters::addString);
    auto *remove = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Delete), this);
    connect(remove, &QShortcut::activated, this, &TFormFilters::deleteString);
    // The signal reports focus changes of the whole application, so the slot first sorts out those
    // that do not concern this dialog.
    connect(qApp, &QApplication::focusChanged, this, &TFormFilters::focusChanged);
    connectWrites();
    retranslate();
    resize(780, 580);
    m_pages->hide();
}

// The connection to the application object has to be cut here, while this object is still whole:
// otherwise focusChanged() could be called with tables that are already deleted.
TFormFilters::~TFormFilters()
{
    // Focus leaves the children while QWidget's destructor deletes them.
    disconnect(qApp, nullptr, this, nullptr);
}

void TFormFilters::buildLeft()
{
    m_listBox = Named(new QGroupBox(this), "GBFilters");
    auto *column = new QVBoxLayout(m_listBox);
    m_list = Named(new QListWidget(m_listBox), "LBFilters");
    m_list->setMinimumWidth(170);
    column->addWidget(m_list, 1);
    auto *buttons = new QGridLayout;
    // In a dialog, Enter can press a button that has autoDefault on. It is switched off so that
    // finishing a name with Enter does not add or remove a filter.
    const auto button = [this](const char *name) {
        auto *b = new QPushButton(m_listBox);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    m_new = button("BtnNew");
    m_remove = button("BtnRemove");
    m_up = button("BtnUp");
    m_down = button("BtnDown");
    buttons->addWidget(m_new, 0, 0);
    buttons->addWidget(m_remove, 0, 1);
    buttons->addWidget(m_up, 1, 0);
    buttons->addWidget(m_down, 1, 1);
    column->addLayout(buttons);
    connect(m_list, &QListWidget::currentRowChanged, this, &TFormFilters::listSelectionChanged);
    connect(m_list, &QListWidget::itemChanged, this, &TFormFilters::listItemChanged);
    connect(m_new, &QPushButton::clicked, this, &TFormFilters::newFilter);
    connect(m_remove, &QPushButton::clicked, this, &TFormFilters::removeFilter);
    connect(m_up, &QPushButton::clicked, this, [this] { moveFilter(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveFilter(1); });
}

void TFormFilters::buildRule()
{
    m_rulePage = Named(new QWidget(this), "TSRule");
    auto *column = new QVBoxLayout(m_rulePage);
    auto *nameRow = new QHBoxLayout;
    m_nameLabel = Named(new QLabel(m_rulePage), "LName");
    m_name = Named(new QLineEdit(m_rulePage), "EName");
    m_nameLabel->setBuddy(m_name);
    nameRow->addWidget(m_nameLabel);
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);

    m_actionBox = Named(new QGroupBox(m_rulePage), "RGAction");
    auto *actions = new QHBoxLayout(m_actionBox);
    m_delete = Named(new QRadioButton(m_actionBox), "RBDeleteFromServer");
    m_leave = Named(new QRadioButton(m_actionBox), "RBLeaveOnServer");
    m_action = new QButtonGroup(this);
    // The ids are written into Action as they are by connectWrites(), while load() and writeAll()
    // use the FilterInfo constants. The ids and constants therefore have to agree.
    m_action->addButton(m_delete, 0);
    m_action->addButton(m_leave, 1);
    actions->addWidget(m_delete);
    actions->addWidget(m_leave);
    actions->addStretch(1);
    column->addWidget(m_actionBox);

    m_setsBox = Named(new QGroupBox(m_rulePage), "GBActionSets");
    auto *sets = new QVBoxLayout(m_setsBox);
    auto *setButtons = new QHBoxLayout;
    m_addSet = CommandButton(m_setsBox, "BtnAddSet");
    m_delSet = CommandButton(m_setsBox, "BtnDelSet");
    setButtons->addWidget(m_addSet);
    setButtons->addWidget(m_delSet);
    m_hintKeys = PlainLabel(m_setsBox, "LHintKeys");
    m_hintKeys->setWordWrap(true);
    setButtons->addWidget(m_hintKeys, 1);
    sets->addLayout(setButtons);
    m_hintFile = PlainLabel(m_setsBox, "LHintFile");
    m_hintFile->setWordWrap(true);
    sets->addWidget(m_hintFile);
    // The tables for all sets are made now and hidden; adding or deleting a set only shows or
    // hides one. The tables in use are always the first ones without gaps, which lets shownSets()
    // serve as the index of the next free table.
    for (size_t i = 0; i < m_tables.size(); ++i) {
        auto *t = new QTableWidget(0, 3, m_setsBox);
        t->setObjectName(QStringLiteral("GridSet%1").arg(i + 1));
        t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 10);
        t->horizontalHeader()->setSectionResizeMode(StringColumn, QHeaderView::Stretch);
        t->horizontalHeader()->setSectionResizeMode(LocationColumn, QHeaderView::ResizeToContents);
        t->horizontalHeader()->setSectionResizeMode(PresenceColumn, QHeaderView::ResizeToContents);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setMinimumHeight(90);
        t->hide();
        // A finished cell edit writes all pages. Code that changes rows itself blocks the table's
        // signals first and writes when it is done.
        connect(t, &QTableWidget::itemChanged, this, [this] { writeAll(); });
        // A table takes Ctrl+Tab for its cells; the pages should have it.
        t->installEventFilter(this);
        m_tables[i] = t;
        sets->addWidget(t, 1);
    }
    sets->addStretch(0);
    column->addWidget(m_setsBox, 1);
    connect(m_addSet, &QPushButton::clicked, this, &TFormFilters::addSet);
    connect(m_delSet, &QPushButton::clicked, this, &TFormFilters::deleteSet);
    // The name is kept by the filter list and not in FilterInfo, so it has its own write method
    // and is stored when editing ends, not at every key.
    connect(m_name, &QLineEdit::editingFinished, this, &TFormFilters::writeName);
}

void TFormFilters::buildAdvanced()
{
    m_advancedPage = Named(new QWidget(this), "TSAdvanced");
    auto *column = new QVBoxLayout(m_advancedPage);
    buildLimits(column);
    buildMatchOptions(column);
    buildAccountChoice(column);
}

// The message size limits and the hours the set is used in.
void TFormFilters::buildLimits(QVBoxLayout *column)
{
    auto *grid = new QGridLayout;
    // Makes one row and hands the three controls back through the reference parameters. The unit
    // box gets three empty items here, so retranslate() only has to replace texts and the chosen
    // index survives a change of language.
    const auto sizeRow = [this, grid](int row, const char *box, const char *number,
                                      const char *unit, QCheckBox *&b, QSpinBox *&n,
                                      QComboBox *&u) {
        b = Named(new QCheckBox(m_advancedPage), box);
        n = Named(new QSpinBox(m_advancedPage), number);
        n->setRange(0, kMaxSize);
        u = Named(new QComboBox(m_advancedPage), unit);
        for (int i = 0; i < 3; ++i)
            u->addItem(QString());
        grid->addWidget(b, row, 0);
        grid->addWidget(n, row, 1);
        grid->addWidget(u, row, 2);
    };
    sizeRow(0, "CBMaxSize", "SEMaxSize", "CBMaxSizeUnit", m_useMax, m_maxSize, m_maxUnit);
    sizeRow(1, "CBMinSize", "SEMinSize", "CBMinSizeUnit", m_useMin, m_minSize, m_minUnit);
    m_timeLimit = Named(new QCheckBox(m_advancedPage), "CBTimeLimit");
    grid->addWidget(m_timeLimit, 2, 0, 1, 3);
    auto *times = new QHBoxLayout;
    const auto timeField = [this, times](const char *label, const char *field, QLabel *&l,
                                         QTimeEdit *&t) {
        l = Named(new QLabel(m_advancedPage), label);
        t = Named(new QTimeEdit(m_advancedPage), field);
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        l->setBuddy(t);
        times->addWidget(l);
        times->addWidget(t);
    };
    times->addSpacing(20);
    timeField("LFrom", "TEFrom", m_fromLabel, m_from);
    timeField("LTo", "TETo", m_toLabel, m_to);
    times->addStretch(1);
    grid->addLayout(times, 3, 0, 1, 3);
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);
}

// How the rules' texts are matched, and the encoding of undeclared headers.
void TFormFilters::buildMatchOptions(QVBoxLayout *column)
{
    auto *options = new QHBoxLayout;
    auto *flags = new QVBoxLayout;
    m_regExp = Named(new QCheckBox(m_advancedPage), "CBRegExp");
    m_caseSensitive = Named(new QCheckBox(m_advancedPage), "CBCaseSensitive");
    m_decode = Named(new QCheckBox(m_advancedPage), "CBDecodeHeaders");
    flags->addWidget(m_regExp);
    flags->addWidget(m_caseSensitive);
    flags->addWidget(m_decode);
    flags->addStretch(1);
    options->addLayout(flags, 1);
    m_encodingBox = Named(new QGroupBox(m_advancedPage), "RGEncoding");
    auto *encodings = new QVBoxLayout(m_encodingBox);
    // Button i has the id i, stands in m_encodings[i] and takes its caption from kEncodings[i];
    // that id is the number stored as Encoding.
    m_encoding = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *r = new QRadioButton(m_encodingBox);
        r->setObjectName(QStringLiteral("RBEncoding%1").arg(i));
        m_encoding->addButton(r, i);
        encodings->addWidget(r);
        m_encodings[size_t(i)] = r;
    }
    options->addWidget(m_encodingBox);
    column->addLayout(options);
}

void TFormFilters::buildAccountChoice(QVBoxLayout *column)
{
    m_accountsBox = Named(new QGroupBox(m_advancedPage), "GBAccounts");
    auto *accounts = new QHBoxLayout(m_accountsBox);
    // The items are in the same order as m_accountNames, and ticks are matched to names by
    // position only. The list must therefore not be sorted or filled in another way than
    // showAccounts() does it.
    m_accounts = Named(new QListWidget(m_accountsBox), "CLBAccounts");
    accounts->addWidget(m_accounts, 1);
    auto *accountButtons = new QVBoxLayout;
    m_checkAll = CommandButton(m_accountsBox, "BtnCheckAll");
    m_clearAll = CommandButton(m_accountsBox, "BtnClearAll");
    accountButtons->addWidget(m_checkAll);
    accountButtons->addWidget(m_clearAll);
    accountButtons->addStretch(1);
    accounts->addLayout(accountButtons);
    column->addWidget(m_accountsBox, 1);
}

// Nothing on this page belongs to a filter: typing a message here writes nothing, and
// focusChanged() leaves the page out as well.
void TFormFilters::buildTest()
{
    m_testPage = Named(new QWidget(this), "TSTest");
    auto *column = new QVBoxLayout(m_testPage);
    m_messageLabel = Named(new QLabel(m_testPage), "LTestMessage");
    m_message = Named(new QPlainTextEdit(m_testPage), "MemoTest");
    m_message->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_messageLabel->setBuddy(m_message);
    column->addWidget(m_messageLabel);
    column->addWidget(m_message, 3);
    auto *buttons = new QHBoxLayout;
    m_getMessage = CommandButton(m_testPage, "BtnGetMessage");
    m_test = CommandButton(m_testPage, "BtnTest");
    buttons->addWidget(m_getMessage);
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_logLabel = Named(new QLabel(m_testPage), "LTestLog");
    m_log = Named(new QListWidget(m_testPage), "LBTestLog");
    m_logLabel->setBuddy(m_log);
    column->addWidget(m_logLabel);
    column->addWidget(m_log, 2);
    connect(m_getMessage, &QPushButton::clicked, this, &TFormFilters::getMessage);
    connect(m_test, &QPushButton::clicked, this, &TFormFilters::runTest);
}

// A change of one control writes that one value into the loaded filter.
void TFormFilters::connectWrites()
{
    // Wraps a write so that it runs only with a filter loaded and not while code is filling the
    // controls. The inner lambda takes no arguments, which lets it serve signals with different
    // parameters; the writes read the control instead. enableConditions() runs in either case,
    // since the boxes may have changed.
    const auto on = [this](auto *sender, auto signal, auto write) {
        connect(sender, signal, this, [this, write] {
            if (FilterInfo *f = loaded(); f && !m_loading)
                write(*f);
            enableConditions();
        });
    };
    on(m_useMax, &QCheckBox::toggled,
       [this](FilterInfo &f) { f.UseMaxSize = m_useMax->isChecked(); });
    on(m_maxSize, &QSpinBox::valueChanged,
       [this](FilterInfo &f) { f.MaxSize = m_maxSize->value(); });
    on(m_maxUnit, &QComboBox::currentIndexChanged,
       [this](FilterInfo &f) { f.MaxSizeUnit = m_maxUnit->currentIndex(); });
    on(m_useMin, &QCheckBox::toggled,
       [this](FilterInfo &f) { f.UseMinSize = m_useMin->isChecked(); });
    on(m_minSize, &QSpinBox::valueChanged,
       [this](FilterInfo &f) { f.MinSize = m_minSize->value(); });
    on(m_minUnit, &QComboBox::currentIndexChanged,
       [this](FilterInfo &f) { f.MinSizeUnit = m_minUnit->currentIndex(); });
    on(m_timeLimit, &QCheckBox::toggled,
       [this](FilterInfo &f) { f.TimeLimit = m_timeLimit->isChecked(); });
    on(m_from, &QTimeEdit::timeChanged, [this](FilterInfo &f) { f.BeginTime = m_from->time(); });
    on(m_to, &QTimeEdit::timeChanged, [this](FilterInfo &f) { f.EndTime = m_to->time(); });
    on(m_regExp, &QCheckBox::toggled, [this](FilterInfo &f) { f.RegExp = m_regExp->isChecked(); });
    on(m_caseSensitive, &QCheckBox::toggled,
       [this](FilterInfo &f) { f.CaseSensitive = m_caseSensitive->isChecked(); });
    on(m_decode, &QCheckBox::toggled,
       [this](FilterInfo &f) { f.DecodeHeaders = m_decode->isChecked(); });
    // checkedId() is -1 while no button of the group is checked, and qMax() stores that as 0.
    on(m_encoding, &QButtonGroup::idToggled,
       [this](FilterInfo &f) { f.Encoding = qMax(0, m_encoding->checkedId()); });
    on(m_action, &QButtonGroup::idToggled,
       [this](FilterInfo &f) { f.Action = qMax(0, m_action->checkedId()); });
    on(m_accounts, &QListWidget::itemChanged,
       [this](FilterInfo &f) { f.Accounts = AccountsFromTicks(m_accountNames, ticks()); });
    // Holding m_loading keeps the change of a single item from storing a half-changed selection.
    // With 20 accounts this gives one write at the end instead of up to 20.
    const auto tickAll = [this](bool on) {
        m_loading = true;
        setTicks(QList<bool>(m_accountNames.size(), on));
        m_loading = false;
        if (FilterInfo *f = loaded())
            f->Accounts = AccountsFromTicks(m_accountNames, ticks());
    };
    connect(m_checkAll, &QPushButton::clicked, this, [tickAll] { tickAll(true); });
    connect(m_clearAll, &QPushButton::clicked, this, [tickAll] { tickAll(false); });
}

// Existing items get new texts instead of being replaced, so the selected units, areas and
// presences stay as they are and no filter is changed by switching the language.
void TFormFilters::retranslate()
{
    setWindowTitle(Tr(kArea, "Selective Download Filters"));
    m_listBox->setTitle(Tr(kArea, " Filters List "));
    m_new->setText(Tr(kArea, "Ne&w"));
    m_remove->setText(Tr(kArea, "&Remove"));
    m_up->setText(Tr(kArea, "&Up"));
    m_down->setText(Tr(kArea, "Do&wn"));
    m_pages->setTabText(0, Tr(kArea, "Rule"));
    m_pages->setTabText(1, Tr(kArea, "Advanced"));
    m_pages->setTabText(2, Tr(kArea, "Test conditions"));
    m_close->setText(Tr(kArea, "Close"));

    m_nameLabel->setText(Tr(kArea, "&Name"));
    m_actionBox->setTitle(Tr(kArea, " Ac&tion "));
    m_delete->setText(Tr(kArea, "Delete from server"));
    m_leave->setText(Tr(kArea, "Leave on server"));
    m_setsBox->setTitle(Tr(kArea, " Action sets "));
    m_addSet->setText(Tr(kArea, "&Add Set"));
    m_delSet->setText(Tr(kArea, "&Delete Set"));
    m_hintKeys->setText(Tr(kArea, "Use Alt+Ins/Alt+Del to add/delete filtering conditions"));
    // "=" cannot stand in a language file's key, and the marker is typed as is.
    m_hintFile->setText(FillPlaceholders(Tr(kArea, "Use %1 (with brackets, case sensitive)\r\n"
                                                   "as a string for getting signal strings from "
                                                   "a file"),
                                         {QStringLiteral("{$$FromFile=FileName}")})
                            .remove(QLatin1Char('\r')));
    for (QTableWidget *t : m_tables)
        retranslateTable(t);

    m_useMax->setText(Tr(kArea, "Message is &larger than"));
    m_useMin->setText(Tr(kArea, "Message is &smaller than"));
    for (QComboBox *units : {m_maxUnit, m_minUnit}) {
        for (int i = 0; i < 3; ++i)
            units->setItemText(i, Tr(kArea, kUnits[i]));
    }
    m_timeLimit->setText(Tr(kArea, "&Allow use only in time interval"));
    m_fromLabel->setText(Tr(kArea, "&From:"));
    m_toLabel->setText(Tr(kArea, "&To:"));
    m_regExp->setText(Tr(kArea, "RegExp"));
    m_caseSensitive->setText(Tr(kArea, "Case sensitive search"));
    m_decode->setText(Tr(kArea, "Decode MIME-encoded headers"));
    m_encodingBox->setTitle(Tr(kArea, "Strings encoding"));
    for (int i = 0; i < 3; ++i)
        m_encodings[size_t(i)]->setText(Tr(kArea, kEncodings[i]));
    m_accountsBox->setTitle(Tr(kArea, " &Enabled for "));
    m_checkAll->setText(Tr(kArea, "&Check all"));
    m_clearAll->setText(Tr(kArea, "Cl&ear all"));

    m_messageLabel->setText(Tr(kArea, "Test &message"));
    m_getMessage->setText(Tr(kArea, "&Get currently selected message"));
    m_test->setText(Tr(kArea, "&Test"));
    m_logLabel->setText(Tr(kArea, "&Log"));
}

// Covers the rows present now; rows added later get translated texts from addRow(). The texts are
// matched to the items by index, so the order has to be the one used there.
void TFormFilters::retranslateTable(QTableWidget *table)
{
    table->setHorizontalHeaderLabels(
        {Tr(kArea, "String"), Tr(kArea, "Location"), Tr(kArea, "Presence")});
    for (int r = 0; r < table->rowCount(); ++r) {
        if (QComboBox *c = cellCombo(table, r, LocationColumn)) {
            for (int i = 0; i < 4; ++i)
                c->setItemText(i, Tr(kArea, kAreas[i]));
        }
        if (QComboBox *c = cellCombo(table, r, PresenceColumn)) {
            for (int i = 0; i < 2; ++i)
                c->setItemText(i, Tr(kArea, kPresence[i]));
        }
    }
}

// Installed on the set tables. Ctrl+Tab and Ctrl+Shift+Tab are consumed here and turn the pages;
// other events go on to the base class.
bool TFormFilters::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Qt usually reports Shift+Tab as Key_Backtab, so both keys are accepted, and going back
        // is recognised by either the key or the Shift modifier.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier) && m_pages->count() > 0) {
            const bool back =
                key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            const int n = m_pages->count();
            // Going back adds n - 1 instead of subtracting 1, which keeps the value from being
            // negative before the remainder. With 3 pages, back from page 0 gives (0 + 2) % 3 = 2,
            // and forward from page 2 gives (2 + 1) % 3 = 0.
            m_pages->setCurrentIndex((m_pages->currentIndex() + (back ? n - 1 : 1)) % n);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormFilters::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// Starts a new round of editing with no filter selected. m_loaded is cleared before reset(),
// because rebuildList() ends in listSelectionChanged(), which would otherwise write the old pages
// through a pointer from before the reset.
void TFormFilters::prepare(const QList<QByteArray> &accountNames)
{
    setCurrentSet(-1);
    m_loaded = nullptr;
    m_editing.reset();
    showAccounts(accountNames);
    m_pages->setCurrentWidget(m_rulePage);
    rebuildList(-1);
}

// The account list's ticks, all off until a filter's accounts are shown.
void TFormFilters::showAccounts(const QList<QByteArray> &accountNames)
{
    // Names and items are replaced together, since ticks() and m_accountNames are paired by
    // position. m_loading is held because setting flags and check states emits itemChanged, which
    // would store the accounts from an unfinished list.
    m_accountNames = accountNames;
    m_loading = true;
    m_accounts->clear();
    for (const QByteArray &name : accountNames) {
        auto *item = new QListWidgetItem(Charset::fromWin1251(name), m_accounts);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_loading = false;
}

void TFormFilters::setMessageSource(std::function<std::optional<QByteArray>()> source)
{
    m_source = std::move(source);
}

void TFormFilters::setGetMessageEnabled(bool enabled)
{
    m_getMessage->setEnabled(enabled);
}

void TFormFilters::accountRenamed(const QByteArray &oldName, const QByteArray &newName,
                                  const QList<QByteArray> &accountNames)
{
    // The ticks still stand for the names shown: write them first, then let
    // the rename act on the copy as it acted on the running list.
    writeAll();
    m_editing.accountRenamed(oldName, newName);
    // This clears all ticks. load() then sets them again from the filter's own account list, in
    // which the rename has already been made.
    showAccounts(accountNames);
    load();
}

int TFormFilters::selectedFilter() const
{
    return m_list->currentRow();
}

// A negative index means no filter; the selection is cleared as well, so that no row stays marked.
void TFormFilters::selectFilter(int index)
{
    m_list->setCurrentRow(index);
    if (index < 0)
        m_list->clearSelection();
}

// Asks isHidden() and not isVisible(): a table on a page that is not in front is not visible,
// though it was not hidden itself. The count is therefore right from any tab.
int TFormFilters::shownSets() const
{
    int n = 0;
    for (QTableWidget *t : m_tables)
        n += t->isHidden() ? 0 : 1;
    return n;
}

FilterInfo *TFormFilters::loaded()
{
    return m_loaded;
}

// Searches by address, because m_loaded says which filter is shown but not where it stands. The
// result is -1 when nothing is loaded or the pointer is not in the list.
int TFormFilters::loadedIndex() const
{
    const FiltersClass &filters = m_editing.filters();
    for (int i = 0; i < filters.count(); ++i) {
        if (&filters.filter(i) == m_loaded)
            return i;
    }
    return -1;
}

void TFormFilters::rebuildList(int select)
{
    const FiltersClass &filters = m_editing.filters();
    {
        // Clearing and filling the list would emit row and item changes for a list that does not
        // yet match the filters. They are blocked for this scope, and listSelectionChanged() is
        // called once by hand after it.
        const QSignalBlocker block(m_list);
        m_list->clear();
        for (int i = 0; i < filters.count(); ++i) {
            // The name is the user's text: an item shows it as it is.
            auto *item = new QListWidgetItem(Charset::fromWin1251(filters.name(i)), m_list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(filters.filter(i).Enabled ? Qt::Checked : Qt::Unchecked);
        }
        m_list->setCurrentRow(select);
        if (select < 0)
            m_list->clearSelection();
    }
    listSelectionChanged();
}

void TFormFilters::listSelectionChanged()
{
    const int row = selectedFilter();
    FiltersClass &filters = m_editing.filters();
    FilterInfo *now = row >= 0 && row < filters.count() ? &filters.filter(row) : nullptr;
    // The controls still show the filter being left, so they are written while m_loaded points to
    // it. With the two steps swapped, the old filter's conditions would end up in the new one.
    // When the filter is the same, nothing is written and the pages are simply loaded again.
    if (now != m_loaded)
        writeAll();
    m_loaded = now;
    load();
    m_remove->setEnabled(now);
    // Of three filters, the first cannot go up (0 > 0 is false) and the last cannot go down (2 < 2
    // is false).
    m_up->setEnabled(row > 0);
    m_down->setEnabled(now && row < filters.count() - 1);
}

// The tick belongs to the row that was clicked, which need not be the selected one, so it goes
// directly into that filter and not through the pages.
void TFormFilters::listItemChanged(QListWidgetItem *item)
{
    const int row = m_list->row(item);
    FiltersClass &filters = m_editing.filters();
    if (row < 0 || row >= filters.count())
        return;
    filters.filter(row).Enabled = item->checkState() == Qt::Checked;
}

void TFormFilters::load()
{
    FilterInfo *f = m_loaded;
    // With no filter the pages are hidden and the controls keep their old contents. Those are not
    // written anywhere, as writeAll() needs a loaded filter.
    m_pages->setVisible(f);
    if (!f)
        return;
    // From here until the flag is cleared, the change signals of the controls are ignored. Without
    // it, setting the first control would store the previous filter's remaining values in this
    // one.
    m_loading = true;
    const int index = loadedIndex();
    m_name->setText(Charset::fromWin1251(m_editing.filters().name(index)));
    if (QListWidgetItem *item = m_list->item(index)) {
        // Blocked because the tick comes from the filter and must not be taken for a click on the
        // list.
        const QSignalBlocker block(m_list);
        item->setCheckState(f->Enabled ? Qt::Checked : Qt::Unchecked);
    }
    loadSets(*f);
    m_useMax->setChecked(f->UseMaxSize);
    m_maxSize->setValue(f->MaxSize);
    // Numbers outside the list are brought to its nearest end for display: 5 becomes 2 and -1
    // becomes 0.
    m_maxUnit->setCurrentIndex(qBound(0, f->MaxSizeUnit, 2));
    m_useMin->setChecked(f->UseMinSize);
    m_minSize->setValue(f->MinSize);
    m_minUnit->setCurrentIndex(qBound(0, f->MinSizeUnit, 2));
    m_timeLimit->setChecked(f->TimeLimit);
    m_from->setTime(f->BeginTime);
    m_to->setTime(f->EndTime);
    m_regExp->setChecked(f->RegExp);
    m_decode->setChecked(f->DecodeHeaders);
    m_encodings[size_t(qBound(0, f->Encoding, 2))]->setChecked(true);
    m_caseSensitive->setChecked(f->CaseSensitive);
    setTicks(TicksFromAccounts(f->Accounts, m_accountNames));
    (f->Action == FilterInfo::DeleteFromServer ? m_delete : m_leave)->setChecked(true);
    // The log lines belong to a test of what was shown before, so they go when a filter is loaded.
    m_log->clear();
    m_loading = false;
    enableConditions();
}

void TFormFilters::loadSets(FilterInfo &f)
{
    for (QTableWidget *t : m_tables) {
        t->hide();
        const QSignalBlocker block(t);
        t->setRowCount(0);
    }
    // The count is brought in line with usedSets() first, so that the number of tables shown and
    // the number stored agree.
    f.SetCount = f.usedSets();
    for (int set = 0; set < f.SetCount; ++set) {
        QTableWidget *t = m_tables[size_t(set)];
        const QSignalBlocker block(t);
        const int strings = f.usedStrings(set);
        for (int i = 0; i < strings; ++i) {
            const SetClass &s = f.Sets[size_t(set)][size_t(i)];
            addRow(t, Charset::fromWin1251(s.text), s.area, s.presence);
        }
        // A set without strings still gets one blank row, so there is something to type into. The
        // next writeAll() stores that row as a string with empty text.
        if (strings == 0)
            addRow(t, QString(), kNewStringArea, true);
        t->show();
    }
}

// Appends one row and leaves storing to the caller. The table's signals are blocked because
// writeAll() would otherwise run on a row whose combo boxes are not there yet.
void TFormFilters::addRow(QTableWidget *table, const QString &text, int area, bool presence)
{
    const int row = table->rowCount();
    const QSignalBlocker block(table);
    table->insertRow(row);
    table->setItem(row, StringColumn, new QTableWidgetItem(text));
    auto *location = new QComboBox(table);
    for (int i = 0; i < 4; ++i)
        location->addItem(Tr(kArea, kAreas[i]));
    location->setCurrentIndex(qBound(0, area, 3));
    auto *present = new QComboBox(table);
    for (int i = 0; i < 2; ++i)
        present->addItem(Tr(kArea, kPresence[i]));
    // Presence is the reverse of the index: true selects item 0, "yes", and writeAll() turns index
    // 0 back into true.
    present->setCurrentIndex(presence ? 0 : 1);
    for (QComboBox *c : {location, present}) {
        c->setFrame(false);
        // Connected only after the indexes were set above, so filling a row does not count as a
        // change by the user.
        connect(c, &QComboBox::currentIndexChanged, this, [this] { writeAll(); });
    }
    table->setCellWidget(row, LocationColumn, location);
    table->setCellWidget(row, PresenceColumn, present);
}

// The size numbers and units only while their box is ticked, the times only
// while the time box is.
void TFormFilters::enableConditions()
{
    m_maxSize->setEnabled(m_useMax->isChecked());
    m_maxUnit->setEnabled(m_useMax->isChecked());
    m_minSize->setEnabled(m_useMin->isChecked());
    m_minUnit->setEnabled(m_useMin->isChecked());
    for (QWidget *w : std::initializer_list<QWidget *>{m_fromLabel, m_from, m_toLabel, m_to})
        w->setEnabled(m_timeLimit->isChecked());
}

QList<bool> TFormFilters::ticks() const
{
    QList<bool> ticked;
    for (int i = 0; i < m_accounts->count(); ++i)
        ticked.append(m_accounts->item(i)->checkState() == Qt::Checked);
    return ticked;
}

void TFormFilters::setTicks(const QList<bool> &ticked)
{
    // The former state is remembered and put back instead of being set to false, because load()
    // calls this while it is loading itself; clearing the flag here would let the rest of load()
    // trigger writes.
    const bool wasLoading = std::exchange(m_loading, true);
    // Stops at the shorter of the two lists; items beyond the given ticks keep their state.
    for (int i = 0; i < m_accounts->count() && i < ticked.size(); ++i)
        m_accounts->item(i)->setCheckState(ticked[i] ? Qt::Checked : Qt::Unchecked);
    m_loading = wasLoading;
}

// The whole state of the pages into the loaded filter.
void TFormFilters::writeAll()
{
    // Does nothing without a filter or during loading, so callers need not check. The name and the
    // Enabled tick are not written here: writeName() and listItemChanged() see to those.
    FilterInfo *f = loaded();
    if (!f || m_loading)
        return;
    f->Action = m_delete->isChecked() ? FilterInfo::DeleteFromServer : FilterInfo::LeaveOnServer;
    f->UseMaxSize = m_useMax->isChecked();
    f->MaxSize = m_maxSize->value();
    f->MaxSizeUnit = m_maxUnit->currentIndex();
    f->UseMinSize = m_useMin->isChecked();
    f->MinSize = m_minSize->value();
    f->MinSizeUnit = m_minUnit->currentIndex();
    f->TimeLimit = m_timeLimit->isChecked();
    f->BeginTime = m_from->time();
    f->EndTime = m_to->time();
    f->RegExp = m_regExp->isChecked();
    f->CaseSensitive = m_caseSensitive->isChecked();
    f->Encoding = qMax(0, m_encoding->checkedId());
    f->DecodeHeaders = m_decode->isChecked();
    f->Accounts = AccountsFromTicks(m_accountNames, ticks());
    // Only sets in use are written, so whoever shows another table has to raise SetCount before
    // calling this.
    for (int set = 0; set < f->usedSets(); ++set) {
        const QTableWidget *t = m_tables[size_t(set)];
        // The row count is capped at kMaxStrings because it is used as the limit for indexing the
        // filter's string array.
        const int rows = qMin(t->rowCount(), FilterInfo::kMaxStrings);
        f->StringCount[size_t(set)] = rows;
        for (int r = 0; r < rows; ++r) {
            SetClass &s = f->Sets[size_t(set)][size_t(r)];
            const QTableWidgetItem *item = t->item(r, StringColumn);
            // A cell without an item is stored as empty text. In the same way, a missing combo box
            // below gives the values of a new string: in the sender, present.
            s.text = Charset::toWin1251(item ? item->text() : QString());
            const QComboBox *location = cellCombo(t, r, LocationColumn);
            s.area = location ? qMax(0, location->currentIndex()) : kNewStringArea;
            const QComboBox *presence = cellCombo(t, r, PresenceColumn);
            s.presence = !presence || presence->currentIndex() == 0;
        }
    }
}

// Looks the filter up by m_loaded and not by the selected row, so the name goes to the filter the
// pages show even when the selection has already moved on.
void TFormFilters::writeName()
{
    const int index = loadedIndex();
    if (index < 0 || m_loading)
        return;
    m_editing.filters().rename(index, Charset::toWin1251(m_name->text()));
    if (QListWidgetItem *item = m_list->item(index)) {
        // Changing the text emits itemChanged as a tick does, so it is blocked to keep
        // listItemChanged() from running for a rename.
        const QSignalBlocker block(m_list);
        item->setText(m_name->text());
    }
}

void TFormFilters::newFilter()
{
    // Pending edits are stored before the new filter exists, while the name field and the pages
    // still belong to the old one. A name still being typed is included, as its editingFinished
    // may not have come yet.
    writeName();
    writeAll();
    const int index = m_editing.filters().add("New filter");
    rebuildList(index);
    // All accounts ticked: the filter stands for every account.
    setTicks(QList<bool>(m_accountNames.size(), true));
    // setTicks() holds m_loading, so the ticks do not reach the filter by themselves and are
    // stored here.
    if (FilterInfo *f = loaded())
        f->Accounts = AccountsFromTicks(m_accountNames, ticks());
    m_pages->setCurrentWidget(m_rulePage);
    m_name->setFocus();
    m_name->selectAll();
}

void TFormFilters::removeFilter()
{
    const int index = selectedFilter();
    FiltersClass &filters = m_editing.filters();
    if (index < 0 || index >= filters.count())
        return;
    PromptRequest r;
    r.caption = Tr(kArea, "Confirm");
    r.text = fill(Tr(kArea, "Remove the filter \"%s\"?"), Charset::fromWin1251(filters.name(index)),
                  QLatin1StringView("%s"));
    r.icon = PromptIcon::Question;
    r.buttons = PromptButtons::YesNo;
    // Both the preselected answer and the default are No, and anything but Yes leaves the filter
    // alone.
    r.preselected = PromptAnswer::No;
    r.safeDefault = PromptAnswer::No;
    if (UserPrompt::question(r) != PromptAnswer::Yes)
        return;
    // Forgotten before the removal: the rebuild below ends in listSelectionChanged(), which would
    // otherwise write the pages into a filter that is gone.
    if (&filters.filter(index) == m_loaded)
        m_loaded = nullptr;
    filters.remove(index);
    // The filter that moves into the gap is selected, or the new last one. Of three filters,
    // removing index 0 selects 0 and removing index 2 selects min(2, 1) = 1; when none is left, -1
    // selects nothing.
    rebuildList(filters.count() == 0 ? -1 : qMin(index, filters.count() - 1));
}

void TFormFilters::moveFilter(int by)
{
    const int index = selectedFilter();
    const int to = index + by;
    FiltersClass &filters = m_editing.filters();
    // The index needs its own test: with nothing selected it is -1, and moving down would give the
    // valid target 0.
    if (index < 0 || to < 0 || to >= filters.count())
        return;
    writeName();
    writeAll();
    filters.exchange(index, to);
    rebuildList(to);
}

void TFormFilters::addSet()
{
    FilterInfo *f = loaded();
    if (!f)
        return;
    const int shown = shownSets();
    if (shown >= FilterInfo::kMaxSets) {
        sorry("Sorry, only %d sets allowed", FilterInfo::kMaxSets);
        return;
    }
    // The shown tables are the first ones, so with two sets in use the next table is the one at
    // index 2. The test above keeps this within the array as long as it holds kMaxSets tables.
    QTableWidget *t = m_tables[size_t(shown)];
    {
        const QSignalBlocker block(t);
        t->setRowCount(0);
    }
    addRow(t, QString(), kNewStringArea, true);
    t->show();
    // Raised before writeAll(), which goes by the sets in use and would otherwise pass over the
    // new table.
    f->SetCount = shown + 1;
    writeAll();
}

// Takes the last set, whichever one has the focus, so the used tables stay without gaps.
void TFormFilters::deleteSet()
{
    FilterInfo *f = loaded();
    const int shown = shownSets();
    if (!f || shown == 0)
        return;
    QTableWidget *t = m_tables[size_t(shown - 1)];
    // A hidden table must not remain the current set, or the Alt+Ins shortcut would add rows to it
    // unseen.
    if (m_currentSet == shown - 1)
        setCurrentSet(-1);
    t->hide();
    f->SetCount = shown - 1;
}

// Needs a current set, which exists only while or after a table had the focus; without one the
// shortcut does nothing.
void TFormFilters::addString()
{
    FilterInfo *f = loaded();
    if (!f || m_currentSet < 0)
        return;
    QTableWidget *t = m_tables[size_t(m_currentSet)];
    if (t->rowCount() >= FilterInfo::kMaxStrings) {
        sorry("Sorry, only %d signal strings allowed", FilterInfo::kMaxStrings);
        return;
    }
    addRow(t, QString(), kNewStringArea, true);
    writeAll();
}

// The last row goes, whichever is selected; the only row stays.
void TFormFilters::deleteString()
{
    if (!loaded() || m_currentSet < 0)
        return;
    QTableWidget *t = m_tables[size_t(m_currentSet)];
    if (t->rowCount() < 2)
        return;
    {
        const QSignalBlocker block(t);
        t->removeRow(t->rowCount() - 1);
    }
    // Also lowers the stored string count, so the removed row does not come back at the next load.
    writeAll();
}

// When the source gives no message, the text already in the field stays. Line ends become plain
// "\n" for the editor, and runTest() turns them back.
void TFormFilters::getMessage()
{
    if (!m_source)
        return;
    if (const std::optional<QByteArray> header = m_source())
        m_message->setPlainText(
            Charset::fromWin1251(*header).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TFormFilters::runTest()
{
    // The test works on the stored filter and not on the controls, so what is on the pages is
    // stored first.
    writeAll();
    QByteArray message = Charset::toWin1251(m_message->toPlainText());
    // The editor separates lines with "\n" alone, while the tester gets "\r\n": "From: a\nTo: b"
    // becomes "From: a\r\nTo: b".
    message.replace('\n', "\r\n");
    m_log->clear();
    for (const QByteArray &line : m_editing.test(loadedIndex(), message))
        m_log->addItem(Charset::fromWin1251(line));
}

// The widget with the focus is often not the table but a cell editor or combo box inside it, so
// ancestors count too. -1 means that it is in none of the tables, or null.
int TFormFilters::tableOf(QWidget *widget) const
{
    for (size_t i = 0; i < m_tables.size(); ++i) {
        if (isInside(widget, m_tables[i]))
            return int(i);
    }
    return -1;
}

// Entering a set table makes it the current set; leaving one, or entering any
// other control but the tester's, writes the pages into the filter.
void TFormFilters::focusChanged(QWidget *old, QWidget *now)
{
    if (!isInside(now, this) && !isInside(old, this))
        return;
    const int from = tableOf(old), to = tableOf(now);
    // Moving between cells of one table is not leaving it, so nothing is written then.
    if (from >= 0 && from != to)
        writeAll();
    // When the focus goes to another window or to none, the current set and its colours are kept,
    // and the shortcuts still know their table when the user returns.
    if (!isInside(now, this))
        return;
    setCurrentSet(to);
    if (to < 0 && !isInside(now, m_testPage))
        writeAll();
}

void TFormFilters::setCurrentSet(int set)
{
    if (set == m_currentSet)
        return;
    // An empty palette removes the table's own colours, so it follows the dialog's again.
    if (m_currentSet >= 0)
        m_tables[size_t(m_currentSet)]->setPalette(QPalette());
    m_currentSet = set;
    if (set >= 0) {
        QTableWidget *t = m_tables[size_t(set)];
        QPalette p = t->palette();
        // Background and text are both taken from the tooltip colours, as a pair that belongs
        // together in the desktop's theme; changing only one could make the text hard to read.
        p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
        p.setColor(QPalette::Text, p.color(QPalette::ToolTipText));
        t->setPalette(p);
    }
}

// Both accept() and reject() of a QDialog end here, so Close, Escape and closing the window all
// keep the edits; there is no way out that discards them. The name and the pages have to be
// written before publish(), or the last change would be missing from what is published.
void TFormFilters::done(int result)
{
    writeName();
    writeAll();
    setCurrentSet(-1);
    m_editing.publish();
    QDialog::done(result);
}
