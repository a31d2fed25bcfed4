// SPDX-License-Identifier: GPL-3.0-or-later
// Language files in the windows: what an entry may change on each kind of
// control (and what it may not), windows found by their class names, windows
// made later, the Language menu and switching in the main window, and the
// shipped Russian file covering every window and message.
#include "AppPaths.h"
#include "ConfigurationBinding.h"
#include "LanguageBinding.h"
#include "LanguageFile.h"
#include "Logs.h"
#include "MainWindowRig.h"
#include "MessageBoxPrompt.h"
#include "MessageListData.h"
#include "TFormConfig.h"
#include "TFormStat.h"
#include "TLangChanger.h"
#include "TestFiles.h"
#include "Translation.h"
#include "WindowRegistry.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <map>

using namespace Qt::StringLiterals;

// A window with one control of every kind a language file addresses.
class TFormProbe : public QDialog
{
    Q_OBJECT
public:
    // The object names and starting texts here are the other half of the table in
    // changeProperty_data: a path such as "LTitle.Caption" finds its control by name, and a
    // refused change is proved by the starting text still being there. Change one and the matching
    // rows must follow. The window's own name is its class name without the T, the form that keys
    // in a language file use.
    TFormProbe()
    {
        setObjectName(u"FormProbe"_s);
        setWindowTitle(u"Probe"_s);
        // The rows that refuse a width or height expect to find exactly 300 and 200 again.
        resize(300, 200);
        auto *column = new QVBoxLayout(this);
        const auto add = [this, column](QWidget *w, const QString &name) {
            w->setObjectName(name);
            column->addWidget(w);
        };
        add(new QLabel(u"Title"_s, this), u"LTitle"_s);
        add(new QPushButton(u"OK"_s, this), u"BOk"_s);
        add(new QCheckBox(u"Confirm"_s, this), u"CBConfClose"_s);
        add(new QGroupBox(u"Group"_s, this), u"GBGroup"_s);
        auto *combo = new QComboBox(this);
        // Two items, so that a row with four pieces can show that the count does not grow.
        combo->addItems({u"KOI"_s, u"Win"_s});
        add(combo, u"CBEncoding"_s);
        // The radio buttons have no object names. They are reached through the group, whose Items
        // entry gives one text per button.
        auto *radios = new QGroupBox(u"Encoding"_s, this);
        auto *radioColumn = new QVBoxLayout(radios);
        for (const QString &t : {u"KOI"_s, u"Win"_s})
            radioColumn->addWidget(new QRadioButton(t, radios));
        add(radios, u"RGEncoding"_s);
        auto *list = new QListWidget(this);
        list->addItems({u"a"_s, u"b"_s, u"c"_s});
        add(list, u"LBList"_s);
        auto *info = new QPlainTextEdit(u"info"_s, this);
        // Read-only is the one difference that matters between MInfo and MEdit: Lines may replace
        // the text of the first and is refused for the second, whose text belongs to the user.
        info->setReadOnly(true);
        add(info, u"MInfo"_s);
        add(new QPlainTextEdit(u"typed"_s, this), u"MEdit"_s);
        auto *dateLabel = new QLabel(u"Default date"_s, this);
        dateLabel->setObjectName(u"LDateDef"_s);
        column->addWidget(dateLabel);
        auto *date = new QLineEdit(u"01.01.2000"_s, this);
        // The buddy link joins the label to its field. The entry "EDateDef.EditLabel.Caption"
        // names the field, yet it is this label that changes.
        dateLabel->setBuddy(date);
        add(date, u"EDateDef"_s);
        auto *link = new QLabel(u"<a href=\"https://quorvel.org/\">site</a>"_s, this);
        // Rich text with a link in it: the table expects a caption for this label to be refused.
        link->setTextFormat(Qt::RichText);
        add(link, u"LLink"_s);
        auto *tabs = new QTabWidget(this);
        auto *page = new QWidget(tabs);
        // The name belongs to the page, but its caption is drawn by the tab bar, so reading it
        // back goes through the tab widget.
        page->setObjectName(u"TSGeneral"_s);
        tabs->addTab(page, u"General"_s);
        add(tabs, u"PageControl"_s);
        auto *action = new QAction(u"Go"_s, this);
        action->setObjectName(u"ActGo"_s);
        // Present so that the table can show that a language file leaves the shortcut alone.
        action->setShortcut(QKeySequence(u"Ctrl+G"_s));
        addAction(action);
        auto *menu = new QMenu(u"File"_s, this);
        menu->setObjectName(u"MenuFile"_s);
    }
};

namespace {

// One readable property of a control, for the table.
QString readBack(QWidget *window, const QString &control, const QString &what)
{
    // An empty control name means the window itself; the rows about the window's title and size
    // use that.
    QObject *o = control.isEmpty() ? window : window->findChild<QObject *>(control);
    // A marker text instead of a null pointer makes the comparison fail with a readable message.
    if (!o)
        return u"(no control)"_s;
    if (what == u"windowTitle")
        return window->windowTitle();
    // The casts are tried in turn. QAbstractButton covers push buttons, check boxes and radio
    // buttons alike. A control of some other type falls through to "(unknown)" at the end.
    if (what == u"text") {
        if (auto *l = qobject_cast<QLabel *>(o))
            return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(o))
            return b->text();
        if (auto *a = qobject_cast<QAction *>(o))
            return a->text();
        if (auto *e = qobject_cast<QLineEdit *>(o))
            return e->text();
        if (auto *e = qobject_cast<QPlainTextEdit *>(o))
            return e->toPlainText();
    }
    if (what == u"title") {
        if (auto *g = qobject_cast<QGroupBox *>(o))
            return g->title();
        if (auto *m = qobject_cast<QMenu *>(o))
            return m->title();
    }
    if (what == u"tabText") {
        auto *tabs = window->findChild<QTabWidget *>(u"PageControl"_s);
        // indexOf gives -1 for a widget that is not a page, and tabText(-1) is an empty string, so
        // a wrong name shows up as a failed comparison.
        return tabs->tabText(tabs->indexOf(static_cast<QWidget *>(o)));
    }
    if (what == u"toolTip")
        return qobject_cast<QWidget *>(o) ? static_cast<QWidget *>(o)->toolTip()
                                          : qobject_cast<QAction *>(o)->toolTip();
    // Three kinds of control hold items. Each is flattened to one string, so a list of a, b and c
    // reads "a,b,c" and can be compared in a single column.
    if (what == u"items") {
        QStringList items;
        if (auto *c = qobject_cast<QComboBox *>(o))
            for (int i = 0; i < c->count(); ++i)
                items.append(c->itemText(i));
        if (auto *l = qobject_cast<QListWidget *>(o))
            for (int i = 0; i < l->count(); ++i)
                items.append(l->item(i)->text());
        if (auto *g = qobject_cast<QGroupBox *>(o))
            for (QRadioButton *r : g->findChildren<QRadioButton *>())
                items.append(r->text());
        return items.join(u',');
    }
    if (what == u"width")
        return QString::number(static_cast<QWidget *>(o)->width());
    if (what == u"height")
        return QString::number(static_cast<QWidget *>(o)->height());
    // The layout decides the actual width of a control inside the window, so the test reads the
    // minimum, which is where an entry such as "BOk.Width" ends up.
    if (what == u"minimumWidth")
        return QString::number(static_cast<QWidget *>(o)->minimumWidth());
    if (what == u"fontSize")
        return QString::number(static_cast<QWidget *>(o)->font().pointSize());
    if (what == u"fontFamily")
        return static_cast<QWidget *>(o)->font().family();
    if (what == u"textFormat")
        return QString::number(int(qobject_cast<QLabel *>(o)->textFormat()));
    if (what == u"shortcut")
        return qobject_cast<QAction *>(o)->shortcut().toString();
    if (what == u"enabled")
        return static_cast<QWidget *>(o)->isEnabled() ? u"on"_s : u"off"_s;
    return u"(unknown)"_s;
}

// The file in the source tree, the one that is shipped. Tests that start a main window copy it
// into the home folder of their rig first.
QString russianFile()
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/lang/Russian.lng");
}

// A fixed text as the code passes it: its area and the English text.
struct Message
{
    // The name of a section without its ending: "FormMain" is looked up in [FormMain_Messages].
    QString area;
    QString text;
    // The source path relative to the root, or "(window)" for a text a window asked for while it
    // ran. It is used in the report of missing entries and plays no part in the lookup.
    QString where;
};

// Takes one or more adjacent C++ string literals as they stand in the source and returns the text
// they make together. For example "one\n" followed by "two" gives one, a line break, two. Anything
// between the literals, such as white space, is dropped.
QString unescapeLiterals(const QString &literals)
{
    // The second alternative takes a backslash together with the character after it, so an escaped
    // quote does not end the literal.
    static const QRegularExpression piece(uR"re("((?:[^"\\]|\\.)*)")re"_s);
    QString out;
    for (auto it = piece.globalMatch(literals); it.hasNext();) {
        const QString s = it.next().captured(1);
        for (qsizetype i = 0; i < s.size(); ++i) {
            // A backslash as the last character has nothing to escape and is copied, which also
            // keeps the step below inside the string.
            if (s[i] != u'\\' || i + 1 == s.size()) {
                out += s[i];
                continue;
            }
            // Moves on to the escaped character. n, r and t become control characters; others
            // stand for themselves, so an escaped quote gives a quote.
            const QChar c = s[++i];
            out += c == u'n' ? u'\n' : c == u'r' ? u'\r' : c == u't' ? u'\t' : c;
        }
    }
    return out;
}

// Every Tr call with a literal text in the program's sources, with its area:
// windows added later are checked without being listed anywhere.
QList<Message> scanSources()
{
    const QString root = QStringLiteral(QUORVEL_SOURCE_DIR);
    // One or more literals in a row, held in one capture group, so a text split over several
    // source lines is found whole. The group adds one to the numbering of each pattern it is built
    // into.
    const QString lit = uR"re(((?:"(?:[^"\\]|\\.)*"\s*)+))re"_s;
    // Matches kArea with or without the brackets of an array.
    const QRegularExpression areaConst(uR"re(\bkArea(?:\[\])?\s*=\s*"(\w+)")re"_s);
    const QRegularExpression constant(uR"re(\b(k\w+)\[\]\s*=\s*)re"_s + lit + u";"_s);
    // Group 1 is an area written out, group 2 the word kArea, group 3 the text. The closing
    // bracket must follow the text directly, so a text put together from other parts is not taken.
    const QRegularExpression tr(uR"re(\bTr(?:Bytes)?\(\s*(?:"(\w+)"|(kArea))\s*,\s*)re"_s + lit +
                                uR"re(\))re"_s);
    // Here the area is part of the function's name: group 1 is "Other" or "DataModule". The text
    // is either a literal in group 2 or the name of a constant in group 3.
    const QRegularExpression trFixed(uR"re(\bTr(Other|DataModule)\(\s*(?:)re"_s + lit +
                                     uR"re(|(k\w+))\s*\))re"_s);
    // Texts assigned to Status are collected as messages of the DataModule area.
    const QRegularExpression status(uR"re(\bStatus\s*=\s*)re"_s + lit + u";"_s);
    // A table of texts ("kAreas[] = {...}") passed through Tr by index.
    const QRegularExpression table(u"\\b(k\\w+)\\[\\]\\s*=\\s*\\x7b([^\\x7d]*)\\x7d"_s);
    // Finds the call, while the pattern above finds the table itself. Group 2 is the name that
    // connects the two.
    const QRegularExpression trIndexed(uR"re(\bTr\(\s*(?:"(\w+)"|kArea)\s*,\s*(k\w+)\[)re"_s);
    // (Not a raw literal, nor braces in one: moc misreads both.)
    static const QRegularExpression oneLiteral(u"\"((?:[^\"\\\\]|\\\\.)*)\""_s);

    // The constants of KeptTexts.h are visible to each file scanned; a file's own constants are
    // added to a copy of them later.
    QHash<QString, QString> constants;
    const auto readConstants = [&](const QString &text) {
        for (auto it = constant.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            constants.insert(m.captured(1), unescapeLiterals(m.captured(2)));
        }
    };
    QFile kept(root + u"/core/KeptTexts.h"_s);
    if (kept.open(QIODevice::ReadOnly))
        readConstants(QString::fromUtf8(kept.readAll()));

    QList<Message> found;
    // A new source folder at the top level has to be added here, or its texts are not checked.
    // Folders below these are searched without being named.
    const QStringList folders{u"core"_s,    u"text"_s,       u"logs"_s,      u"filtering"_s,
                              u"store"_s,   u"processing"_s, u"retrieval"_s, u"dns"_s,
                              u"plugins"_s, u"app"_s,        u"ui"_s};
    for (const QString &folder : folders) {
        QDirIterator files(root + u'/' + folder, {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Files under sdk and examples folders take no part in the check.
            if (path.contains(u"/sdk/"_s) || path.contains(u"/examples/"_s))
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            const QString where = QDir(root).relativeFilePath(path);
            // The first kArea in a file counts for the whole file. It is filled in wherever a call
            // passes kArea instead of a written area.
            const auto areaMatch = areaConst.match(text);
            const QString fileArea = areaMatch.hasMatch() ? areaMatch.captured(1) : QString();
            // Starts from the shared constants, and a constant of the same name in this file
            // replaces the shared one. The copy is made anew for each file, so names do not leak
            // into the next.
            QHash<QString, QString> local = constants;
            for (auto it = constant.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                local.insert(m.captured(1), unescapeLiterals(m.captured(2)));
            }
            for (auto it = tr.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                const QString area = m.captured(1).isEmpty() ? fileArea : m.captured(1);
                found.append({area, unescapeLiterals(m.captured(3)), where});
            }
            for (auto it = trFixed.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                // An empty group 2 means the call named a constant, so its text is looked up.
                const QString t = m.captured(2).isEmpty() ? local.value(m.captured(3))
                                                          : unescapeLiterals(m.captured(2));
                // A constant that was not found gives an empty text, which could not be looked up
                // in the language file.
                if (!t.isEmpty())
                    found.append({m.captured(1), t, where});
            }
            for (auto it = status.globalMatch(text); it.hasNext();)
                found.append({u"DataModule"_s, unescapeLiterals(it.next().captured(1)), where});
            // Tables are collected per file, so a table is matched just with the calls in its own
            // file.
            QHash<QString, QStringList> tables;
            for (auto it = table.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                QStringList texts;
                // The whole match with its quotes is passed on, because unescapeLiterals looks for
                // quoted pieces.
                for (auto l = oneLiteral.globalMatch(m.captured(2)); l.hasNext();)
                    texts.append(unescapeLiterals(l.next().captured(0)));
                tables.insert(m.captured(1), texts);
            }
            for (auto it = trIndexed.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                const QString area = m.captured(1).isEmpty() ? fileArea : m.captured(1);
                // The index is known only when the program runs, so each text of the table has to
                // have an entry.
                for (const QString &t : tables.value(m.captured(2)))
                    found.append({area, t, where});
            }
        }
    }
    return found;
}

// Decides whether a text needs translating at all. Numbers and punctuation such as "..." or "%1"
// do not, while "%s" counts as text because of its s. Letters of other alphabets count as well.
bool hasLetter(const QString &text)
{
    for (QChar c : text) {
        if (c.isLetter())
            return true;
    }
    return false;
}

// Opens the dialog the way a user does, through the command, and then takes it from the binding
// object that is a child of the main window. Returns null if there is no binding. Callers wait for
// the dialog to become visible before using it.
TFormConfig *openConfiguration(TFormMain &w)
{
    w.command(MainCommand::Configuration)->trigger();
    auto *binding = w.findChild<ConfigurationBinding *>(u"ConfigurationBinding"_s);
    return binding ? binding->dialog() : nullptr;
}

// The Language page as the user reads it, row by row. If the list is missing the result is empty,
// so the caller's comparison fails instead of crashing.
QStringList languageRows(TFormConfig *d)
{
    QStringList rows;
    auto *list = d->findChild<QListWidget *>(u"LBLang"_s);
    for (int i = 0; list && i < list->count(); ++i)
        rows.append(list->item(i)->text());
    return rows;
}

} // namespace

// The tests use a temporary home or the probe window for their files and controls, but the
// language in use sits in one LanguageState shared by the whole process. That is why cleanup()
// belongs to each test.
class TestLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test and each data row, also after a failed one. Without it a language
    // started by one test would still translate the windows of the next.
    void cleanup() { LanguageState::instance().start({}, QString(), QString()); }

    void changeProperty_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        // Builds one table row: which entry is applied, whether it should be accepted, and what to
        // read back afterwards. The control read need not be the one named in the path, as the
        // edit label row shows.
        const auto row = [](const char *name, const QString &path, const QString &value,
                            bool changed, const QString &control, const QString &what,
                            const QString &expected) {
            QTest::newRow(name) << path << value << changed << control << what << expected;
        };
        row("window caption", u"Caption"_s, u"Monitor"_s, true, {}, u"windowTitle"_s, u"Monitor"_s);
        row("label", u"LTitle.Caption"_s, u"Titel"_s, true, u"LTitle"_s, u"text"_s, u"Titel"_s);
        // The tags must show as typed characters. Left to guess the format itself, a QLabel would
        // take this text for markup.
        row("label stays plain text", u"LTitle.Caption"_s, u"<b>x</b>"_s, true, u"LTitle"_s,
            u"textFormat"_s, QString::number(int(Qt::PlainText)));
        row("button", u"BOk.Caption"_s, u"Gut"_s, true, u"BOk"_s, u"text"_s, u"Gut"_s);
        // Both parts of the path are written in a different letter case from the names in the
        // window, and still match.
        row("check box, letter case", u"cbconfclose.CAPTION"_s, u"Fragen"_s, true, u"CBConfClose"_s,
            u"text"_s, u"Fragen"_s);
        row("group box", u"GBGroup.Caption"_s, u"Gruppe"_s, true, u"GBGroup"_s, u"title"_s,
            u"Gruppe"_s);
        row("tab", u"TSGeneral.Caption"_s, u"Allgemein"_s, true, u"TSGeneral"_s, u"tabText"_s,
            u"Allgemein"_s);
        row("action", u"ActGo.Caption"_s, u"Los"_s, true, u"ActGo"_s, u"text"_s, u"Los"_s);
        row("menu", u"MenuFile.Caption"_s, u"Datei"_s, true, u"MenuFile"_s, u"title"_s, u"Datei"_s);
        row("hint", u"BOk.Hint"_s, u"Press"_s, true, u"BOk"_s, u"toolTip"_s, u"Press"_s);
        // Tool tips also guess their format. The text is escaped and wrapped in a qt tag, so Qt
        // treats it as rich text whose content is the literal characters, and no picture is
        // loaded.
        row("hint shown as written", u"BOk.Hint"_s, u"<img src=x>"_s, true, u"BOk"_s, u"toolTip"_s,
            u"<qt>&lt;img src=x&gt;</qt>"_s);
        // The bar separates the pieces, and the spaces around it are not part of the texts.
        row("combo items", u"CBEncoding.Items"_s, u"KOI8-R | Windows"_s, true, u"CBEncoding"_s,
            u"items"_s, u"KOI8-R,Windows"_s);
        row("combo items, empty last piece", u"CBEncoding.Items"_s, u"A|B|"_s, true,
            u"CBEncoding"_s, u"items"_s, u"A,B"_s);
        // Four pieces for two items: C and D are dropped, so the positions in the list keep their
        // meaning.
        row("combo items, count kept", u"CBEncoding.Items"_s, u"A|B|C|D"_s, true, u"CBEncoding"_s,
            u"items"_s, u"A,B"_s);
        row("radio group items", u"RGEncoding.Items"_s, u"KOI8-R|Windows"_s, true, u"RGEncoding"_s,
            u"items"_s, u"KOI8-R,Windows"_s);
        // Two pieces for three items: the last one keeps the text it had.
        row("list items, fewer given", u"LBList.Items"_s, u"x|y"_s, true, u"LBList"_s, u"items"_s,
            u"x,y,c"_s);
        row("read-only memo lines", u"MInfo.Lines"_s, u"one|two"_s, true, u"MInfo"_s, u"text"_s,
            u"one\ntwo"_s);
        row("editable memo refused", u"MEdit.Lines"_s, u"one|two"_s, false, u"MEdit"_s, u"text"_s,
            u"typed"_s);
        // A path of three parts: the field, the label that belongs to it, and the property.
        row("edit label", u"EDateDef.EditLabel.Caption"_s, u"Datum"_s, true, u"LDateDef"_s,
            u"text"_s, u"Datum"_s);
        row("window width", u"Width"_s, u"700"_s, true, {}, u"width"_s, u"700"_s);
        row("window height", u"Height"_s, u"450"_s, true, {}, u"height"_s, u"450"_s);
        // For these refused sizes the result is false and the window keeps its old size: a text
        // that is no number, one far too large and one far too small.
        row("width not a number", u"Width"_s, u"abc"_s, false, {}, u"width"_s, u"300"_s);
        row("width too large", u"Width"_s, u"99999"_s, false, {}, u"width"_s, u"300"_s);
        row("height too small", u"Height"_s, u"5"_s, false, {}, u"height"_s, u"200"_s);
        row("control width", u"BOk.Width"_s, u"120"_s, true, u"BOk"_s, u"minimumWidth"_s, u"120"_s);
        row("font size", u"LTitle.Font.Size"_s, u"14"_s, true, u"LTitle"_s, u"fontSize"_s, u"14"_s);
        // Refused, so the label still has the default font size. It is read from a fresh QFont
        // because it differs between systems.
        row("font size out of range", u"LTitle.Font.Size"_s, u"500"_s, false, u"LTitle"_s,
            u"fontSize"_s, QString::number(QFont().pointSize()));
        row("font name", u"LTitle.Font.Name"_s, u"Serif"_s, true, u"LTitle"_s, u"fontFamily"_s,
            u"Serif"_s);
        // Reading the window's title proves that the entry did not land on the window when its
        // control was not found.
        row("unknown control", u"NoSuch.Caption"_s, u"x"_s, false, {}, u"windowTitle"_s,
            u"Probe"_s);
        row("unknown property", u"BOk.Colour"_s, u"red"_s, false, u"BOk"_s, u"text"_s, u"OK"_s);
        // This row and the next two cover what a language file may not touch: a field's content,
        // whether a control is enabled, and a shortcut.
        row("field value ignored", u"EDateDef.Text"_s, u"evil"_s, false, u"EDateDef"_s, u"text"_s,
            u"01.01.2000"_s);
        row("enabled ignored", u"BOk.Enabled"_s, u"0"_s, false, u"BOk"_s, u"enabled"_s, u"on"_s);
        row("shortcut ignored", u"ActGo.ShortCut"_s, u"Ctrl+Q"_s, false, u"ActGo"_s, u"shortcut"_s,
            u"Ctrl+G"_s);
        // Accepting this caption would let a language file send the user to another address.
        row("link label refused", u"LLink.Caption"_s, u"<a href=\"https://evil/\">x</a>"_s, false,
            u"LLink"_s, u"text"_s, u"<a href=\"https://quorvel.org/\">site</a>"_s);
        // A path of three parts is not a way to walk from one object to another: "Parent" is
        // refused.
        row("object that is not one", u"BOk.Parent.Caption"_s, u"x"_s, false, u"BOk"_s, u"text"_s,
            u"OK"_s);
    }
    // Each row gets a fresh window, so no change carries over to the next. The return value and
    // the visible effect are checked separately, since either could be wrong alone.
    void changeProperty()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QFETCH(bool, changed);
        QFETCH(QString, control);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        TFormProbe window;
        AppPaths paths;
        TLangChanger changer(paths);
        QCOMPARE(changer.ChangeProperty(&window, path, value), changed);
        QCOMPARE(readBack(&window, control, what), expected);
    }

    // Keys name windows by class without the "T", any letter case; a window
    // made later translates itself when it shows.
    void translateForm()
    {
        QTemporaryDir home;
        // The keys mix letter cases, and one belongs to a window that does not exist here. It must
        // have no effect on the probe.
        writeFile(home.filePath(u"German.lng"_s),
                  "[Language]\r\nLang=Deutsch\r\n[Translations]\r\n"
                  "formprobe.caption=Sonde\r\nFormProbe.BOk.Caption=Gut\r\n"
                  "FormProbe.MInfo.Lines=eins|zwei{SPACE}\r\nFormOther.Caption=Nein\r\n"
                  "FormProbe.LTitle.Caption=Zeile{ENTER}zwei\r\n");
        AppPaths paths;
        TLangChanger changer(paths);
        // Made before the language starts, so it stays English until it is translated by an
        // explicit call.
        TFormProbe before;
        LanguageState::instance().start({home.path()}, home.path(), u"German.lng"_s);
        changer.TranslateForm(&before);
        QCOMPARE(before.windowTitle(), u"Sonde"_s);
        QCOMPARE(readBack(&before, u"BOk"_s, u"text"_s), u"Gut"_s);
        // The bar has become a line break, and no space is left after the second line.
        QCOMPARE(readBack(&before, u"MInfo"_s, u"text"_s), u"eins\nzwei"_s);
        // {ENTER} in the file stands for CR LF, not for a single line feed.
        QCOMPARE(readBack(&before, u"LTitle"_s, u"text"_s), u"Zeile\r\nzwei"_s);

        TFormProbe later;
        // Making the window is not enough, even with German in use: the title changes when the
        // window is shown.
        QCOMPARE(later.windowTitle(), u"Probe"_s);
        later.show();
        QCOMPARE(later.windowTitle(), u"Sonde"_s);
        // English: nothing applies.
        LanguageState::instance().start({}, home.path(), QString());
        // With no file named, both ways of translating, the call and the showing, leave the window
        // as it was made.
        TFormProbe english;
        changer.TranslateForm(&english);
        english.show();
        QCOMPARE(english.windowTitle(), u"Probe"_s);
    }

    // A switch is stored in the Config.ini of the home the translator was
    // handed.
    void switchStoredInTheHandedHome()
    {
        QTemporaryDir home;
        writeFile(home.filePath(u"German.lng"_s), "[Language]\r\nLang=Deutsch\r\n");
        LanguageState::instance().start({home.path()}, home.path(), QString());
        AppPaths paths;
        // Set before the translator is made from these paths, since this is the folder where the
        // choice must be stored.
        paths.homeDir = home.path();
        TLangChanger changer(paths);
        QSignalSpy switched(&changer, &TLangChanger::languageSwitched);
        QVERIFY(changer.switchLanguage(u"German.lng"_s));
        // One signal for one successful switch.
        QCOMPARE(switched.size(), 1);
        // A new IniFile is made for each check, so what is compared comes from the file and not
        // from an object the test already held.
        QCOMPARE(IniFile(paths.homeConfig()).readString("Language", "Language"),
                 QByteArray("German.lng"));
        // A failed switch must report false and leave the earlier choice in place.
        QVERIFY(!changer.switchLanguage(u"Missing.lng"_s));
        QCOMPARE(IniFile(paths.homeConfig()).readString("Language", "Language"),
                 QByteArray("German.lng"));
    }

    void messageBoxButtons()
    {
        QTemporaryDir home;
        // The ampersand that marks the access key is part of the key in the file as well as of the
        // translation.
        writeFile(home.filePath(u"German.lng"_s),
                  "[Language]\r\nLang=Deutsch\r\n[Other_Messages]\r\n&Yes=&Ja\r\n&No=&Nein\r\n");
        LanguageState::instance().start({home.path()}, home.path(), u"German.lng"_s);
        MessageBoxPrompt prompt;
        QStringList seen;
        // ask() does not return until the box is closed, so the answer has to be arranged
        // beforehand. The timer fires once the box runs its own event loop, notes the button texts
        // and then clicks No.
        QTimer::singleShot(0, this, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *b : box->buttons())
                seen.append(b->text());
            box->button(QMessageBox::No)->click();
        });
        PromptRequest r;
        r.caption = u"Question"_s;
        r.text = u"Really?"_s;
        r.buttons = PromptButtons::YesNo;
        r.icon = PromptIcon::Question;
        QCOMPARE(prompt.ask(r), PromptAnswer::No);
        // The order of the buttons depends on the platform, so the texts are sorted before they
        // are compared.
        seen.sort();
        QCOMPARE(seen, (QStringList{u"&Ja"_s, u"&Nein"_s}));
    }

    // The main window: Help, Language lists the files, a switch stores the
    // choice and translates at once, "Internal (English)" waits for a restart.
    void mainWindowSwitch()
    {
        MainWindowRig rig;
        RecordingPrompt &prompt = rig.prompt;
        // The files, the account and the configuration are all in place before start(), since the
        // menu is checked right after it.
        rig.addAccount("home");
        QVERIFY(QFile::copy(russianFile(), rig.home() + u"/Russian.lng"_s));
        // The line FormMain.NoSuch.Hint has no equals sign and names no existing control. It is
        // there for the check further down that the file was rewritten when it was chosen.
        writeFile(rig.home() + u"/German.lng"_s,
                  "[Language]\r\nLang=Deutsch\r\n[Translations]\r\nFormMain.NoSuch.Hint\r\n"
                  "FormMain.MainMenuLangNone.Caption=Eingebaut (Englisch)\r\n"
                  "[FormMain_Messages]\r\nQuorvel monitor=Quorvel-Monitor\r\n"
                  "Language=Sprache\r\n[DataModule_Messages]\r\nOffline=Nicht verbunden\r\n");
        // Without a Lang entry a file has no name to show, and it is missing from the expected
        // menu.
        writeFile(rig.home() + u"/NoName.lng"_s, "[Language]\r\nAuthor=x\r\n");
        rig.writeConfig();
        rig.start();
        TFormMain &w = *rig.window;

        auto *menu = w.menu(MainMenu::Help)->findChild<QMenu *>(u"MainMenuLanguage"_s);
        QVERIFY(menu);
        QVERIFY(menu->menuAction()->isVisible());
        QCOMPARE(menu->title(), u"Language"_s);
        QStringList items;
        for (QAction *a : menu->actions())
            items.append(a->isSeparator() ? u"-"_s : a->text());
        // The positions matter below: after the separator at 1 come German at 2 and Russian at 3.
        QCOMPARE(items, (QStringList{u"Internal (English)"_s, u"-"_s, u"Deutsch"_s, u"Русский"_s}));
        auto *internal = menu->findChild<QAction *>(u"MainMenuLangNone"_s);
        QVERIFY(internal->isChecked());
        TLangChanger *changer = WindowTranslator(w);
        QVERIFY(changer);
        // The separator is not a choice, so here Russian has index 2: the internal English is 0
        // and German is 1.
        QCOMPARE(changer->languageChoices().size(), 3);
        QCOMPARE(changer->languageChoices()[2].fileName, u"Russian.lng"_s);

        // A switch: stored, normalised, every window and the engine at once.
        QAction *german = menu->actions()[2];
        german->trigger();
        QVERIFY(german->isChecked());
        QCOMPARE(IniFile(rig.home() + u"/Config.ini"_s).readString("Language", "Language"),
                 QByteArray("German.lng"));
        QCOMPARE(w.windowTitle(), u"Quorvel-Monitor"_s);
        QCOMPARE(menu->title(), u"Sprache"_s);
        QCOMPARE(internal->text(), u"Eingebaut (Englisch)"_s);
        // The key that was written without an equals sign can now be read as an ordinary entry.
        QVERIFY(
            IniFile(rig.home() + u"/German.lng"_s).value("Translations", "FormMain.NoSuch.Hint"));
        // This is a text of the engine rather than a control, so it shows that the switch reaches
        // beyond the windows.
        QCOMPARE(TrDataModule("Offline"), QByteArray("Nicht verbunden"));

        // Russian: menus of the main window in Russian.
        menu->actions()[3]->trigger();
        QCOMPARE(w.command(MainCommand::GetMail)->text(), u"&Получить почту"_s);
        QVERIFY2(w.localServerStatus().startsWith(u"Почтовые программы: localhost, порт "_s),
                 qPrintable(w.localServerStatus()));
        QCOMPARE(IniFile(rig.home() + u"/Config.ini"_s).readString("Language", "Language"),
                 QByteArray("Russian.lng"));

        // Internal English: a box, the empty choice stored, nothing changes now.
        prompt.requests.clear();
        // The recorded requests were cleared just before, so the count of one belongs to this
        // click.
        internal->trigger();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"Information"_s);
        QCOMPARE(prompt.requests[0].text,
                 u"You should restart application\nto apply internal language"_s);
        // Internal English is stored as an empty name; the program has no file for it.
        QCOMPARE(IniFile(rig.home() + u"/Config.ini"_s).readString("Language", "Language"),
                 QByteArray());
        // The check mark stays with the language in use, Russian, and not with the stored choice.
        QVERIFY(menu->actions()[3]->isChecked());
        QCOMPARE(w.command(MainCommand::GetMail)->text(), u"&Получить почту"_s);

        // A name not found is refused.
        QVERIFY(!changer->switchLanguage(u"../Russian.lng"_s));
        QVERIFY(!changer->switchLanguage(u"Missing.lng"_s));
        // Two refused switches in a row have left the language in use untouched.
        QCOMPARE(LanguageState::instance().fileName(), u"Russian.lng"_s);
    }

    void storedChoiceAtStart_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("title");
        // The stored name differs from the file name in letter case and still finds it.
        QTest::newRow("bare name") << QByteArray("russian.LNG") << u"Монитор Quorvel"_s;
        // A stored choice is a bare file name. One with a folder is not followed, and the program
        // starts in English.
        QTest::newRow("path refused") << QByteArray("/tmp/Russian.lng") << u"Quorvel monitor"_s;
        QTest::newRow("missing file") << QByteArray("Gone.lng") << u"Quorvel monitor"_s;
    }
    void storedChoiceAtStart()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, title);
        MainWindowRig rig;
        QVERIFY(QFile::copy(russianFile(), rig.home() + u"/Russian.lng"_s));
        rig.writeConfig({}, {});
        IniFile ini(rig.home() + u"/Config.ini"_s);
        // Added after writeConfig has made the file and before start(), when the choice is read.
        ini.writeString("Language", "Language", stored);
        QVERIFY(ini.save());
        rig.start();
        QCOMPARE(rig.window->windowTitle(), title);
        auto *menu = rig.window->menu(MainMenu::Help)->findChild<QMenu *>(u"MainMenuLanguage"_s);
        // Russian is the one file in the menu and so its last entry. It is checked exactly when
        // the title is not the English one.
        QCOMPARE(menu->actions().last()->isChecked(), title != u"Quorvel monitor"_s);
    }

    void noLanguageFiles()
    {
        MainWindowRig rig;
        rig.writeConfig();
        rig.start();
        auto *menu = rig.window->menu(MainMenu::Help)->findChild<QMenu *>(u"MainMenuLanguage"_s);
        QVERIFY(menu);
        // With nothing to choose from, the menu still exists but is hidden.
        QVERIFY(!menu->menuAction()->isVisible());
        const TLangChanger *changer = WindowTranslator(*rig.window);
        QVERIFY(changer);
        // The one choice left is the internal English, known by its empty file name.
        QCOMPARE(changer->languageChoices().size(), 1);
        QVERIFY(changer->languageChoices()[0].fileName.isEmpty());
    }

    // The shipped Russian file has an entry for every message the code passes
    // through Tr, and for every control text of every window.
    void russianComplete()
    {
        const auto table = LanguageTable::load(russianFile());
        QVERIFY(table);
        QCOMPARE(table->languageKey(u"Lang"_s), u"Русский"_s);

        // Messages named in the sources, and those the windows ask for while
        // they are made and retranslated (texts from tables).
        QList<Message> messages = scanSources();
        // Guards the scan itself: if the patterns no longer matched the sources, there would be
        // nothing to miss and the test would pass without checking anything.
        QVERIFY(messages.size() > 100);
        QSet<QString> requested;
        QList<Message> asked;
        // Takes the place of the translation for a while. It notes each text that a window asks
        // for and hands it back unchanged, so the controls show English that can be recognised
        // later.
        SetTranslation([&asked, &requested](const QString &area, const QString &text) {
            asked.append({area, text, u"(window)"_s});
            requested.insert(text);
            // Untranslated, a window shows the corrected English of the text.
            requested.insert(ShownEnglish(text));
            return text;
        });
        // A text with its placeholders filled in comes from a requested one.
        const auto filledIn = [&requested](const QString &text) {
            // Matches %1 to %9 as well as printf forms such as %d, %s and %02d.
            static const QRegularExpression placeholder(u"%(?:[1-9]|[0-9]*[dsui])"_s);
            for (const QString &r : std::as_const(requested)) {
                // Without a placeholder a text can match only itself, and the caller has already
                // tried that.
                if (!r.contains(placeholder))
                    continue;
                QStringList pieces;
                // The fixed parts are escaped so that a full stop or a bracket in them is taken
                // literally. "Page %1 of %2" becomes the pattern "Page .* of .*", which has to
                // match the whole text.
                for (const QString &piece : r.split(placeholder))
                    pieces.append(QRegularExpression::escape(piece));
                const QString pattern = pieces.join(u".*"_s);
                if (QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                       QRegularExpression::DotMatchesEverythingOption)
                        .match(text)
                        .hasMatch())
                    return true;
            }
            return false;
        };
        QStringList missingControls;
        QSet<QString> registered;
        for (const WindowFactory &f : AllWindows()) {
            registered.insert(QString::fromLatin1(f.className));
            std::unique_ptr<QWidget> w = f.make();
            // Makes the window set its texts again, so that those it asks for on a change of
            // language are recorded too.
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(w.get(), &change);
            // Drops the leading T: TFormStat is FormStat in the keys.
            const QString form = QString::fromLatin1(f.className).mid(1);
            // Windows show a requested "\r\n" as one line break.
            const auto wasRequested = [&requested, &filledIn](const QString &text) {
                const QString crlf = QString(text).replace(u"\n"_s, u"\r\n"_s);
                return requested.contains(text) || requested.contains(crlf) || filledIn(text) ||
                       filledIn(crlf);
            };
            const auto check = [&](QObject *o, const QString &text) {
                // No entry of its own is needed for a text without letters, for one that came
                // through the translation, which is checked as a message, or for a control the
                // registry lists as showing data.
                if (!hasLetter(text) || wasRequested(text) ||
                    f.dataControls.contains(o->objectName()))
                    return;
                const QString key = form + u'.' + o->objectName() + u".Caption"_s;
                // An object without a name cannot be addressed by a language file, so it is
                // reported even though no key could be looked up, as in "FormStat..Caption". The
                // shown text in brackets helps to find it.
                if (o->objectName().isEmpty() || !table->hasKey(u"Translations"_s, key))
                    missingControls.append(key + u" (\""_s + text + u"\")"_s);
            };
            // A window its opener titles has no title of its own.
            if (hasLetter(w->windowTitle()) && !requested.contains(w->windowTitle()) &&
                !table->hasKey(u"Translations"_s, form + u".Caption"_s))
                missingControls.append(form + u".Caption"_s);
            // The order of the tests matters: a tool button is also an abstract button, so one
            // that takes its text from an action has to be passed over first. Labels with rich
            // text match none of the branches.
            for (QObject *o : w->findChildren<QObject *>()) {
                if (auto *l = qobject_cast<QLabel *>(o); l && l->textFormat() != Qt::RichText)
                    check(o, l->text());
                else if (auto *t = qobject_cast<QToolButton *>(o); t && t->defaultAction())
                    continue; // its command's text
                else if (auto *b = qobject_cast<QAbstractButton *>(o))
                    check(o, b->text());
                else if (auto *g = qobject_cast<QGroupBox *>(o))
                    check(o, g->title());
                else if (auto *m = qobject_cast<QMenu *>(o))
                    check(o, m->title());
                else if (auto *a = qobject_cast<QAction *>(o); a && !a->isSeparator())
                    check(o, a->text());
            }
        }
        // Texts the main window builds from the engine's data.
        MessageListTexts::columnTitles(false);
        // The function set above holds references to local variables, so it must be removed before
        // they go. A check that leaves the test early must not be placed between the two calls.
        SetTranslation({});
        // From here on, texts found in the sources and texts asked for by the windows are treated
        // alike.
        messages += asked;

        // Every window class of the program is in the registry.
        QStringList unregistered;
        QDirIterator headers(QStringLiteral(QUORVEL_SOURCE_DIR "/ui"), {u"*.h"_s}, QDir::Files,
                             QDirIterator::Subdirectories);
        // Finds class definitions by their text, so a window that nobody added to the registry is
        // noticed.
        const QRegularExpression windowClass(uR"re(\bclass\s+(TForm\w+)\s*:\s*public)re"_s);
        while (headers.hasNext()) {
            QFile f(headers.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            for (auto it = windowClass.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();) {
                const QString name = it.next().captured(1);
                if (!registered.contains(name))
                    unregistered.append(name);
            }
        }

        QStringList missing;
        QSet<QString> reported;
        for (const Message &m : std::as_const(messages)) {
            // The file stores a message in escaped form, so the text has to be escaped the same
            // way before it is looked up.
            const QString key = EscapeMessage(m.text);
            if (!hasLetter(m.text) || table->hasKey(m.area + u"_Messages"_s, key))
                continue;
            const QString line = u"["_s + m.area + u"_Messages] "_s + key;
            // A message used in several places is reported once, with the first place found.
            if (!reported.contains(line)) {
                reported.insert(line);
                missing.append(line + u"    <- "_s + m.where);
            }
        }
        // The three reports are printed before the first check can end the test, so one run shows
        // all that is missing.
        if (!unregistered.isEmpty())
            qWarning().noquote() << "Windows missing from tests/ui/WindowRegistry.h:"
                                 << unregistered.join(u", "_s);
        if (!missing.isEmpty())
            qWarning().noquote() << "Messages without an entry in lang/Russian.lng:\n"
                                 << missing.join(u'\n');
        if (!missingControls.isEmpty())
            qWarning().noquote() << "Controls without an entry in lang/Russian.lng:\n"
                                 << missingControls.join(u'\n');
        QVERIFY(unregistered.isEmpty());
        QCOMPARE(missing.size(), 0);
        QCOMPARE(missingControls.size(), 0);

        // Every text the English table corrects is one the program has.
        QSet<QString> texts;
        // Filled from the scan and from the windows, because some texts are seen by just one of
        // the two.
        for (const Message &m : std::as_const(messages))
            texts.insert(m.text);
        QStringList unknown;
        // A correction whose text the program no longer has is out of date, and its name is listed
        // here.
        for (const QString &key : ShownEnglishKeys()) {
            if (!texts.contains(key))
                unknown.append(key);
        }
        QCOMPARE(unknown, QStringList());
    }

    // The windows show the old texts corrected; a language file keyed by the
    // old text still translates it; the engine's texts (log lines, statuses)
    // keep it byte for byte.
    void shownEnglish()
    {
        // Returns an empty text if there is no such button, which then fails the comparison.
        const auto checkBox = [](QWidget &w, const QString &name) {
            auto *b = w.findChild<QAbstractButton *>(name);
            return b ? b->text() : QString();
        };
        {
            // The block ends the life of these windows before the language file is started below.
            TFormConfig config;
            QCOMPARE(checkBox(config, u"CBHide"_s), u"Hide on startup"_s);
            QCOMPARE(checkBox(config, u"RGPop3SessionsSequental"_s), u"Sequential"_s);
            QCOMPARE(checkBox(config, u"CBUseWindows"_s), u"Use s&ystem DNS servers"_s);
            StatisticsCounters counters;
            TFormStat stat(counters);
            // Caption 2 is the row of filtered messages in the statistics window.
            QCOMPARE(stat.caption(2)->text(), u"Messages filtered:"_s);
        }
        QCOMPARE(Tr("FormMain", "Awaiting on sever"), u"Awaiting on server"_s);
        // The same text in its byte form keeps the old spelling, since it is meant for logs and
        // statuses and not for a window.
        QCOMPARE(TrBytes("FormMain", "Awaiting on sever"), QByteArray("Awaiting on sever"));
        QCOMPARE(TrDataModule("Authentification"), QByteArray("Authentification"));

        QTemporaryDir home;
        // The keys use the old spelling on purpose: files written for the old texts have to keep
        // working.
        writeFile(home.filePath(u"Old.lng"_s),
                  "[Language]\r\nLang=Old\r\n[FormConfig_Messages]\r\n"
                  "Hide on statup=Beim Start verbergen\r\n[FormMain_Messages]\r\n"
                  "Awaiting on sever=Auf dem Server\r\n");
        LanguageState::instance().start({home.path()}, home.path(), u"Old.lng"_s);
        TFormConfig config;
        // The dialog was neither shown nor translated by a call, so its text was already looked up
        // while it was being made.
        QCOMPARE(checkBox(config, u"CBHide"_s), u"Beim Start verbergen"_s);
        // What the file does not translate shows as corrected English.
        QCOMPARE(checkBox(config, u"RGPop3SessionsSequental"_s), u"Sequential"_s);
        QCOMPARE(Tr("FormMain", "Awaiting on sever"), u"Auf dem Server"_s);
        QCOMPARE(TrDataModule("Authentification"), QByteArray("Authentification"));
        // A log line written while the file is in use keeps the old text.
        Logs logs;
        logs.write(LogKind::Connector, TrBytes("FormMain", "Sequental"));
        // The record has something in front of the text, so just its end is compared.
        QVERIFY(logs.records(LogKind::Connector).last().endsWith(": Sequental"));
    }

    // Every Translations entry of the Russian file names a window and a
    // control that exist, and changes it.
    void russianEntriesApply()
    {
        const auto table = LanguageTable::load(russianFile());
        QVERIFY(table);
        AppPaths paths;
        TLangChanger changer(paths);
        QStringList unused;
        // Keyed by the class name without the T and in lower case, because the keys of the file
        // may be written in any letter case. The windows live until the end of the test, so each
        // is made once for all of its entries.
        std::map<QString, std::unique_ptr<QWidget>> windows;
        for (const WindowFactory &f : AllWindows())
            windows[QString::fromLatin1(f.className).mid(1).toLower()] = f.make();
        for (const auto &[key, value] : table->translations()) {
            // The first dot separates the window from the rest: "FormMain.BOk.Caption" gives
            // FormMain and the path "BOk.Caption".
            const qsizetype dot = key.indexOf(u'.');
            const auto found = windows.find(key.left(dot).toLower());
            QWidget *w = found == windows.end() ? nullptr : found->second.get();
            // An entry counts as unused if its window is not in the registry or if ChangeProperty
            // returns false. {ENTER} is replaced first because ChangeProperty is given the
            // finished text.
            if (!w || !changer.ChangeProperty(w, key.mid(dot + 1), ReplaceEnter(value)))
                unused.append(key);
        }
        QCOMPARE(unused, QStringList());
    }

    // Russian box captions are longer: the account tree widens to show them
    // whole, unless the user stored a width of his own.
    void screenshotRussian_data()
    {
        QTest::addColumn<int>("storedWidth");
        // A value of zero or less means that no width is written to the configuration.
        QTest::newRow("width fitted") << -1;
        QTest::newRow("stored width kept") << 120;
    }

    void screenshotRussian()
    {
        QFETCH(int, storedWidth);
        MainWindowRig rig;
        rig.addAccount("home");
        rig.addAccount("work");
        // A message for the first account, so the list is not empty in the picture. It ends with a
        // line holding a single dot.
        rig.addMessage(0, MailBox::Inbox,
                       "From: =?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan@example.ru>\r\n"
                       "To: me@example.com\r\nSubject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n"
                       "Date: Mon, 2 Jun 2025 10:00:00 +0300\r\n\r\nHello\r\n.\r\n");
        QVERIFY(QFile::copy(russianFile(), rig.home() + u"/Russian.lng"_s));
        rig.writeConfig();
        IniFile ini(rig.home() + u"/Config.ini"_s);
        ini.writeString("Language", "Language", "Russian.lng");
        // Stored before the start, as if the user had set the width in an earlier session.
        if (storedWidth > 0)
            ini.writeInteger("MonitorWindow", "TreeBoxes.Width", storedWidth);
        QVERIFY(ini.save());
        rig.start();
        TFormMain &w = *rig.window;
        w.show();
        w.showPosition({0, ViewPart::Inbox});
        // Lets pending layout work finish, so that the widths measured below are final.
        QCoreApplication::processEvents();
        QCOMPARE(w.windowTitle(), u"Монитор Quorvel"_s);
        auto *tree = w.findChild<QTreeWidget *>(u"TreeBoxes"_s);
        QVERIFY(tree);
        if (storedWidth > 0) {
            QCOMPARE(tree->width(), storedWidth);
            // A stored width may cut captions off, so the checks for a full fit and the pictures
            // belong to the other row.
            return;
        }
        QTreeWidgetItem *waiting = tree->topLevelItem(0)->child(2);
        QCOMPARE(waiting->text(0), u"Ожидают на сервере"_s);
        // Visits the accounts and the boxes below them alike.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QTreeWidgetItem *item = *it;
            // A row without a picture needs no room for one.
            const int icon = item->icon(0).isNull() ? 0 : tree->iconSize().width();
            const int text = QFontMetrics(item->font(0)).horizontalAdvance(item->text(0));
            // The x position already contains the indentation of the row. The sum is compared with
            // the viewport and not with the tree, because frame and scroll bar take part of the
            // tree's width.
            QVERIFY2(tree->visualItemRect(item).x() + icon + text <= tree->viewport()->width(),
                     qPrintable(item->text(0)));
        }
        // As the view measures its rows: indentation, picture, margins and text.
        const int needed = static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(0);
        // The cast to the base class is needed because QTreeView makes sizeHintForColumn
        // protected, while QAbstractItemView has it public.
        QVERIFY2(needed <= tree->viewport()->width(),
                 qPrintable(u"%1 > %2"_s.arg(needed).arg(tree->viewport()->width())));
        // The log window beside it: each record count whole under its log.
        auto *log = w.findChild<QWidget *>(u"FormLog"_s);
        QVERIFY(log);
        // The log window may appear a little after the main window, so this check is repeated for
        // a while before it fails.
        QTRY_VERIFY(log->isVisible());
        QCoreApplication::processEvents();
        int counts = 0;
        for (QLabel *l : log->findChildren<QLabel *>()) {
            // Only the labels with a record count are measured; they are recognised by their
            // Russian beginning.
            if (!l->text().startsWith(u"Записей: "_s))
                continue;
            ++counts;
            QVERIFY2(
                l->width() >= l->sizeHint().width(),
                qPrintable(
                    u"%1: %2 < %3"_s.arg(l->text()).arg(l->width()).arg(l->sizeHint().width())));
        }
        // Without this the loop would also pass if it found no such label at all.
        QCOMPARE(counts, 4);
        for (QPushButton *b : log->findChildren<QPushButton *>())
            QVERIFY2(b->width() >= b->minimumSizeHint().width(), qPrintable(b->text()));
        const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + u"/main-window-russian.png"_s));
        QVERIFY(log->grab().save(dir + u"/log-window-russian.png"_s));
    }

    // The configuration dialog's Language page: the files found, the one in
    // use selected; OK on a file switches at once, on "Internal (English)" the
    // restart box shows once and the empty choice is stored.
    void configurationDialogLanguage()
    {
        MainWindowRig rig;
        RecordingPrompt &prompt = rig.prompt;
        rig.addAccount("home");
        QVERIFY(QFile::copy(russianFile(), rig.home() + u"/Russian.lng"_s));
        rig.writeConfig();
        rig.start();
        TFormMain &w = *rig.window;
        const QString config = rig.home() + u"/Config.ini"_s;

        TFormConfig *d = openConfiguration(w);
        QVERIFY(d);
        // The dialog may not be visible yet when the command returns, hence the repeated check.
        QTRY_VERIFY(d->isVisible());
        auto *list = d->findChild<QListWidget *>(u"LBLang"_s);
        QVERIFY(list);
        QCOMPARE(languageRows(d), (QStringList{u"Internal (English)"_s, u"Русский"_s}));
        // Row 0 is the internal English, in use because the configuration names no file yet.
        QCOMPARE(list->currentRow(), 0);
        list->setCurrentRow(1);
        // Does the same as OK. Selecting a row alone changes nothing; the choice takes effect
        // here.
        d->accept();
        QCOMPARE(LanguageState::instance().fileName(), u"Russian.lng"_s);
        QCOMPARE(IniFile(config).readString("Language", "Language"), QByteArray("Russian.lng"));
        QCOMPARE(w.command(MainCommand::GetMail)->text(), u"&Получить почту"_s);
        QCOMPARE(w.windowTitle(), u"Монитор Quorvel"_s);
        // The dialog that made the switch is translated as well.
        QCOMPARE(d->windowTitle(), u"Настройки"_s);
        // Changing to a file needs no restart, so no box was shown.
        QCOMPARE(prompt.requests.size(), 0);

        // Opened again: the file in use is selected, the list in Russian.
        d = openConfiguration(w);
        QTRY_VERIFY(d->isVisible());
        QCOMPARE(languageRows(d), (QStringList{u"Встроенный (английский)"_s, u"Русский"_s}));
        // The list found at the first opening is used again, so the test relies on the same dialog
        // object being opened each time.
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(0);
        d->accept();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].text,
                 u"You should restart application\nto apply internal language"_s);
        // From here until the next start the stored choice and the language in use differ, as the
        // two checks below confirm.
        QCOMPARE(IniFile(config).readString("Language", "Language"), QByteArray());
        // English comes with the next start.
        QCOMPARE(w.command(MainCommand::GetMail)->text(), u"&Получить почту"_s);
        QCOMPARE(LanguageState::instance().fileName(), u"Russian.lng"_s);

        // The dialog shows the language in use; OK keeps it, without a box, and
        // it is the stored choice again.
        d = openConfiguration(w);
        QTRY_VERIFY(d->isVisible());
        // The row follows the language in use, Russian, although the stored name is empty at this
        // point.
        QCOMPARE(list->currentRow(), 1);
        d->accept();
        // Still the one box from before: accepting without a change of row does not ask again.
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(IniFile(config).readString("Language", "Language"), QByteArray("Russian.lng"));
    }

    // The configuration dialog in Russian: every button and tick shows whole.
    void screenshotConfigurationRussian()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        QVERIFY(QFile::copy(russianFile(), rig.home() + u"/Russian.lng"_s));
        rig.writeConfig();
        IniFile ini(rig.home() + u"/Config.ini"_s);
        ini.writeString("Language", "Language", "Russian.lng");
        // Saved before start(), so the windows are made with Russian already chosen.
        QVERIFY(ini.save());
        rig.start();
        TFormConfig *d = openConfiguration(*rig.window);
        QVERIFY(d);
        QTRY_VERIFY(d->isVisible());
        QCOMPARE(d->windowTitle(), u"Настройки"_s);
        QCOMPARE(d->findChild<QPushButton *>(u"BtnCancel"_s)->text(), u"Отмена"_s);
        const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        // The pages that get a picture. The widths are checked on all of them in the first loop,
        // the buttons on these three.
        const std::pair<TFormConfig::Page, QString> pages[] = {
            {TFormConfig::GeneralPage, u"config-russian.png"_s},
            {TFormConfig::DnsPage, u"config-russian-dns.png"_s},
            {TFormConfig::RegExpPage, u"config-russian-regexp.png"_s},
        };
        // One width for every page, the widest page's.
        const int width = d->width();
        // Going through the pages must not resize the dialog. The events are handled after each
        // step so that a late resize would be seen.
        for (int page = 0; page < TFormConfig::PageCount; ++page) {
            d->showPage(page);
            QCoreApplication::processEvents();
            QVERIFY2(d->width() == width,
                     qPrintable(u"page %1: %2, not %3"_s.arg(page).arg(d->width()).arg(width)));
        }
        for (const auto &[page, file] : pages) {
            d->showPage(page);
            QCoreApplication::processEvents();
            for (QWidget *c : d->findChildren<QWidget *>()) {
                // Controls on the pages not in front are left out, since they have not been laid
                // out for the user. QAbstractButton covers the push buttons as well as the ticks.
                if (c->isVisibleTo(d) && qobject_cast<QAbstractButton *>(c) &&
                    c->minimumSizeHint().isValid())
                    QVERIFY2(c->width() >= c->minimumSizeHint().width(),
                             qPrintable(c->objectName()));
            }
            QVERIFY(d->grab().save(dir + u'/' + file));
        }
        // Closes the dialog without applying anything.
        d->reject();
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
