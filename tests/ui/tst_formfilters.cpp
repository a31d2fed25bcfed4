// SPDX-License-Identifier: GPL-3.0-or-later
// The filter editor: a new filter's defaults, edits kept in the copy until
// Close, the account list's rewrite, the limits' boxes, set and string
// deletion, the order as evaluation order, the tester's explanation,
// "Get currently selected message", Remove's question, a check that runs
// while the editor is open, and the screenshots.
#include "ExternalServersClass.h"
#include "FilterEditing.h"
#include "ListFormat.h"
#include "MainWindowRig.h"
#include "QUEUE_CLASS.h"
#include "RecordingPrompt.h"
#include "Scheduler.h"
#include "ScriptedPop3Server.h"
#include "TFormFilters.h"
#include "TFormMain.h"
#include "TMyBigIni.h"
#include "TVSortGrid.h"
#include "Translation.h"
#include "WindowTestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// An editor over a running list of its own, whose "file" is counted.
struct Bench
{
    // The form is prepared here while the running list is still empty. A test that puts filters
    // into running afterwards has to call form.prepare again, or the editor would not show them.
    explicit Bench(const QList<QByteArray> &accounts = {"home", "work"})
        : editing(
              running,
              [this] {
                  // Nothing is written to disk: the callback counts its calls and reports success,
                  // so a test can check that closing saves exactly once and that editing alone
                  // saves nothing.
                  ++saves;
                  return true;
              },
              FilterEnvironment{}),
          form(editing)
    {
        form.prepare(accounts);
    }

    // Waiting for activation matters because a control gets keyboard focus only in the active
    // window. Tests that merely click can call form.show() instead. A failing QVERIFY in here
    // leaves this helper only; the calling test runs on with its failure recorded.
    void open()
    {
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    // Controls are found by object name, so renaming one in the form breaks the tests at run time,
    // not at compile time.
    template <class T> T *get(const char *name) { return child<T>(&form, QLatin1String(name)); }
    void click(const char *name) { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    // Focus into a control as a person would put it there.
    void focus(QWidget *w)
    {
        // Focus can arrive later, through the event loop, so the check is retried until it holds
        // or times out. Tests use this both to make a set current and to make the editor write a
        // field that loses focus.
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
    }
    // This refers into the editor's copy, not into running, so a test sees what a control has
    // written before anything is published.
    FilterInfo &copy(int i) { return editing.filters().filter(i); }

    // The order of these members is part of the design: editing is built on running and form on
    // editing, so each must exist before the next. Destruction goes the other way, and the form is
    // gone before the lists it shows.
    FiltersClass running;
    int saves = 0;
    FilterEditing editing;
    TFormFilters form;
};

// A filter whose set 0 holds the given strings (text, area, presence).
int addFilter(FiltersClass &list, const QByteArray &name, const QList<SetClass> &strings,
              int action = FilterInfo::LeaveOnServer)
{
    const int i = list.add(name);
    FilterInfo &f = list.filter(i);
    f.Action = action;
    // With an empty list the new filter keeps its default sets. Otherwise {"casino", 3, true}
    // gives SetCount 1, StringCount[0] 1 and that triple in Sets[0][0]. As the tester's lines
    // below show, area 0 is the recipient, 1 the sender and 3 the subject; presence false means
    // the string must not occur.
    if (!strings.isEmpty()) {
        f.SetCount = 1;
        f.StringCount[0] = int(strings.size());
        for (qsizetype k = 0; k < strings.size(); ++k)
            f.Sets[0][size_t(k)] = strings[k];
    }
    // The index lets callers change fields that have no parameter here, such as Accounts, RegExp
    // or a second set.
    return i;
}

// The subject is folded: its second line begins with a space and still belongs to it. "ann@"
// occurs in From but not in To, which lets a test tell a search of one field from a search of the
// whole header.
const QByteArray kHeader = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\n"
                           "Subject: Best casino\r\n in town\r\n\r\n";

} // namespace

// The class has no fields: each test builds its own Bench, lists or rig, so no editor state passes
// from one test to the next. Qt Test runs a slot once for each row made by the slot of the same
// name ending in _data.
class TestFormFilters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Without the effect a combo
    // box list opens at once, with no animation to wait for.
    void init() { QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false); }

    // Opening shows the list with nothing selected and no pages.
    void opensWithNothingSelected()
    {
        Bench b;
        addFilter(b.running, "one", {});
        addFilter(b.running, "two", {});
        // Prepared a second time, because the constructor did it before the two filters existed.
        b.form.prepare({"home"});
        auto *list = b.get<QListWidget>("LBFilters");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), u"one"_s);
        // -1 stands for no selection, here and after the only filter is removed.
        QCOMPARE(b.form.selectedFilter(), -1);
        QVERIFY(b.get<QTabWidget>("PCFilter")->isHidden());
        QVERIFY(!b.get<QPushButton>("BtnRemove")->isEnabled());
    }

    // "New": "New filter" with the defaults, every account ticked, the name
    // field focused; the running list learns of it only at Close.
    void newFilterDefaults()
    {
        Bench b;
        b.open();
        b.click("BtnNew");
        QCOMPARE(b.editing.filters().count(), 1);
        QCOMPARE(b.editing.filters().name(0), QByteArray("New filter"));
        // Comparing with a default FilterInfo shows that "New" changes no field. It would still
        // pass if a default itself changed, so the next lines pin the account marker and the
        // action by value.
        QVERIFY(b.copy(0) == FilterInfo());
        QCOMPARE(b.copy(0).Accounts, kAllAccounts);
        QCOMPARE(b.copy(0).Action, int(FilterInfo::LeaveOnServer));
        QCOMPARE(b.form.selectedFilter(), 0);
        auto *pages = b.get<QTabWidget>("PCFilter");
        QVERIFY(!pages->isHidden());
        QCOMPARE(pages->currentWidget()->objectName(), u"TSRule"_s);
        // Retried, since the focus may reach the field only after events have been processed.
        QTRY_VERIFY(b.get<QLineEdit>("EName")->hasFocus());
        QCOMPARE(b.get<QLineEdit>("EName")->text(), u"New filter"_s);
        QVERIFY(b.get<QRadioButton>("RBLeaveOnServer")->isChecked());
        auto *accounts = b.get<QListWidget>("CLBAccounts");
        QCOMPARE(accounts->count(), 2);
        for (int i = 0; i < accounts->count(); ++i)
            QCOMPARE(accounts->item(i)->checkState(), Qt::Checked);
        QCOMPARE(b.form.shownSets(), 0);
        QCOMPARE(b.get<QListWidget>("LBFilters")->item(0)->checkState(), Qt::Checked);
        // The filter has been in the copy since the click on "New"; the running list stays empty
        // up to the click on Close, which also causes the single save counted below.
        QCOMPARE(b.running.count(), 0);
        b.click("BtnClose");
        QCOMPARE(b.running.count(), 1);
        QVERIFY(b.running.filter(0) == FilterInfo());
        QCOMPARE(b.saves, 1);
    }

    // Each way of closing publishes what was edited; until then the running
    // list keeps the filter as it was.
    void editsArePublishedAtClose_data()
    {
        // The number picks the branch near the end of the test: 0 clicks the button, 1 sends
        // Escape to the form, 2 calls close().
        QTest::addColumn<int>("how");
        QTest::newRow("Close button") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("window closed") << 2;
    }
    void editsArePublishedAtClose()
    {
        QFETCH(int, how);
        Bench b;
        addFilter(b.running, "spam", {{"casino", 3, true}});
        b.form.prepare({"home", "work"});
        b.open();
        b.form.selectFilter(0);
        auto *name = b.get<QLineEdit>("EName");
        // The name is typed through real key events. The clicks that follow are calls of click(),
        // which move no focus, so the field is still being edited when closing begins. That
        // "casinos" is published below shows that closing also takes text from a field not yet
        // left.
        b.focus(name);
        name->selectAll();
        QTest::keyClicks(name, u"casinos"_s);
        b.get<QRadioButton>("RBDeleteFromServer")->click();
        b.get<QCheckBox>("CBRegExp")->click();
        b.get<QCheckBox>("CBMaxSize")->click();
        b.get<QListWidget>("LBFilters")->item(0)->setCheckState(Qt::Unchecked);
        // Setting the item's text makes the table report a changed item, as a finished cell edit
        // would, without opening a cell editor.
        b.form.setTable(0)->item(0, 0)->setText(u"roulette"_s);
        // Immediate writes reached the copy...
        QCOMPARE(b.copy(0).Action, int(FilterInfo::DeleteFromServer));
        QVERIFY(b.copy(0).RegExp);
        QVERIFY(b.copy(0).UseMaxSize);
        QVERIFY(!b.copy(0).Enabled);
        QCOMPARE(b.copy(0).Sets[0][0].text, QByteArray("roulette"));
        // ...and nothing else.
        const FilterInfo &live = b.running.filter(0);
        // The name is stored beside the filter and not in FilterInfo, so it needs a check of its
        // own.
        QCOMPARE(b.running.name(0), QByteArray("spam"));
        QCOMPARE(live.Action, int(FilterInfo::LeaveOnServer));
        QVERIFY(!live.RegExp && !live.UseMaxSize && live.Enabled);
        QCOMPARE(live.Sets[0][0].text, QByteArray("casino"));
        QCOMPARE(b.saves, 0);
        if (how == 0)
            b.click("BtnClose");
        else if (how == 1)
            QTest::keyClick(&b.form, Qt::Key_Escape);
        else
            b.form.close();
        QVERIFY(!b.form.isVisible());
        // Exactly one save for each way out: closing must not publish twice, even where one way of
        // closing leads into another.
        QCOMPARE(b.saves, 1);
        QCOMPARE(b.running.name(0), QByteArray("casinos"));
        // Fetched again after the close, so that the checks do not depend on the earlier reference
        // outliving the publishing.
        const FilterInfo &published = b.running.filter(0);
        QCOMPARE(published.Action, int(FilterInfo::DeleteFromServer));
        QVERIFY(published.RegExp && published.UseMaxSize && !published.Enabled);
        QCOMPARE(published.Sets[0][0].text, QByteArray("roulette"));
        // The area was never touched in this test; it has to come through the edit of the text
        // next to it unchanged.
        QCOMPARE(published.Sets[0][0].area, 3);
    }

    // What the account ticks write: all → the marker, a vanished name gone,
    // none → empty; names tick only when they match exactly.
    void accountListRewrite_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("untick"); // an account to untick, or "*" for Clear all
        QTest::addColumn<QByteArray>("written");
        // Naming both existing accounts comes to the same as ticking all, so "home,work" is
        // rewritten as the marker kAllAccounts.
        QTest::newRow("every account listed")
            << QByteArray("home,work") << QByteArray() << kAllAccounts;
        QTest::newRow("a vanished account")
            << QByteArray("gone,work") << QByteArray() << QByteArray("work");
        // "Home" does not match the account "home", so no box is ticked and the rewrite stores an
        // empty list.
        QTest::newRow("other letter case") << QByteArray("Home") << QByteArray() << QByteArray();
        QTest::newRow("all, one unticked")
            << kAllAccounts << QByteArray("home") << QByteArray("work");
        QTest::newRow("clear all") << kAllAccounts << QByteArray("*") << QByteArray();
        QTest::newRow("last one unticked")
            << QByteArray("home") << QByteArray("home") << QByteArray();
    }
    void accountListRewrite()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, untick);
        QFETCH(QByteArray, written);
        Bench b;
        // The stored value goes into the running list before prepare, so the ticks are worked out
        // from it as they would be from a loaded filter.
        b.running.filter(addFilter(b.running, "f", {})).Accounts = stored;
        b.form.prepare({"home", "work"});
        b.open();
        b.form.selectFilter(0);
        auto *accounts = b.get<QListWidget>("CLBAccounts");
        if (untick == "*")
            b.click("BtnClearAll");
        else if (!untick.isEmpty())
            accounts->item(untick == "home" ? 0 : 1)->setCheckState(Qt::Unchecked);
        else
            b.focus(b.get<QLineEdit>("EName")); // the next full write
        QCOMPARE(b.copy(0).Accounts, written);
        // Closing must publish the rewritten value as it stands, which is why the same expectation
        // is checked on both lists.
        b.click("BtnClose");
        QCOMPARE(b.running.filter(0).Accounts, written);
    }

    // A fourth set and a 51st string are refused with their boxes.
    void limitBoxes_data()
    {
        QTest::addColumn<bool>("sets");
        QTest::addColumn<QString>("text");
        QTest::newRow("sets") << true << u"Sorry, only 3 sets allowed"_s;
        QTest::newRow("strings") << false << u"Sorry, only 50 signal strings allowed"_s;
    }
    void limitBoxes()
    {
        QFETCH(bool, sets);
        QFETCH(QString, text);
        RecordingPrompt prompt;
        Bench b;
        b.open();
        b.click("BtnNew");
        if (sets) {
            // Three clicks are within the limit and must raise no box; the fourth adds nothing and
            // raises one. The checks before the last click make sure that the box does not come
            // one set too early.
            for (int i = 0; i < 3; ++i)
                b.click("BtnAddSet");
            QCOMPARE(b.form.shownSets(), 3);
            QVERIFY(prompt.requests.isEmpty());
            b.click("BtnAddSet");
            QCOMPARE(b.form.shownSets(), 3);
            QCOMPARE(b.copy(0).SetCount, 3);
        } else {
            b.click("BtnAddSet");
            QTableWidget *t = b.form.setTable(0);
            // Alt+Ins acts on the current set, and a set becomes current when its table has the
            // focus.
            b.focus(t);
            QCOMPARE(b.form.currentSet(), 0);
            // A new set already holds one string, so the loop starts at 1: 49 key presses bring
            // the table to 50 rows, still without a box. The next press is the one refused.
            for (int i = 1; i < 50; ++i)
                QTest::keyClick(t, Qt::Key_Insert, Qt::AltModifier);
            QCOMPARE(t->rowCount(), 50);
            QVERIFY(prompt.requests.isEmpty());
            QTest::keyClick(t, Qt::Key_Insert, Qt::AltModifier);
            QCOMPARE(t->rowCount(), 50);
            QCOMPARE(b.copy(0).StringCount[0], 50);
        }
        // One refusal, one box. The count is checked first because the lines after it read element
        // 0.
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"Sorry"_s);
        QCOMPARE(prompt.requests[0].text, text);
        QCOMPARE(prompt.requests[0].icon, PromptIcon::Information);
        QCOMPARE(prompt.requests[0].buttons, PromptButtons::Ok);
    }

    // New strings start empty, in the sender, present; Alt+Ins needs a current set.
    void addedStringsAndTheCurrentSet()
    {
        Bench b;
        b.open();
        b.click("BtnNew");
        b.click("BtnAddSet");
        QTableWidget *t = b.form.setTable(0);
        QCOMPARE(t->rowCount(), 1);
        // Adding a set by its button does not make it the current one, so Alt+Ins sent to the form
        // right after leaves the single row alone.
        QCOMPARE(b.form.currentSet(), -1);
        QTest::keyClick(&b.form, Qt::Key_Insert, Qt::AltModifier);
        QCOMPARE(t->rowCount(), 1);
        b.focus(t);
        QCOMPARE(b.form.currentSet(), 0);
        // The current set is marked by colour: its table takes the tooltip background as its base.
        QCOMPARE(t->palette().color(QPalette::Base), t->palette().color(QPalette::ToolTipBase));
        QTest::keyClick(t, Qt::Key_Insert, Qt::AltModifier);
        QCOMPARE(t->rowCount(), 2);
        // Index 1 is the second string, the one added by the key; index 0 came with the set. Area
        // 1 is the sender.
        const SetClass &added = b.copy(0).Sets[0][1];
        QCOMPARE(added.text, QByteArray());
        QCOMPARE(added.area, 1);
        QVERIFY(added.presence);
        QCOMPARE(b.copy(0).StringCount[0], 2);
        // Moving the focus out of the table ends the set's being current, so a later Alt+Ins has
        // no set to act on.
        b.focus(b.get<QLineEdit>("EName"));
        QCOMPARE(b.form.currentSet(), -1);
    }

    // Ctrl+Tab and Ctrl+Shift+Tab change the page from inside a set table too.
    void ctrlTabFromASetTable()
    {
        Bench b;
        b.open();
        b.click("BtnNew");
        b.click("BtnAddSet");
        auto *pages = b.get<QTabWidget>("PCFilter");
        QCOMPARE(pages->currentIndex(), 0);
        QTableWidget *t = b.form.setTable(0);
        b.focus(t);
        // A current cell gives the table a use of its own for Tab, which is the case where it
        // could swallow the key before the pages see it.
        t->setCurrentCell(0, 0);
        QTest::keyClick(t, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages->currentIndex(), 1);
        // Back to the rule page first: a table on a hidden page cannot take the focus.
        pages->setCurrentIndex(0);
        b.focus(t);
        // Qt reports Shift+Tab as Key_Backtab, so that key is sent along with both modifiers.
        // Going back from page 0 wraps round to the last page.
        QTest::keyClick(t, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pages->currentIndex(), pages->count() - 1);
        // Tab alone still moves within the table.
        pages->setCurrentIndex(0);
        b.focus(t);
        t->setCurrentCell(0, 0);
        QTest::keyClick(t, Qt::Key_Tab);
        QCOMPARE(pages->currentIndex(), 0);
    }

    // Alt+Del takes the last row whichever is selected, never the only one.
    void stringDeletion_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("three rows, second selected") << 3 << 1 << QStringList{u"s0"_s, u"s1"_s};
        QTest::newRow("two rows, first selected") << 2 << 0 << QStringList{u"s0"_s};
        QTest::newRow("the only row") << 1 << 0 << QStringList{u"s0"_s};
    }
    void stringDeletion()
    {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(QStringList, left);
        Bench b;
        QList<SetClass> strings;
        for (int i = 0; i < rows; ++i)
            strings.append({"s" + QByteArray::number(i), 3, true});
        addFilter(b.running, "f", strings);
        b.form.prepare({"home"});
        b.open();
        b.form.selectFilter(0);
        QTableWidget *t = b.form.setTable(0);
        QCOMPARE(t->rowCount(), rows);
        // Without the focus no set is current, and the key would have no set to work on.
        b.focus(t);
        t->setCurrentCell(selected, 0);
        QTest::keyClick(t, Qt::Key_Delete, Qt::AltModifier);
        QCOMPARE(t->rowCount(), int(left.size()));
        // Table and copy are compared separately, since a row could vanish from the screen while
        // the stored count stayed as it was.
        QCOMPARE(b.copy(0).StringCount[0], int(left.size()));
        for (int i = 0; i < left.size(); ++i) {
            QCOMPARE(t->item(i, 0)->text(), left[i]);
            QCOMPARE(b.copy(0).Sets[0][size_t(i)].text, left[i].toLatin1());
        }
        b.click("BtnClose");
        QCOMPARE(b.running.filter(0).StringCount[0], int(left.size()));
    }

    // Two sets, "Delete Set" twice: no set is left, a third does nothing, and
    // the file holds no signal key.
    void setDeletion()
    {
        // This test needs a real file, so it sets up its own lists and form in place of Bench. The
        // folder is declared first and is therefore removed last, after everything that uses the
        // path.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Filters.db"_s);
        FiltersClass running;
        FilterEditing editing(running,
                              [&] {
                                  // What gets saved is the running list, so the edits must have
                                  // been published into it before this is called. Saving first
                                  // would leave the old sets in the file.
                                  running.save(path);
                                  return true;
                              },
                              {});
        TFormFilters form(editing);
        const int i = addFilter(running, "two sets", {{"a", 0, true}, {"b", 3, false}});
        // addFilter fills set 0 only. The second set is made by hand: the set count, its own
        // string count and the string must agree.
        running.filter(i).SetCount = 2;
        running.filter(i).StringCount[1] = 1;
        running.filter(i).Sets[1][0] = {"c", 2, true};
        // The file first holds both sets. Only because of that does the missing key at the end
        // prove that saving removes old entries and does not merely add none.
        running.save(path);
        QVERIFY(QFile(path).open(QIODevice::ReadOnly));
        form.prepare({"home"});
        form.show();
        form.selectFilter(0);
        QCOMPARE(form.shownSets(), 2);
        QCOMPARE(form.setTable(1)->item(0, 0)->text(), u"c"_s);
        auto *del = child<QPushButton>(&form, u"BtnDelSet"_s);
        del->click();
        QCOMPARE(form.shownSets(), 1);
        QCOMPARE(editing.filters().filter(0).SetCount, 1);
        del->click();
        QCOMPARE(form.shownSets(), 0);
        QCOMPARE(editing.filters().filter(0).SetCount, 0);
        // With no set left the count must stay at 0 and not drop to -1.
        del->click();
        QCOMPARE(form.shownSets(), 0);
        QCOMPARE(editing.filters().filter(0).SetCount, 0);
        form.accept();
        // The section is read raw, because a leftover key such as "Set0_0" could go unnoticed when
        // the filter is loaded. Reading it back with load is the second check.
        TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly);
        QVERIFY(ini.SectionExists("Filter0"));
        QCOMPARE(ini.ReadString("Filter0", "Name", {}), QByteArray("two sets"));
        for (const QByteArray &line : ini.ReadSectionValues("Filter0"))
            QVERIFY2(!line.startsWith("Set"), line.constData());
        FiltersClass reread;
        reread.load(path);
        QCOMPARE(reread.filter(0).SetCount, 0);
    }

    // The list's order is the evaluation order: after "Up" the other filter
    // decides; Up at the top and Down at the bottom change nothing.
    void orderIsEvaluationOrder()
    {
        Bench b;
        addFilter(b.running, "keep", {{"casino", 3, true}}, FilterInfo::LeaveOnServer);
        addFilter(b.running, "drop", {{"casino", 3, true}}, FilterInfo::DeleteFromServer);
        b.form.prepare({"home"});
        // The verdict comes from the running list, not from the editor's copy, with the same
        // header each time. It can therefore change only when something is published.
        const auto verdict = [&b] {
            return Evaluate(b.running, "home", kHeader, 100, FilterEnvironment{});
        };
        // Both filters look for "casino" in the subject and both match, so the one that comes
        // first decides; here that is "keep".
        QCOMPARE(verdict(), int(CaughtLeave));
        b.open();
        b.form.selectFilter(1);
        QVERIFY(!b.get<QPushButton>("BtnDown")->isEnabled());
        b.click("BtnUp");
        // The selection follows the moved filter to its new line, and the page must still show
        // "drop" and not the filter now in the old place.
        QCOMPARE(b.form.selectedFilter(), 0);
        QCOMPARE(b.get<QListWidget>("LBFilters")->item(0)->text(), u"drop"_s);
        QCOMPARE(b.get<QLineEdit>("EName")->text(), u"drop"_s);
        QVERIFY(b.get<QRadioButton>("RBDeleteFromServer")->isChecked());
        QVERIFY(!b.get<QPushButton>("BtnUp")->isEnabled());
        QCOMPARE(verdict(), int(CaughtLeave)); // not yet published
        b.click("BtnClose");
        QCOMPARE(b.running.name(0), QByteArray("drop"));
        QCOMPARE(verdict(), int(CaughtDelete));

        // A second round: prepare takes a new copy of the list published above, in which "drop"
        // comes first. Moving it down must bring back the first verdict.
        b.form.prepare({"home"});
        b.form.show();
        b.form.selectFilter(0);
        b.click("BtnDown");
        QCOMPARE(b.form.selectedFilter(), 1);
        QCOMPARE(b.get<QLineEdit>("EName")->text(), u"drop"_s);
        b.click("BtnClose");
        QCOMPARE(verdict(), int(CaughtLeave));
    }

    // Remove asks first: No keeps the filter; Yes removes it and selects the
    // line at its place, or the last one.
    void removeAsks_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("selected");
        // "No" must leave all three filters and the selection as they were, although the question
        // was asked.
        QTest::newRow("no") << 0 << PromptAnswer::No << QStringList{u"a"_s, u"b"_s, u"c"_s} << 0;
        QTest::newRow("yes, first") << 0 << PromptAnswer::Yes << QStringList{u"b"_s, u"c"_s} << 0;
        QTest::newRow("yes, last") << 2 << PromptAnswer::Yes << QStringList{u"a"_s, u"b"_s} << 1;
    }
    void removeAsks()
    {
        QFETCH(int, index);
        QFETCH(PromptAnswer, answer);
        QFETCH(QStringList, left);
        QFETCH(int, selected);
        RecordingPrompt prompt;
        // Set before the click, since the answer is needed while the click is being handled.
        prompt.answer = answer;
        Bench b;
        for (const char *name : {"a", "b", "c"})
            addFilter(b.running, name, {});
        b.form.prepare({"home"});
        b.form.show();
        b.form.selectFilter(index);
        b.click("BtnRemove");
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].buttons, PromptButtons::YesNo);
        QCOMPARE(prompt.requests[0].safeDefault, PromptAnswer::No);
        // The question must name the filter in quotes. The names are single letters in order, so
        // mid(2, 1) of "abc" gives "c", the name at index 2.
        QVERIFY(prompt.requests[0].text.contains(u'"' + u"abc"_s.mid(index, 1) + u'"'));
        auto *list = b.get<QListWidget>("LBFilters");
        QCOMPARE(list->count(), int(left.size()));
        for (int i = 0; i < left.size(); ++i) {
            QCOMPARE(list->item(i)->text(), left[i]);
            QCOMPARE(b.editing.filters().name(i), left[i].toLatin1());
        }
        QCOMPARE(b.form.selectedFilter(), selected);
        QCOMPARE(b.get<QLineEdit>("EName")->text(), left[selected]);
        // Even after "Yes" the running list still has three filters; it loses one only when the
        // editor closes.
        QCOMPARE(b.running.count(), 3);
        b.click("BtnClose");
        QCOMPARE(b.running.count(), int(left.size()));
    }

    // Removing the only filter leaves nothing selected and no pages.
    void removeTheOnlyFilter()
    {
        RecordingPrompt prompt;
        prompt.answer = PromptAnswer::Yes;
        Bench b;
        addFilter(b.running, "only", {});
        b.form.prepare({"home"});
        b.form.show();
        b.form.selectFilter(0);
        b.click("BtnRemove");
        QCOMPARE(b.form.selectedFilter(), -1);
        QVERIFY(b.get<QTabWidget>("PCFilter")->isHidden());
        QCOMPARE(b.editing.filters().count(), 0);
    }

    // An account created or deleted while the editor is open: the running
    // list followed at once, and the copy follows too, so Close keeps it.
    void accountChangesWhileOpen_data()
    {
        QTest::addColumn<QByteArray>("oldName");
        QTest::addColumn<QByteArray>("newName");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::addColumn<QByteArray>("written");
        // An empty old name means an account was created, an empty new name that one was deleted,
        // and two names a rename. The filter starts with "home"; a created account joins its list,
        // giving "home,new".
        QTest::newRow("created") << QByteArray() << QByteArray("new")
                                 << QList<QByteArray>{"home", "work", "new"}
                                 << QByteArray("home,new");
        QTest::newRow("deleted") << QByteArray("home") << QByteArray() << QList<QByteArray>{"work"}
                                 << QByteArray();
        QTest::newRow("renamed") << QByteArray("home") << QByteArray("house")
                                 << QList<QByteArray>{"house", "work"} << QByteArray("house");
    }
    void accountChangesWhileOpen()
    {
        QFETCH(QByteArray, oldName);
        QFETCH(QByteArray, newName);
        QFETCH(QList<QByteArray>, names);
        QFETCH(QByteArray, written);
        Bench b;
        b.running.filter(addFilter(b.running, "f", {})).Accounts = "home";
        b.form.prepare({"home", "work"});
        b.form.show();
        b.form.selectFilter(0);
        // Both lists must be told. If only the running list followed the change, Close would put
        // the copy's old account names back over it.
        b.running.PropagateAccountRename(oldName, newName, QString());
        b.form.accountRenamed(oldName, newName, names);
        auto *accounts = b.get<QListWidget>("CLBAccounts");
        QCOMPARE(accounts->count(), int(names.size()));
        for (int i = 0; i < accounts->count(); ++i) {
            QCOMPARE(accounts->item(i)->text().toLatin1(), names[i]);
            // A box must be ticked exactly when its name is in the expected list. In the row
            // "deleted" that list is empty; splitting it gives one empty name, which matches no
            // account, so "work" must be unticked.
            QCOMPARE(accounts->item(i)->checkState() == Qt::Checked,
                     written.split(',').contains(names[i]));
        }
        b.click("BtnClose");
        QCOMPARE(b.running.filter(0).Accounts, written);
    }

    // Every text goes through the translation of the window's section.
    void retranslates()
    {
        // Only texts asked for under the area "FormFilters" get the brackets. A text looked up
        // under another area, or not looked up at all, shows up without them.
        SetTranslation([](const QString &area, const QString &text) {
            return area == u"FormFilters"_s ? u"<"_s + text + u">"_s : text;
        });
        Bench b;
        addFilter(b.running, "f", {{"x", 3, false}});
        b.form.prepare({"home"});
        b.form.show();
        b.form.selectFilter(0);
        b.form.retranslate();
        // Removed before the first check, because a failing check returns from the test at once
        // and would leave the brackets in place for the tests after it.
        SetTranslation({});
        QCOMPARE(b.form.windowTitle(), u"<Selective Download Filters>"_s);
        // The mnemonic's ampersand is part of the text that is looked up, so it stays inside the
        // brackets.
        QCOMPARE(b.get<QPushButton>("BtnNew")->text(), u"<Ne&w>"_s);
        QTableWidget *t = b.form.setTable(0);
        QCOMPARE(t->horizontalHeaderItem(1)->text(), u"<Location>"_s);
        // Location and presence are combo boxes placed in the cells, so their text has to be read
        // from the widget and not from a table item.
        auto *location = qobject_cast<QComboBox *>(t->cellWidget(0, TFormFilters::LocationColumn));
        QCOMPARE(location->currentText(), u"<Subject>"_s);
        auto *presence = qobject_cast<QComboBox *>(t->cellWidget(0, TFormFilters::PresenceColumn));
        QCOMPARE(presence->currentText(), u"<no>"_s);
        QCOMPARE(b.get<QRadioButton>("RBEncoding2")->text(), u"<Any>"_s);
        // Translated item texts leave what is stored alone.
        b.click("BtnClose");
        QCOMPARE(b.running.filter(0).Sets[0][0].area, 3);
        QVERIFY(!b.running.filter(0).Sets[0][0].presence);
    }

    // The tester's lines, step by step, on a fixture header.
    void testerExplains_data()
    {
        QTest::addColumn<QList<SetClass>>("strings");
        QTest::addColumn<bool>("regExp");
        QTest::addColumn<QStringList>("lines");
        // Strings in one set are joined by "and": "casino" must be in the subject and "friend"
        // must be missing from the sender, and each gives two lines. Then the set and the filter
        // are accepted, seven lines with the heading.
        QTest::newRow("accepted")
            << QList<SetClass>{{"casino", 3, true}, {"friend", 1, false}} << false
            << QStringList{u"Using plain search"_s,
                           u"set 0: string \"casino\" must be present in Subject"_s,
                           u"string \"casino\" is present"_s,
                           u"set 0: string \"friend\" must not be present in Sender"_s,
                           u"string \"friend\" is not present"_s,
                           u"set 0: accepted."_s,
                           u"filter accepted"_s};
        QTest::newRow("not accepted")
            << QList<SetClass>{{"ann@", 0, true}} << false
            << QStringList{u"Using plain search"_s,
                           u"set 0: string \"ann@\" must be present in Recipient"_s,
                           u"string \"ann@\" is not present"_s, u"filter not accepted"_s};
        // In "casino" the dot matches the "a" and the bracket matches the "i". The "found:" line
        // appears for an expression only, since a plain string would just repeat itself.
        QTest::newRow("regexp")
            << QList<SetClass>{{"c.s[aeiou]no", 3, true}} << true
            << QStringList{u"Using RegExp search"_s,
                           u"set 0: string \"c.s[aeiou]no\" must be present in Subject"_s,
                           u"string \"c.s[aeiou]no\" is present"_s,
                           u"found: casino"_s,
                           u"set 0: accepted."_s,
                           u"filter accepted"_s};
        // "casino" would match, but the empty string before it makes the whole set be skipped.
        // There is no other set, so the filter is not accepted.
        QTest::newRow("empty string")
            << QList<SetClass>{{"", 1, true}, {"casino", 3, true}} << false
            << QStringList{u"Using plain search"_s, u"set 0: empty string found. Set is ignored."_s,
                           u"filter not accepted"_s};
    }
    void testerExplains()
    {
        QFETCH(QList<SetClass>, strings);
        QFETCH(bool, regExp);
        QFETCH(QStringList, lines);
        Bench b;
        b.running.filter(addFilter(b.running, "t", strings)).RegExp = regExp;
        b.form.prepare({"home"});
        b.form.show();
        b.form.selectFilter(0);
        // Pasted text has plain line ends; the folded subject stays folded.
        b.get<QPlainTextEdit>("MemoTest")->setPlainText(QString::fromLatin1(kHeader).remove(u'\r'));
        b.click("BtnTest");
        auto *log = b.get<QListWidget>("LBTestLog");
        QStringList shown;
        for (int i = 0; i < log->count(); ++i)
            shown << log->item(i)->text();
        // The complete list is compared, so a missing, extra or misplaced line fails as well as a
        // wrong one.
        QCOMPARE(shown, lines);
        // Selecting the filter again clears the log.
        b.form.selectFilter(-1);
        b.form.selectFilter(0);
        QCOMPARE(log->count(), 0);
    }

    // "Get currently selected message" puts the unfolded header of the grid's
    // selected message into the test text; with an account node shown it is
    // disabled. The toolbar button is down while the editor is open.
    void getCurrentlySelectedMessage()
    {
        MainWindowRig rig;
        // Account, messages and settings are laid down before start, so the window comes up with
        // them already there.
        rig.addAccount("home");
        rig.addMessage(0, MailBox::Inbox,
                       "From: a@example.com\r\nSubject: first\r\n\r\nOne\r\n.\r\n");
        rig.addMessage(
            0, MailBox::Inbox,
            "From: b@example.com\r\nSubject: folded\r\n second line\r\n\r\nTwo\r\n.\r\n");
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction *command = w.command(MainCommand::Filters);
        QVERIFY(command->isVisible());
        // The messages may reach the grid after the window appears. The search below has no end
        // condition of its own, so both rows must be there before it runs.
        QTRY_COMPARE(w.grid()->rowCount(), 2);
        int row = 1;
        // The row is looked up by the "2" in column 0 and not assumed, so the test does not depend
        // on how the grid is sorted. DataRow turns the grid's row into the one that GetCell
        // expects.
        while (w.grid()->GetCell(0, w.grid()->DataRow(row)) != u"2"_s)
            ++row;
        w.gridView()->SelectRow(row);

        command->trigger();
        auto *editor = w.findChild<TFormFilters *>();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QTRY_VERIFY(command->isChecked());
        // The test page belongs to a filter, and with none selected the pages are hidden, so one
        // is made first.
        child<QPushButton>(editor, u"BtnNew"_s)->click();
        auto *memo = child<QPlainTextEdit>(editor, u"MemoTest"_s);
        auto *get = child<QPushButton>(editor, u"BtnGetMessage"_s);
        QVERIFY(get->isEnabled());
        get->click();
        const QString text = memo->toPlainText();
        // The two physical subject lines have become one, and the text field's line ends are plain
        // line feeds. The checks after it show that nothing precedes the header and that the body,
        // "Two", was left out.
        QVERIFY2(text.contains(u"\nSubject: folded second line\n"_s), qPrintable(text));
        QVERIFY(text.startsWith(u"From: b@example.com\n"_s));
        QVERIFY(!text.contains(u"Two"_s));
        // What Test reads is that header.
        child<QPushButton>(editor, u"BtnAddSet"_s)->click();
        // A new string is looked for in the sender, so "b@example" matches the From line without
        // any change of location.
        editor->setTable(0)->item(0, 0)->setText(u"b@example"_s);
        child<QPushButton>(editor, u"BtnTest"_s)->click();
        auto *log = child<QListWidget>(editor, u"LBTestLog"_s);
        // The tester's last line is the verdict on the filter.
        QCOMPARE(log->item(log->count() - 1)->text(), u"filter accepted"_s);
        child<QPushButton>(editor, u"BtnClose"_s)->click();
        QVERIFY(!command->isChecked());

        // The account node instead of a box: nothing to take.
        w.showPosition({0, ViewPart::Account});
        command->trigger();
        QVERIFY(editor->isVisible());
        // Opening again shows the same editor and creates no second one, so the pointers taken
        // earlier still refer to the visible window.
        QCOMPARE(w.findChildren<TFormFilters *>().size(), 1);
        QVERIFY(!get->isEnabled());
        editor->reject();
    }

    // A check that runs while the editor is open uses the filters as they
    // were: the message the new filter would delete is downloaded. After
    // Close the next check deletes such a message without downloading it,
    // and Filters.db holds the filter.
    void checkWhileOpenUsesTheOldFilters()
    {
        const QByteArray one = "From: a@example.com\r\nSubject: Lunch\r\n\r\nText.\r\n.\r\n";
        // The header runs up to and including the empty line; 4 is the length of the two line ends
        // that are searched for.
        const QByteArray header = one.left(one.indexOf("\r\n\r\n") + 4);
        const QByteArray size = QByteArray::number(one.size());
        ScriptedPop3Server server;
        // Two sessions are scripted, one for each check. The second has a new id, so its message
        // counts as new, and it has no RETR: a download there would show up as a mismatch.
        for (const QByteArray uid : {"uid-1", "uid-2"}) {
            server.expect("USER", "+OK\r\n");
            server.expect("PASS", "+OK\r\n");
            server.expect("STAT", "+OK 1 " + size + "\r\n");
            server.expect("UIDL", "+OK\r\n1 " + uid + "\r\n.\r\n");
            server.expect("LIST", "+OK\r\n1 " + size + "\r\n.\r\n");
            server.expect("TOP 1 0", "+OK\r\n" + header + ".\r\n");
            if (uid == "uid-1")
                server.expect("RETR 1", "+OK\r\n" + one);
            server.expect("DELE 1", "+OK\r\n");
            // The server hangs up after its answer to QUIT, so the second check begins with a new
            // connection.
            server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        }
        // The server must be listening before the account is added, because the account is given
        // its port.
        QVERIFY(server.listen());
        MainWindowRig rig;
        rig.addAccount("home", server.port());
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=0\r\n");
        rig.setOnline(true);
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.command(MainCommand::Filters)->trigger();
        auto *editor = w.findChild<TFormFilters *>();
        QVERIFY(editor && editor->isVisible());
        child<QPushButton>(editor, u"BtnNew"_s)->click();
        auto *name = child<QLineEdit>(editor, u"EName"_s);
        name->setText(u"no lunch"_s);
        // setText does not emit editingFinished, as leaving the field would, so the signal is sent
        // by hand to have the name taken over.
        Q_EMIT name->editingFinished();
        child<QRadioButton>(editor, u"RBDeleteFromServer"_s)->click();
        child<QPushButton>(editor, u"BtnAddSet"_s)->click();
        QTableWidget *t = editor->setTable(0);
        t->item(0, 0)->setText(u"Lunch"_s);
        // Index 3 is the subject. A new string starts with the sender, where "Lunch" would never
        // match this message.
        qobject_cast<QComboBox *>(t->cellWidget(0, TFormFilters::LocationColumn))
            ->setCurrentIndex(3);

        rig.runtime->scheduler().getMail(rig.runtime->engine().accounts().idOf(0));
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("QUIT"), 10000);
        // The finished but unpublished filter would have deleted the message unread. That RETR was
        // sent shows that the check still used the running list.
        QVERIFY(server.commands().contains("RETR 1"));
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        // The session can end before the message has been processed, so the Inbox is polled and
        // not read straight after QUIT.
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().accounts().At(0).Inbox->Count(), 1, 10000);
        // The check is over only when its processing is: asked again before,
        // the account is still queued and the second request adds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(
            !rig.runtime->queue().IsQueued(rig.runtime->engine().accounts().idOf(0)), 10000);

        child<QPushButton>(editor, u"BtnClose"_s)->click();
        const QString path = rig.runtime->paths().dbFile(u"Filters.db"_s);
        // The file is opened only after Close, since that is when the filter is published and
        // saved.
        TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly);
        QCOMPARE(ini.ReadString("Filter0", "Name", {}), QByteArray("no lunch"));
        QCOMPARE(ini.ReadString("Filter0", "Action", {}), QByteArray("0"));
        // Text, area and presence are stored in one value with the byte 0x87 between them. The
        // literal is split because a hex escape takes in all hex digits that follow, so "\x873"
        // would be read as one number.
        QCOMPARE(ini.ReadString("Filter0", "Set0_0", {}), QByteArray("Lunch\x87"
                                                                     "3\x87"
                                                                     "1"));

        rig.runtime->scheduler().getMail(rig.runtime->engine().accounts().idOf(0));
        // The script ends with the second QUIT, so this waits for the whole second check,
        // including its DELE without a RETR.
        QTRY_VERIFY_WITH_TIMEOUT(server.isScriptDone(), 15000);
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        // One RETR over both sessions, and an Inbox that still holds one message: the second one
        // was deleted without being downloaded.
        QCOMPARE(server.commands().count("RETR 1"), 1);
        QTRY_COMPARE(rig.engine().accounts().At(0).Status, QByteArray("Idle"));
        QCOMPARE(rig.engine().accounts().At(0).Inbox->Count(), 1);
    }

    // For the README and a person to look at: a filter of two sets on the
    // rule page, then the test page after a test.
    void screenshots()
    {
        Bench b({"home", "work", "lists"});
        const int i = addFilter(b.running, "Casino spam",
                                {{"casino", 3, true}, {"friend@example.com", 1, false}},
                                FilterInfo::DeleteFromServer);
        addFilter(b.running, "Large mail", {});
        addFilter(b.running, "Newsletters", {{"{$$FromFile=lists.txt}", 1, true}});
        // The reference is taken after the last filter was added, so no later add can disturb it.
        FilterInfo &f = b.running.filter(i);
        f.SetCount = 2;
        f.StringCount[1] = 1;
        f.Sets[1][0] = {"roulette", 3, true};
        // Index 1 is "Large mail", second in the order of adding; it shows an unticked line in the
        // list.
        b.running.filter(1).UseMaxSize = true;
        b.running.filter(1).Enabled = false;
        b.form.prepare({"home", "work", "lists"});
        b.open();
        b.form.selectFilter(0);
        QCOMPARE(b.form.shownSets(), 2);
        QVERIFY(b.form.grab().save(shots() + u"/filters-rule.png"_s));
        // Page 0 is the rule page just saved; 1 and 2 are the pages the other two pictures are
        // named after.
        b.get<QTabWidget>("PCFilter")->setCurrentIndex(1);
        QVERIFY(b.form.grab().save(shots() + u"/filters-advanced.png"_s));
        b.get<QTabWidget>("PCFilter")->setCurrentIndex(2);
        b.get<QPlainTextEdit>("MemoTest")->setPlainText(QString::fromLatin1(kHeader).remove(u'\r'));
        b.click("BtnTest");
        // Seven lines are those of set 0 alone, as in the tester's "accepted" case. The set with
        // "roulette" adds none, because one accepted set is enough to accept the filter.
        QCOMPARE(b.get<QListWidget>("LBTestLog")->count(), 7);
        QVERIFY(b.form.grab().save(shots() + u"/filters-test.png"_s));
    }
};

// The macro supplies main with a QApplication, which the widgets need. The moc file has to be
// included here because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TestFormFilters)
#include "tst_formfilters.moc"
