// SPDX-License-Identifier: GPL-3.0-or-later
#include "TLangChanger.h"

#include "AppPaths.h"
#include "Charset.h"
#include "LanguageFile.h"
#include "SettingsManager.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

namespace {

// The property a window translated itself with; a window made later, or not
// open at the last switch, translates itself when it shows.
const char kSerialProperty[] = "quorvelLanguageSerial";

// Known by class name, so a window class needs Q_OBJECT to be found under its own name; without it
// the meta-object reports the nearest base class that has one. The isWidgetType test comes first
// and is also what makes the cast to QWidget in eventFilter valid.
bool isForm(const QObject *o)
{
    return o->isWidgetType() && QByteArray(o->metaObject()->className()).startsWith("TForm");
}

// A window's part of a key: its class name without the leading "T".
bool keyNamesWindow(QStringView windowPart, const QWidget *window)
{
    // A key starting with "FormMain" fits the class TFormMain: the "T" is cut off and the rest
    // compared without regard to case. A class name that does not start with "T" matches no key.
    const QString className = QString::fromLatin1(window->metaObject()->className());
    return className.size() > 1 && className.startsWith(u'T') &&
           QStringView(className).mid(1).compare(windowPart, Qt::CaseInsensitive) == 0;
}

// Searches all descendants, not only direct children, and not only widgets, so menu actions are
// found too. QObject::findChild would compare names exactly, hence the loop. When two objects
// share a name, the first in Qt's order is taken.
QObject *findControl(QWidget *window, QStringView name)
{
    // An empty name would otherwise match the first object that was never given a name.
    if (name.isEmpty())
        return nullptr;
    const QList<QObject *> all = window->findChildren<QObject *>();
    for (QObject *o : all) {
        if (QStringView(o->objectName()).compare(name, Qt::CaseInsensitive) == 0)
            return o;
    }
    return nullptr;
}

// A text from a file shown as it is written, never read as markup.
void setPlainLabel(QLabel *label, const QString &text)
{
    // The format is set before the text, so that the label never gets to guess from the text
    // whether it is markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// A tool tip has no switch for plain text: Qt guesses from the content. Text that Qt would take
// for markup is therefore escaped and wrapped as rich text, which makes its angle brackets show as
// typed; other text passes unchanged.
QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    // Rich text folds a line break into a blank, so it has to become a break tag. This comes after
    // the escaping, which would otherwise turn the tag itself into visible text.
    escaped.replace(u'\n', QLatin1String("<br>"));
    return QLatin1String("<qt>") + escaped + QLatin1String("</qt>");
}

// The order of the casts matters: labels, buttons and group boxes are widgets too, so the general
// window and tab page cases come after them. False means that the target has no caption a file may
// set.
bool setCaption(QObject *target, QWidget *window, const QString &value)
{
    // A menu is a window of its own while it is open: its title first.
    if (auto *menu = qobject_cast<QMenu *>(target)) {
        menu->setTitle(value);
        return true;
    }
    if (auto *action = qobject_cast<QAction *>(target)) {
        // Some styles draw a separator's text as a section heading, so a separator gets none.
        if (action->isSeparator())
            return false;
        action->setText(value);
        return true;
    }
    if (auto *label = qobject_cast<QLabel *>(target)) {
        // A label written as markup holds links: its target is not a file's to change.
        if (label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText)
            return false;
        setPlainLabel(label, value);
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(target)) {
        button->setText(value);
        return true;
    }
    if (auto *group = qobject_cast<QGroupBox *>(target)) {
        group->setTitle(value);
        return true;
    }
    // The window being translated counts even when it is embedded in another widget; isWindow
    // covers a separate window found among its children.
    if (auto *w = qobject_cast<QWidget *>(target); w && (w == window || w->isWindow())) {
        w->setWindowTitle(value);
        return true;
    }
    // A page of a tab control: its tab's text.
    if (auto *page = qobject_cast<QWidget *>(target)) {
        // QTabWidget keeps its pages in an inner stack, so the tab widget is the page's
        // grandparent. The indexOf test rejects widgets that merely sit at the same depth without
        // being a page.
        QWidget *stack = page->parentWidget();
        auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(page) >= 0) {
            tabs->setTabText(tabs->indexOf(page), value);
            return true;
        }
    }
    return false;
}

// Actions and widgets both carry a tool tip but share no class that has it, so each is tried in
// turn.
bool setHint(QObject *target, const QString &value)
{
    if (auto *action = qobject_cast<QAction *>(target)) {
        action->setToolTip(plainToolTip(value));
        return true;
    }
    if (auto *w = qobject_cast<QWidget *>(target)) {
        w->setToolTip(plainToolTip(value));
        return true;
    }
    return false;
}

// The new names of existing choices: the count of choices never changes.
bool setItems(QObject *target, const QStringList &items)
{
    if (auto *combo = qobject_cast<QComboBox *>(target)) {
        // Stops at the shorter of the two lists. With three choices and two names the third choice
        // keeps its text, and with four names the fourth is dropped; both count as success.
        for (int i = 0; i < combo->count() && i < items.size(); ++i)
            combo->setItemText(i, items[i]);
        return true;
    }
    if (auto *list = qobject_cast<QListWidget *>(target)) {
        for (int i = 0; i < list->count() && i < items.size(); ++i)
            list->item(i)->setText(items[i]);
        return true;
    }
    if (auto *group = qobject_cast<QGroupBox *>(target)) {
        // Only direct children, so that the buttons of a nested group are not renamed with this
        // one. Names go to the buttons in the order they became children, which need not be their
        // order on screen.
        const QList<QRadioButton *> radios =
            group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
        if (radios.isEmpty())
            return false;
        for (int i = 0; i < radios.size() && i < items.size(); ++i)
            radios[i]->setText(items[i]);
        return true;
    }
    return false;
}

// Only text a person reads, not what a field holds.
bool setLines(QObject *target, const QStringList &lines)
{
    const QString text = lines.join(u'\n');
    if (auto *edit = qobject_cast<QPlainTextEdit *>(target); edit && edit->isReadOnly()) {
        edit->setPlainText(text);
        return true;
    }
    if (auto *edit = qobject_cast<QTextEdit *>(target); edit && edit->isReadOnly()) {
        edit->setPlainText(text);
        return true;
    }
    return false;
}

// A value out of range is refused, not clamped. "50" is accepted for a control but not for a
// window, whose minimum is 100; "4001" is refused for both.
bool setSize(QObject *target, QWidget *window, bool width, const QString &value)
{
    auto *w = qobject_cast<QWidget *>(target);
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!w || !ok)
        return false;
    const bool isWindow = w == window || w->isWindow();
    if (n < (isWindow ? TLangChanger::kMinWindowSize : TLangChanger::kMinControlSize) ||
        n > TLangChanger::kMaxSize)
        return false;
    if (isWindow) {
        // The other dimension keeps its present value, so a Width and a Height entry can come in
        // either order.
        w->resize(width ? n : w->width(), width ? w->height() : n);
    } else if (width) {
        // Inside a layout a size holds only as a minimum: room for a longer text.
        w->setMinimumWidth(n);
    } else {
        w->setMinimumHeight(n);
    }
    return true;
}

// Starts from the font the widget has now and changes one attribute, so separate Name and Size
// entries add up. A refused value leaves the font untouched.
bool setFont(QObject *target, const QString &property, const QString &value)
{
    auto *w = qobject_cast<QWidget *>(target);
    if (!w)
        return false;
    QFont font = w->font();
    if (property.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
        const QString family = value.trimmed();
        if (family.isEmpty() || family.size() > 100)
            return false;
        font.setFamily(family);
    } else if (property.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int size = value.trimmed().toInt(&ok);
        if (!ok || size < TLangChanger::kMinFontSize || size > TLangChanger::kMaxFontSize)
            return false;
        font.setPointSize(size);
    } else {
        return false;
    }
    w->setFont(font);
    return true;
}

// Finds the label through its buddy link, the one AddFormRow sets. The whole window is searched
// because such a label is not a child of its field.
QLabel *editLabelOf(QWidget *window, QObject *field)
{
    auto *w = qobject_cast<QWidget *>(field);
    if (!w)
        return nullptr;
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->buddy() == w)
            return label;
    }
    return nullptr;
}

} // namespace

// A filter on the application sees the events of every object, so windows need no registration
// here. Only a reference to paths is kept: it must outlive this object.
TLangChanger::TLangChanger(const AppPaths &paths, QObject *parent) : QObject(parent), m_paths(paths)
{
    if (qApp)
        qApp->installEventFilter(this);
}

TLangChanger::~TLangChanger()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

// Takes the path apart from the left until only the property is left. "EName.EditLabel.Caption"
// finds the control EName, moves on to its label and sets that label's caption.
bool TLangChanger::ChangeProperty(QWidget *window, const QString &path, const QString &value) const
{
    if (!window)
        return false;
    QList<QStringView> parts = QStringView(path).split(u'.');
    QObject *target = window;
    // A path of one part is a property of the window itself. If the first part names no control it
    // stays in the list for the loop below: "Font.Size" then means the window's font, while an
    // unknown control's name is refused there.
    if (parts.size() > 1) {
        if (QObject *control = findControl(window, parts.first())) {
            target = control;
            parts.removeFirst();
        }
    }
    // The objects inside a control a path may name: the label of a labelled
    // field, and the font.
    bool font = false;
    while (parts.size() > 1) {
        const QStringView object = parts.takeFirst();
        // After "Font" only the property may follow.
        if (font)
            return false;
        if (object.compare(u"EditLabel", Qt::CaseInsensitive) == 0) {
            target = editLabelOf(window, target);
            if (!target)
                return false;
        } else if (object.compare(u"Font", Qt::CaseInsensitive) == 0) {
            font = true;
        } else {
            return false;
        }
    }
    const QString property = parts.isEmpty() ? QString() : parts.first().toString();
    if (font)
        return setFont(target, property, value);
    const auto is = [&property](const char *name) {
        return property.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("Caption"))
        return setCaption(target, window, value);
    if (is("Hint"))
        return setHint(target, value);
    if (is("Width") || is("Height"))
        return setSize(target, window, is("Width"), value);
    if (is("Items") || is("Lines")) {
        // A blank Separator falls back to the comma, since splitting on an empty string would cut
        // the value into single characters.
        const QString separator = Separator.trimmed().isEmpty() ? QStringLiteral(",") : Separator;
        QStringList lines;
        // With "|" as separator, "One| |Two|" gives "One", an empty piece and "Two". The empty
        // piece in the middle stays because the names are matched by position.
        const QStringList pieces = value.split(separator);
        for (int i = 0; i < pieces.size(); ++i) {
            const QString piece = pieces[i].trimmed();
            // The piece after the last separator only when it holds something.
            if (i + 1 < pieces.size() || !piece.isEmpty())
                lines.append(piece);
        }
        return is("Items") ? setItems(target, lines) : setLines(target, lines);
    }
    return false;
}

// The serial is stored first, even when there is no table, so that the next Show event does not
// start the work again.
void TLangChanger::translateWindow(QWidget *window)
{
    window->setProperty(kSerialProperty, m_serial);
    const auto &table = LanguageState::instance().table();
    if (!table)
        return;
    // Results of ChangeProperty are ignored on purpose of the loop: an entry that names nothing or
    // does not fit is skipped and the others still apply.
    for (const auto &[key, value] : table->translations()) {
        // "FormMain.BOk.Caption" splits at its first dot into the window part "FormMain" and the
        // path "BOk.Caption". A key without a dot, or starting with one, is passed over.
        const qsizetype dot = key.indexOf(u'.');
        if (dot <= 0 || !keyNamesWindow(QStringView(key).left(dot), window))
            continue;
        ChangeProperty(window, key.mid(dot + 1), ReplaceEnter(value));
    }
}

void TLangChanger::TranslateForm(QWidget *window)
{
    if (LanguageState::instance().LangFile().isEmpty())
        return;
    if (window) {
        translateWindow(window);
        return;
    }
    // allWidgets also lists hidden forms and forms embedded in others, so they are translated here
    // as well.
    const QList<QWidget *> all = QApplication::allWidgets();
    for (QWidget *w : all) {
        if (isForm(w))
            translateWindow(w);
    }
}

void TLangChanger::retranslateAll()
{
    // Raised first, so that any form not reached below counts as outdated and is translated when
    // it next shows.
    ++m_serial;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        // Sent, not posted: the windows must have rebuilt their own texts before TranslateForm
        // runs. A posted event would arrive later and overwrite the file's entries.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
    }
    TranslateForm(nullptr);
}

// The list is built anew at each call, so the first line's text follows the current language. Its
// empty fileName is what switchLanguage takes as the request for English.
QList<LanguageChoice> TLangChanger::languageChoices() const
{
    QList<LanguageChoice> choices;
    LanguageChoice internal;
    internal.lang = Tr("FormMain", "Internal (English)");
    choices.append(internal);
    // The values are matched to LanguageChoice by position and are handed over as its members are
    // declared; a new order there must be repeated here.
    for (const LanguageInfo &info : LanguageState::instance().files())
        choices.append({info.fileName, info.lang, info.author, info.date, info.version, info.misc});
    return choices;
}

bool TLangChanger::switchLanguage(const QString &fileName)
{
    LanguageState &state = LanguageState::instance();
    // This branch only informs the user and stores an empty name: the current table, the serial
    // and the open windows stay as they are, and languageSwitched is not emitted.
    if (fileName.trimmed().isEmpty()) {
        // Texts already in another language are not put back one by one.
        PromptRequest r;
        r.caption = QStringLiteral("Information");
        r.text = QStringLiteral("You should restart application\nto apply internal language");
        r.icon = PromptIcon::Information;
        UserPrompt::question(r);
        SettingsManager::writeLanguage(m_paths, QByteArray());
        return true;
    }
    // The name is looked up among the files found, and the path comes from that entry, never from
    // the caller's text.
    const LanguageInfo *info = LanguageFiles::find(state.files(), fileName);
    if (!info)
        return false;
    SettingsManager::writeLanguage(m_paths, Charset::toWin1251(info->fileName));
    // The file must be set before the windows are retranslated, since both Tr and translateWindow
    // read the table in LanguageState. The signal comes last, when the open windows already show
    // the new texts.
    state.SetLangFile(info->path);
    retranslateAll();
    Q_EMIT languageSwitched(state.fileName());
    return true;
}

// Runs before the window handles its Show event. A window never translated lacks the property,
// which reads as 0 and differs from m_serial, which starts at 1; one already up to date is left
// alone. The event itself goes on as usual.
bool TLangChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && isForm(watched) &&
        watched->property(kSerialProperty).toInt() != m_serial &&
        !LanguageState::instance().LangFile().isEmpty())
        translateWindow(static_cast<QWidget *>(watched));
    return QObject::eventFilter(watched, event);
}
