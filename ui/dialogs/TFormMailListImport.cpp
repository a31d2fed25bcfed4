// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormMailListImport.h"

#include "Charset.h"
#include "DialogParts.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Reads a chosen text file into lines, parses them into records under the options set in the
// window, and hands the accepted ones over as list entries. prepare() resets the state; the first
// show after it asks for a file, and chooseFile() repeats until loadFile() succeeds or the choice
// is cancelled. Option changes lead to rebuildPreview(), which parses m_lines afresh into
// m_records, the list the table model reads through a pointer. While m_quiet is set, control
// signals cause no rebuild. importRecords() fills m_imported before the window closes, and
// prepare() has to run before the next use.
constexpr char kArea[] = "FormMailListImport";
// The spin fields' range before a file tells how many lines there are.
constexpr int kFieldLimit = 100;

// Ids for the button group. They start at 0 because checkedId() gives -1 when no button is
// checked, which rebuildPreview() takes as "no separator yet".
enum SeparatorId
{
    TabSeparator,
    SpaceSeparator,
    OtherSeparator
};

// A control character in a refused record shows as a mark, not as a break.
QString shown(const QByteArray &bytes)
{
    // Decoding comes first, so the test below sees characters and not raw bytes.
    QString text = Charset::fromWin1251(bytes);
    for (QChar &c : text) {
        // A line feed (0x0a) becomes U+FFFD, for example, and the cell keeps to one line; a blank
        // (0x20) is the lowest value left as it is.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(0xfffd);
    }
    return text;
}
} // namespace

// The preview: one row per record, grey and explained when it is not added;
// one empty row while there is none.
class ImportPreviewModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The model keeps the pointer and copies nothing, so the list must outlive its use here. The
    // view learns of a changed list through this reset alone: call it after a change even when the
    // pointer is the same.
    void setRecords(const QList<ImportRecord> *records)
    {
        beginResetModel();
        m_records = records;
        endResetModel();
    }
    // Tooltips are fetched when needed, so new texts for them need no signal; the two column
    // titles are on screen and do.
    void setTexts(const QString &name, const QString &email, const QString &empty,
                  const QString &notStorable)
    {
        m_titles = {name, email};
        m_empty = empty;
        m_notStorable = notStorable;
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (parent.isValid())
            return 0;
        // A missing or empty list still counts as one row, the blank one; data() has to expect a
        // row with no record behind it.
        return m_records && !m_records->isEmpty() ? int(m_records->size()) : 1;
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : 2;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // value() gives an empty title if setTexts() has not run yet. The vertical header falls
        // through to the base class, which numbers the rows from 1.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_titles.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Catches the blank row: with an empty list, row 0 is not below size 0, and at() must not
        // be reached.
        if (!m_records || index.row() >= m_records->size())
            return {};
        const ImportRecord &r = m_records->at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return shown(index.column() == 0 ? r.name : r.email);
        case Qt::ForegroundRole:
            // Takes the palette's disabled text colour, so refused rows follow the colour scheme
            // in use. An accepted row returns nothing and keeps the view's own colour.
            if (r.status != ImportRecord::Accepted)
                return QPalette().brush(QPalette::Disabled, QPalette::Text);
            break;
        case Qt::ToolTipRole:
            if (r.status == ImportRecord::EmptyEMail)
                return m_empty;
            if (r.status == ImportRecord::NotStorable)
                return m_notStorable;
            break;
        default:
            break;
        }
        return {};
    }

private:
    const QList<ImportRecord> *m_records = nullptr;
    QStringList m_titles;
    QString m_empty;
    QString m_notStorable;
};

namespace {
// Fields and lines are counted from 1 here. A skip count of zero therefore cannot be entered; it
// is expressed by leaving the check box beside it unticked.
QSpinBox *numberField(QWidget *parent, const char *name)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(1, kFieldLimit);
    return spin;
}
} // namespace

// The builders create the controls that the later calls use, so they come first: connectControls()
// and retranslate() go through the member pointers without a test. prepare() then gives the window
// its defined starting state.
TFormMailListImport::TFormMailListImport(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormMailListImport"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    column->addLayout(body, 1);
    auto *options = new QVBoxLayout;
    body->addLayout(options);

    buildFormatOptions(options);
    buildFieldOptions(options);
    buildPlacementOptions(options);
    buildPreview(body);
    buildStatusRow(column);
    connectControls();
    retranslate();
    prepare(false);
    resize(760, 480);
}

// The preset and the separator between fields.
void TFormMailListImport::buildFormatOptions(QVBoxLayout *options)
{
    auto *presetRow = new QFormLayout;
    m_preset = Named(new QComboBox(this), "CBPredefined");
    // The order must match the Preset enum, since the row number is passed to presetChosen() as it
    // stands: row 0 is Csv, row 1 is Tdf.
    m_preset->addItems({QStringLiteral("CSV"), QStringLiteral("TDF")});
    m_presetLabel = AddFormRow(presetRow, this, "LPredefined", m_preset);
    options->addLayout(presetRow);

    m_separatorGroup = Named(new QGroupBox(this), "RGSeparator");
    auto *separatorGrid = new QGridLayout(m_separatorGroup);
    // The group has no look of its own; it makes the radio buttons exclude one another and maps
    // them to the ids that separator() switches on.
    m_separators = new QButtonGroup(this);
    m_tab = Named(new QRadioButton(m_separatorGroup), "RBTabulation");
    m_space = Named(new QRadioButton(m_separatorGroup), "RBSpace");
    m_other = Named(new QRadioButton(m_separatorGroup), "RBOther");
    m_separators->addButton(m_tab, TabSeparator);
    m_separators->addButton(m_space, SpaceSeparator);
    m_separators->addButton(m_other, OtherSeparator);
    m_otherText = Named(new QLineEdit(m_separatorGroup), "EOther");
    m_otherText->setMaximumWidth(60);
    separatorGrid->addWidget(m_tab, 0, 0);
    separatorGrid->addWidget(m_space, 1, 0);
    separatorGrid->addWidget(m_other, 2, 0);
    separatorGrid->addWidget(m_otherText, 2, 1);
    options->addWidget(m_separatorGroup);
}

// Which fields hold the name and the address, and the lines skipped.
void TFormMailListImport::buildFieldOptions(QVBoxLayout *options)
{
    m_fieldsGroup = Named(new QGroupBox(this), "GBFields");
    auto *fieldsForm = new QFormLayout(m_fieldsGroup);
    // The spin boxes hold 1-based field positions; prepare() and the presets set them to name in
    // field 1 and address in field 2.
    m_nameField = numberField(m_fieldsGroup, "SENameField");
    m_nameLabel = AddFormRow(fieldsForm, m_fieldsGroup, "LNameField", m_nameField);
    m_emailField = numberField(m_fieldsGroup, "SEEMailField");
    m_emailLabel = AddFormRow(fieldsForm, m_fieldsGroup, "LEMailField", m_emailField);
    options->addWidget(m_fieldsGroup);

    m_skipGroup = Named(new QGroupBox(this), "GBSkip");
    auto *skipGrid = new QGridLayout(m_skipGroup);
    m_skipFirst = Named(new QCheckBox(m_skipGroup), "CBSkipFirst");
    // The range set here is provisional: loadFile() narrows both skip counts to the file's length,
    // and prepare() widens them again.
    m_skipFirstCount = numberField(m_skipGroup, "SESkipFirst");
    m_skipFirstUnit = PlainLabel(m_skipGroup, "LSkipFirstLines");
    m_skipLast = Named(new QCheckBox(m_skipGroup), "CBSkipLast");
    m_skipLastCount = numberField(m_skipGroup, "SESkipLast");
    m_skipLastUnit = PlainLabel(m_skipGroup, "LSkipLastLines");
    skipGrid->addWidget(m_skipFirst, 0, 0);
    skipGrid->addWidget(m_skipFirstCount, 0, 1);
    skipGrid->addWidget(m_skipFirstUnit, 0, 2);
    skipGrid->addWidget(m_skipLast, 1, 0);
    skipGrid->addWidget(m_skipLastCount, 1, 1);
    skipGrid->addWidget(m_skipLastUnit, 1, 2);
    options->addWidget(m_skipGroup);
}

// Where the imported entries go.
void TFormMailListImport::buildPlacementOptions(QVBoxLayout *options)
{
    auto *positionRow = new QFormLayout;
    m_position = Named(new QComboBox(this), "CBPosition");
    // Two blank rows whose texts retranslate() fills in, using EMailInfo::From and EMailInfo::To
    // as row numbers; both values must therefore name one of these rows.
    m_position->addItems({QString(), QString()});
    m_positionLabel = AddFormRow(positionRow, this, "LPosition", m_position);
    options->addLayout(positionRow);
    m_convert = Named(new QCheckBox(this), "CBConvert");
    options->addWidget(m_convert);
    options->addStretch(1);
}

void TFormMailListImport::buildPreview(QHBoxLayout *body)
{
    m_model = new ImportPreviewModel(this);
    // The address of the member stays the same for the window's life; later calls pass it again
    // just to make the view reread the list.
    m_model->setRecords(&m_records);
    m_preview = Named(new QTableView(this), "SGPreview");
    m_preview->setModel(m_model);
    // Rows are for reading: a record is changed through the options, not in its cell.
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_preview->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Row height follows the view's font, with 6 pixels to spare: a font 16 pixels high gives rows
    // of 22.
    m_preview->verticalHeader()->setDefaultSectionSize(m_preview->fontMetrics().height() + 6);
    m_preview->setMinimumWidth(360);
    body->addWidget(m_preview, 1);
}

void TFormMailListImport::buildStatusRow(QVBoxLayout *column)
{
    m_target = PlainLabel(this, "LTarget");
    column->addWidget(m_target);
    auto *bottom = new QHBoxLayout;
    m_status = PlainLabel(this, "LStatus");
    // The count and the note on refused records can outgrow the space beside the buttons, so the
    // text may wrap.
    m_status->setWordWrap(true);
    bottom->addWidget(m_status, 1);
    m_import = CommandButton(this, "BImport");
    m_close = CommandButton(this, "BClose");
    bottom->addWidget(m_import);
    bottom->addWidget(m_close);
    column->addLayout(bottom);
}

void TFormMailListImport::connectControls()
{
    // activated comes from the user's choice and not from setCurrentIndex(), so presetChosen() and
    // optionChanged() can set the box without being called back.
    connect(m_preset, &QComboBox::activated, this, &TFormMailListImport::presetChosen);
    // Going from one button to another toggles both, one off and one on. Reacting to the "on" half
    // alone gives one rebuild: from Tabulation to Other, the first signal merely updates the edit
    // field's state.
    connect(m_separators, &QButtonGroup::idToggled, this, [this](int, bool on) {
        m_otherText->setEnabled(m_other->isChecked());
        if (on)
            optionChanged();
    });
    connect(m_otherText, &QLineEdit::textChanged, this, &TFormMailListImport::optionChanged);
    for (auto [box, count] :
         {std::pair{m_skipFirst, m_skipFirstCount}, std::pair{m_skipLast, m_skipLastCount}}) {
        // The count is enabled even while m_quiet is set; optionChanged() tests the flag itself,
        // so just the rebuild is held back.
        connect(box, &QCheckBox::toggled, this, [this, count](bool on) {
            count->setEnabled(on);
            optionChanged();
        });
    }
    // These go straight to rebuildPreview() and leave the chosen preset as it is, unlike the
    // separator controls and the skip boxes, which pass through optionChanged().
    for (QSpinBox *spin : {m_nameField, m_emailField, m_skipFirstCount, m_skipLastCount})
        connect(spin, &QSpinBox::valueChanged, this, &TFormMailListImport::rebuildPreview);
    connect(m_convert, &QCheckBox::toggled, this, &TFormMailListImport::rebuildPreview);
    connect(m_position, &QComboBox::currentIndexChanged, this,
            &TFormMailListImport::rebuildPreview);
    connect(m_import, &QPushButton::clicked, this, &TFormMailListImport::importRecords);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

TFormMailListImport::~TFormMailListImport() = default;

// Sets the texts anew from the current language and from m_blackList, so it can be run repeatedly.
// It needs the controls and the model to exist.
void TFormMailListImport::retranslate()
{
    setWindowTitle(Tr(kArea, "E-Mail's list import"));
    m_presetLabel->setText(Tr(kArea, "Predefined settings:"));
    m_separatorGroup->setTitle(Tr(kArea, " Separator "));
    m_tab->setText(Tr(kArea, "Tabulation"));
    m_space->setText(Tr(kArea, "Space"));
    m_other->setText(Tr(kArea, "Other"));
    m_fieldsGroup->setTitle(Tr(kArea, " Fields Positions "));
    m_nameLabel->setText(Tr(kArea, "Name"));
    m_emailLabel->setText(Tr(kArea, "E-Mail"));
    m_skipGroup->setTitle(Tr(kArea, " Skip "));
    m_skipFirst->setText(Tr(kArea, "Skip first"));
    m_skipLast->setText(Tr(kArea, "Skip last"));
    m_skipFirstUnit->setText(Tr(kArea, "line(s)"));
    m_skipLastUnit->setText(Tr(kArea, "line(s)"));
    m_positionLabel->setText(Tr(kArea, "Import position:"));
    m_position->setItemText(EMailInfo::From, Tr(kArea, "From"));
    m_position->setItemText(EMailInfo::To, Tr(kArea, "To"));
    m_convert->setText(Tr(kArea, "Convert \"\\NN\" sequences"));
    m_model->setTexts(Tr(kArea, "Name"), Tr(kArea, "E-Mail"),
                      Tr(kArea, "No e-mail: this record is not imported"),
                      Tr(kArea, "A line break, another control character or \"‡\" in this "
                                "record: it is not imported"));
    // Depends on m_blackList, which is why prepare() calls retranslate() after changing the flag.
    m_target->setText(Tr(kArea, "Import into: ") + (m_blackList
                                                        ? Tr(kArea, "E-Mail's Black List")
                                                        : Tr(kArea, "E-Mail's White List")));
    m_import->setText(Tr(kArea, "Import"));
    m_close->setText(Tr(kArea, "Close"));
}

void TFormMailListImport::changeEvent(QEvent *event)
{
    // The event still goes on to QDialog afterwards, which may have its own work to do for it.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// An empty function is allowed: chooseFile() then falls back to askWithDialog().
void TFormMailListImport::setFileChooser(FileChooser chooser)
{
    m_chooser = std::move(chooser);
}

void TFormMailListImport::prepare(bool blackList)
{
    // The resets below fire the controls' signals. Without the flag they would start rebuilds from
    // half-reset options.
    m_quiet = true;
    m_blackList = blackList;
    m_preset->setCurrentIndex(NoPreset);
    // An exclusive group refuses to uncheck its checked button, so exclusiveness is lifted for the
    // loop. With no button checked afterwards, the preview stays empty until a preset or a
    // separator is chosen.
    m_separators->setExclusive(false);
    for (QAbstractButton *b : m_separators->buttons())
        b->setChecked(false);
    m_separators->setExclusive(true);
    m_otherText->setText(QStringLiteral(" "));
    m_otherText->setEnabled(false);
    m_nameField->setValue(1);
    m_emailField->setValue(2);
    for (auto [box, count] :
         {std::pair{m_skipFirst, m_skipFirstCount}, std::pair{m_skipLast, m_skipLastCount}}) {
        box->setChecked(false);
        // The last file may have left a lower maximum, 4 for one of five lines, so the full range
        // is restored here.
        count->setMaximum(kFieldLimit);
        count->setValue(1);
        count->setEnabled(false);
    }
    m_position->setCurrentIndex(EMailInfo::From);
    m_convert->setChecked(false);
    m_quiet = false;
    m_lines.clear();
    m_loaded = false;
    // Lets the next show ask for a file again.
    m_fileAsked = false;
    m_imported.clear();
    m_records.clear();
    // m_records was emptied just above; the reset makes the view drop the old rows.
    m_model->setRecords(&m_records);
    // A count left from another file would describe nothing shown.
    m_status->clear();
    m_import->setEnabled(false);
    retranslate();
}

void TFormMailListImport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window can be shown more than once, for instance after being minimised. The flag limits
    // the question to one for each prepare().
    if (m_fileAsked)
        return;
    m_fileAsked = true;
    // Once the window stands, so that the file dialog has it as its parent.
    QTimer::singleShot(10, this, [this] {
        // The window may have been closed during the short wait; no file dialog should then
        // appear. Passing this as context also drops the call if the window is destroyed first.
        if (isVisible())
            chooseFile();
    });
}

// Accepting and rejecting both end here, so the file's lines are released either way. m_records
// and m_imported are kept for the caller to read after the window has closed. With m_loaded false,
// a later option change finds nothing to parse.
void TFormMailListImport::done(int result)
{
    m_lines.clear();
    m_loaded = false;
    QDialog::done(result);
}

QString TFormMailListImport::askWithDialog()
{
    QFileDialog dialog(this, Tr(kArea, "Select file"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The file dialog takes the patterns in parentheses apart at blanks only.
    QStringList filters;
    // The filter is translated first, as the keys contain the "; ", and split up afterwards:
    // "(*.csv; *.tdf)" becomes "(*.csv *.tdf)".
    for (const char *f :
         {"All supported files (*.csv; *.tdf)", "CSV files (*.csv)", "TDF files (*.tdf)"})
        filters << Tr(kArea, f).replace(QStringLiteral("; "), QStringLiteral(" "));
    dialog.setNameFilters(filters);
    // Cancelling gives the empty path that chooseFile() takes as the end of the import.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TFormMailListImport::chooseFile()
{
    // A refused or missing file brings the question up again; a loaded file or an empty path ends
    // the loop. A chooser set from outside must therefore return an empty path at some point if
    // none of its files can be loaded.
    for (;;) {
        const QString path = m_chooser ? m_chooser(this) : askWithDialog();
        if (path.isEmpty()) {
            reject();
            return;
        }
        if (loadFile(path))
            return;
    }
}

// The error cases return before a member is touched, so a refusal leaves earlier lines and options
// as they were. Messages name the file without its folder.
bool TFormMailListImport::loadFile(const QString &path)
{
    ImportFile file = ReadImportFile(path);
    const QString name = QFileInfo(path).fileName();
    switch (file.error) {
    case ImportFileError::None:
        break;
    // Nothing is shown; chooseFile() simply asks again.
    case ImportFileError::Missing:
        return false;
    case ImportFileError::NotRegular:
        UserPrompt::error(
            Tr(kArea, "Error"),
            FillPlaceholders(Tr(kArea, "%1 is not a regular file and cannot be imported"), {name}));
        return false;
    case ImportFileError::TooLarge:
        UserPrompt::error(
            Tr(kArea, "Error"),
            FillPlaceholders(Tr(kArea, "%1 is larger than %2 MB and cannot be imported"),
                             {name, QString::number(kMaxImportFileSize / (1024 * 1024))}));
        return false;
    case ImportFileError::Unreadable:
        UserPrompt::error(Tr(kArea, "Error"), FillPlaceholders(Tr(kArea, "%1 cannot be read: %2"),
                                                               {name, file.reason}));
        return false;
    }
    m_lines = std::move(file.lines);
    m_loaded = true;
    // Lowering a maximum can pull the spin box's value down and so fire valueChanged; the one
    // rebuild wanted comes at the end.
    m_quiet = true;
    // Either count alone can skip at most all lines but one: ten lines give 9. For one line or
    // none the bound is 1, so that the maximum does not fall below the spin boxes' minimum.
    const int bound = int(std::clamp<qsizetype>(m_lines.size() - 1, 1, INT_MAX));
    m_skipFirstCount->setMaximum(bound);
    m_skipLastCount->setMaximum(bound);
    // Has to be cleared before the calls below, or a direct rebuildPreview() would return at once.
    m_quiet = false;
    const QString suffix = QFileInfo(path).suffix();
    // The ending picks the preset whatever its case, so "LIST.CSV" counts as csv. Other endings
    // keep the present options; straight after prepare() that means no separator and an empty
    // preview. Either way there is one rebuild.
    if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0)
        presetChosen(Csv);
    else if (suffix.compare(QLatin1String("tdf"), Qt::CaseInsensitive) == 0)
        presetChosen(Tdf);
    else
        rebuildPreview();
    return true;
}

void TFormMailListImport::presetChosen(int index)
{
    // Checking a button or changing the text would otherwise reach optionChanged(), which would
    // clear the very preset being applied.
    m_quiet = true;
    m_preset->setCurrentIndex(index);
    if (index == Csv) {
        m_other->setChecked(true);
        m_otherText->setText(QStringLiteral(","));
    } else if (index == Tdf) {
        m_tab->setChecked(true);
    }
    // Set directly as well, because a button that was already checked sends no toggle signal.
    m_otherText->setEnabled(m_other->isChecked());
    m_nameField->setValue(1);
    m_emailField->setValue(2);
    m_quiet = false;
    rebuildPreview();
}

void TFormMailListImport::optionChanged()
{
    // Tested before the preset is cleared, so that presetChosen() and prepare() can move the
    // controls without losing their own selection.
    if (m_quiet)
        return;
    m_preset->setCurrentIndex(NoPreset);
    rebuildPreview();
}

QByteArray TFormMailListImport::separator() const
{
    switch (m_separators->checkedId()) {
    case TabSeparator:
        return QByteArrayLiteral("\t");
    case SpaceSeparator:
        return QByteArrayLiteral(" ");
    case OtherSeparator:
        // The text may be empty or longer than one character. It is turned into Windows-1251
        // bytes, the encoding shown() assumes for the records.
        return Charset::toWin1251(m_otherText->text());
    default:
        return {};
    }
}

void TFormMailListImport::rebuildPreview()
{
    if (m_quiet)
        return;
    // Emptied, and the button disabled, before anything can return, so records parsed under
    // earlier options cannot be imported.
    m_records.clear();
    m_import->setEnabled(false);
    if (!m_loaded || m_separators->checkedId() < 0) {
        m_model->setRecords(&m_records);
        return;
    }
    ImportOptions options;
    options.separator = separator();
    options.nameField = m_nameField->value();
    options.emailField = m_emailField->value();
    // An unticked box means 0 whatever its spin box holds; the number stays there for when the box
    // is ticked again.
    options.skipFirst = m_skipFirst->isChecked() ? m_skipFirstCount->value() : 0;
    options.skipLast = m_skipLast->isChecked() ? m_skipLastCount->value() : 0;
    options.convertHex = m_convert->isChecked();
    options.position =
        m_position->currentIndex() == EMailInfo::To ? EMailInfo::To : EMailInfo::From;
    // Parsing starts from m_lines, which stays unchanged, so options can be altered in any order
    // and back again without reading the file twice.
    m_records = ParseImportLines(m_lines, options);
    m_model->setRecords(&m_records);
    const auto refused = std::count_if(m_records.cbegin(), m_records.cend(), [](const auto &r) {
        return r.status != ImportRecord::Accepted;
    });
    // With 12 records, 2 of them refused, the line reads "12 records found; 2 not imported (grey
    // rows)".
    QString status = QString::number(m_records.size()) + Tr(kArea, " records found");
    if (refused > 0)
        // A key cannot start with ";" in a language file: the separator stays outside.
        status += QStringLiteral("; ") + FillPlaceholders(Tr(kArea, "%1 not imported (grey rows)"),
                                                          {QString::number(refused)});
    m_status->setText(status);
    // Needs at least one accepted record: 2 refused of 12 enables the button, 12 of 12 does not,
    // and neither does an empty list (0 < 0).
    m_import->setEnabled(refused < m_records.size());
}

// Takes the records as the preview last parsed them, in the same order, so what is imported is
// what was shown. If none is accepted, the window stays open and m_imported is empty.
void TFormMailListImport::importRecords()
{
    m_imported.clear();
    for (const ImportRecord &r : std::as_const(m_records)) {
        if (r.status == ImportRecord::Accepted)
            m_imported.append(r.entry);
    }
    if (!m_imported.isEmpty())
        accept();
}
