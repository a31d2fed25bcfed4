// SPDX-License-Identifier: GPL-3.0-or-later
// The log window: records from any thread, their counts, Clear, Save,
// write-through with its message and question, the record limit, the RBL
// statistics grid; and in the main window: the Logs commands, showing and
// hiding, docking as a page, the account events' menu, the screenshot.
#include "DNSCacheClass.h"
#include "Engine.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "LogListModel.h"
#include "LogWindowBinding.h"
#include "Logs.h"
#include "MainWindowRig.h"
#include "RBLServersClass.h"
#include "RblHealth.h"
#include "RecordingPrompt.h"
#include "TFormLog.h"
#include "TFormMain.h"
#include "TFormStat.h"
#include "TVSortGrid.h"
#include "TestFiles.h"
#include "WindowTestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

// The tests loop over these four kinds, while clearEmptiesTheLog and writeThroughOnSavesFourFiles
// also reach them as the plain ints 0 to 3. A kind added here needs its number in the "all" row
// and its file name there.
const LogKind kAll[] = {LogKind::Server, LogKind::Connector, LogKind::RBL, LogKind::PluginManager};

// Save goes to this path while it lives (an empty path: the dialog cancelled).
class SaveTo
{
public:
    // Copies the chooser in force before replacing it, so that the destructor can put it back. The
    // member is initialised ahead of the constructor's body, which makes the order certain.
    explicit SaveTo(const QString &path) : m_old(TFormLog::chooseSaveFile)
    {
        // The path is captured by value because the lambda outlives the constructor's argument.
        // The parent widget it is handed is ignored.
        TFormLog::chooseSaveFile = [path](QWidget *) { return path; };
    }
    // A failing QVERIFY or QCOMPARE returns from the test early, and the destructor still runs
    // then. Without it the next test would go on saving to this one's path.
    ~SaveTo() { TFormLog::chooseSaveFile = m_old; }

private:
    TFormLog::SaveFileChooser m_old;
};

// Gives the bytes a saved log should have: CR LF after every record, the last one included, so an
// empty list gives an empty file.
QByteArray crLf(const QList<QByteArray> &records)
{
    QByteArray out;
    for (const QByteArray &r : records)
        out += r + "\r\n";
    return out;
}

// Builds a zone whose statistics are filled by single samples, so the grid has to work out the
// averages itself. Zones with no times given have no samples, which is not the same as a time of
// 0.
RBLServerInfo zone(const QByteArray &name, bool enabled, QList<int> aTimes = {},
                   QList<int> txtTimes = {}, int errors = 0)
{
    RBLServerInfo z;
    z.name = name;
    // The server name is the lower-cased zone name with a suffix: "Alpha" becomes
    // "alpha.zone.test". Tests that set a zone's health use this name as the key, not the name
    // shown in the grid.
    z.server = name.toLower() + ".zone.test";
    z.enabled = enabled;
    for (int ms : aTimes)
        z.statistics->addA(ms);
    for (int ms : txtTimes)
        z.statistics->addTxt(ms);
    for (int i = 0; i < errors; ++i)
        z.statistics->addError();
    return z;
}

// The grid's rows as shown, top to bottom.
QList<QStringList> shownStatRows(TFormLog &form)
{
    // Reads through the grid's model and not through the zones, so the current sort order and the
    // padding of the figures are part of what is compared.
    TVSortGrid *g = form.statisticsGrid();
    QList<QStringList> rows;
    for (int r = 0; r < g->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < TFormLog::kStatColumns; ++c)
            cells << g->data(g->index(r, c), Qt::DisplayRole).toString();
        rows << cells;
    }
    return rows;
}

// A widget placed in a QToolBar is shown and hidden through the action that holds it, so the tests
// ask this action and not the button. The result is null for an unknown name, and the callers use
// it unchecked: the name must be that of a button in the bar.
QAction *holderOf(TFormMain &w, const QString &button)
{
    for (QAction *a : w.findChild<QToolBar *>(u"ToolBar"_s)->actions()) {
        auto *h = qobject_cast<QWidgetAction *>(a);
        if (h && h->defaultWidget() && h->defaultWidget()->objectName() == button)
            return h;
    }
    return nullptr;
}

// Goes through the binding, so the same call serves whether the log window floats or is a page of
// the main window. The rig has to be started first.
TFormLog *logWindow(TFormMain &w)
{
    return w.findChild<LogWindowBinding *>()->logWindow();
}

// The statistics grid shows the engine's zones, their health and its DNS
// cache as the settings choose: each test starts from a new engine's none.
struct StatisticsEngine
{
    // Must stay declared before the reference below, which is initialised from it; members are
    // initialised in the order of their declaration.
    Engine engine;
    GlobalSettings &settings = engine.settings();
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests build their own Logs and window, or a whole rig, so records and
// settings do not pass from one to the next.
class TestFormLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
private:
    // What the statistics pane shows; the pane's own tests make theirs.
    Engine m_engine;

private Q_SLOTS:
    // Records written on another thread reach the list (queued), and the list
    // then holds exactly the log's records.
    void recordFromWorkerThreadAppears_data()
    {
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<int>("writes");
        QTest::newRow("one record") << 0 << 1;
        QTest::newRow("many, no limit") << 0 << 200;
        QTest::newRow("many, limit 5") << 5 << 40;
    }
    void recordFromWorkerThreadAppears()
    {
        QFETCH(int, limit);
        QFETCH(int, writes);
        GlobalSettings settings;
        Logs logs;
        // An int column cannot hold "no limit", so the table's 0 is turned into an empty optional
        // here.
        logs.setLimit(limit ? std::optional<int>(limit) : std::nullopt);
        TFormLog form(logs, settings, m_engine.dns());
        // The worker holds a reference to logs, which is declared in this function; the wait below
        // keeps the function from leaving while the thread still writes.
        QThread *worker = QThread::create([&logs, writes] {
            for (int i = 0; i < writes; ++i)
                logs.write(LogKind::RBL, "<home>:", "checked " + QByteArray::number(i));
        });
        worker->start();
        // Waiting blocks this thread without running its event loop, so the updates queued for the
        // window are still pending afterwards. They are delivered while QTRY_COMPARE spins the
        // loop.
        QVERIFY(worker->wait(10000));
        // A thread from QThread::create belongs to the caller, and it may be deleted here because
        // the wait has seen it finish.
        delete worker;
        // The expected rows come from the log and not from the number of writes, since a limit
        // drops the oldest: with limit 5 and 40 writes most are gone, but "checked 39" is still
        // the last.
        const QList<QByteArray> records = logs.records(LogKind::RBL);
        QTRY_COMPARE(form.model(LogKind::RBL)->rows(), records);
        QVERIFY(records.last().endsWith("<home>: checked " + QByteArray::number(writes - 1)));
        // The newest record is selected.
        QCOMPARE(form.list(LogKind::RBL)->currentIndex().row(), int(records.size()) - 1);
        // The records went to the RBL log, so another kind's list has to stay empty.
        QCOMPARE(form.model(LogKind::Server)->rowCount(), 0);
    }

    void hintCountsRecords_data()
    {
        QTest::addColumn<int>("records");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void hintCountsRecords()
    {
        QFETCH(int, records);
        GlobalSettings settings;
        Logs logs;
        TFormLog form(logs, settings, m_engine.dns());
        for (int i = 0; i < records; ++i)
            logs.write(LogKind::Connector, "line");
        // The list is filled from the event loop, so the count is waited for. The hint is compared
        // afterwards without waiting, which requires it to change together with the rows.
        QTRY_COMPARE(form.model(LogKind::Connector)->rowCount(), records);
        // The wording does not change with the number: one record gives "1 records".
        const QString expected = QString::number(records) + u" records"_s;
        QCOMPARE(form.hint(LogKind::Connector), expected);
        QCOMPARE(form.list(LogKind::Connector)->toolTip(), expected);
        // The count is also shown by a label in the panel. It is looked for by its text among all
        // the labels there, so the test does not depend on the label's name.
        auto *panel = form.findChild<QWidget *>(u"PanelClientLog"_s);
        QStringList labels;
        for (QLabel *l : panel->findChildren<QLabel *>())
            labels << l->text();
        QVERIFY2(labels.contains(expected), qPrintable(labels.join(u'|')));
        QCOMPARE(form.hint(LogKind::Server), u"0 records"_s);
    }

    // The list takes in only what is new: rows added at the end, rows the
    // limit let go removed at the top, never a reset; a burst of records is
    // one refresh.
    void onlyNewRecordsAreTakenIn_data()
    {
        // For the rows with a limit, the log is already full before the burst, so as many rows
        // leave at the top as arrive at the end.
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("burst");
        QTest::addColumn<int>("removed"); // rows removed at the top by the burst
        QTest::newRow("no limit, one more") << 0 << 50 << 1 << 0;
        QTest::newRow("no limit, a burst") << 0 << 50 << 100 << 0;
        QTest::newRow("limit 10, one more") << 10 << 20 << 1 << 1;
        QTest::newRow("limit 10, a burst") << 10 << 20 << 4 << 4;
    }
    void onlyNewRecordsAreTakenIn()
    {
        QFETCH(int, limit);
        QFETCH(int, before);
        QFETCH(int, burst);
        QFETCH(int, removed);
        GlobalSettings settings;
        Logs logs;
        logs.setLimit(limit ? std::optional<int>(limit) : std::nullopt);
        TFormLog form(logs, settings, m_engine.dns());
        for (int i = 0; i < before; ++i)
            logs.write(LogKind::Server, "old " + QByteArray::number(i));
        // A full log settles at one record less than its limit: with limit 10 and 20 writes the
        // list shows min(20, 9) = 9 rows. Without a limit all 50 are shown.
        const int shown = limit ? std::min(before, limit - 1) : before;
        // The old records must be in the list before the spies are attached, or their insertion
        // would be counted with the burst.
        QTRY_COMPARE(form.model(LogKind::Server)->rowCount(), shown);
        LogListModel *model = form.model(LogKind::Server);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy gone(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // The whole burst is written without returning to the event loop, so there is one chance
        // to take it in as a single change.
        for (int i = 0; i < burst; ++i)
            logs.write(LogKind::Server, "new " + QByteArray::number(i));
        QTRY_COMPARE(model->rows(), logs.records(LogKind::Server));
        QCOMPARE(reset.size(), 0);
        QCOMPARE(inserted.size(), 1);
        // The spies keep the signal's arguments as parent, first, last. With 9 rows shown and a
        // burst of 4 that removes 4, the new rows go in at 9 - 4 = 5 up to 5 + 4 - 1 = 8. Without
        // a limit, 100 records after 50 take the rows 50 to 149.
        QCOMPARE(inserted[0][1].toInt(), shown - removed);
        QCOMPARE(inserted[0][2].toInt(), shown - removed + burst - 1);
        // The removal is one signal for the whole block, rows 0 to 3 in the burst of 4. Without a
        // limit there must be no such signal at all.
        QCOMPARE(gone.size(), removed ? 1 : 0);
        if (removed) {
            QCOMPARE(gone[0][1].toInt(), 0);
            QCOMPARE(gone[0][2].toInt(), removed - 1);
        }
    }

    void clearEmptiesTheLog_data()
    {
        // The object name of the button to click. The last row names a tool button and the others
        // push buttons, so the test looks it up as a QAbstractButton.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<int>>("cleared"); // LogKind values
        QTest::newRow("Server") << u"ButtonClearServer"_s << QList<int>{int(LogKind::Server)};
        QTest::newRow("Plugin Manager")
            << u"ButtonClearPM"_s << QList<int>{int(LogKind::PluginManager)};
        QTest::newRow("all") << u"ToolButtonClearAll"_s << QList<int>{0, 1, 2, 3};
    }
    void clearEmptiesTheLog()
    {
        QFETCH(QString, button);
        QFETCH(QList<int>, cleared);
        GlobalSettings settings;
        Logs logs;
        TFormLog form(logs, settings, m_engine.dns());
        for (LogKind k : kAll) {
            logs.write(k, "one");
            logs.write(k, "two");
        }
        // PluginManager is the last kind the loop writes, so its two rows are waited for before
        // the click. Clearing an unfilled list would prove nothing.
        QTRY_COMPARE(form.model(LogKind::PluginManager)->rowCount(), 2);
        QTest::mouseClick(form.findChild<QAbstractButton *>(button), Qt::LeftButton);
        // The kinds not cleared are checked too, so a button that empties a neighbouring log
        // fails. List, log and hint are compared without waiting: clearing has to be complete when
        // the click returns.
        for (LogKind k : kAll) {
            const bool gone = cleared.contains(int(k));
            QCOMPARE(form.model(k)->rowCount(), gone ? 0 : 2);
            QCOMPARE(logs.records(k).size(), gone ? 0 : 2);
            QCOMPARE(form.hint(k), gone ? u"0 records"_s : u"2 records"_s);
        }
        // The next record is the only one shown.
        const LogKind first = LogKind(cleared.first());
        // Writing once more shows that the list keeps following the log after a clear: a position
        // remembered from before it would lose this record or bring old rows back.
        logs.write(first, "after");
        QTRY_COMPARE(form.model(first)->rows(), logs.records(first));
        QCOMPARE(form.model(first)->rowCount(), 1);
    }

    void saveWritesRecords_data()
    {
        // Taken relative to a fresh temporary folder. The two failing names differ in their cause:
        // one has no parent folder, the other is itself an existing folder.
        QTest::addColumn<QString>("where"); // a file name; empty: cancelled
        QTest::addColumn<bool>("written");
        QTest::newRow("saved") << u"saved.log"_s << true;
        QTest::newRow("cancelled") << QString() << false;
        QTest::newRow("folder missing") << u"no/such/folder/saved.log"_s << false;
        QTest::newRow("folder in the way") << u"folder"_s << false;
    }
    void saveWritesRecords()
    {
        QFETCH(QString, where);
        QFETCH(bool, written);
        QTemporaryDir tmp;
        // Declared before the window so that it is in place for whatever the save has to say; the
        // test reads the messages from its requests.
        RecordingPrompt prompt;
        GlobalSettings settings;
        Logs logs;
        TFormLog form(logs, settings, m_engine.dns());
        logs.write(LogKind::Connector, "<home>:", "Connecting to server");
        // The line break splits this text in two, which is why three writes give four records
        // below.
        logs.write(LogKind::Connector, "two\r\nlines");
        // These bytes are not valid UTF-8, so a save that passed the records through a QString as
        // UTF-8 would change them. The file is compared with the log byte for byte.
        logs.write(LogKind::Connector, "\xcf\xf0\xe8\xe2\xe5\xf2"); // Windows-1251 "Привет"
        // An empty name stays an empty path, which SaveTo's chooser returns as the cancelled
        // dialog.
        const QString path = where.isEmpty() ? QString() : tmp.filePath(where);
        if (where == u"folder"_s)
            QVERIFY(QDir().mkpath(path));
        SaveTo saveTo(path);
        QTest::mouseClick(form.findChild<QPushButton *>(u"ButtonSaveClient"_s), Qt::LeftButton);
        // The permission mask below covers the bits for owner, group and others. It leaves out
        // Qt's separate bits for the current user, which would repeat the owner's when the user
        // owns the file.
        if (written) {
            QCOMPARE(readFile(path), crLf(logs.records(LogKind::Connector)));
            QCOMPARE(logs.records(LogKind::Connector).size(), 4);
            QVERIFY(prompt.requests.isEmpty());
            // Logs name accounts, servers and senders: the user's alone.
            QCOMPARE(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        } else {
            // For the folder in the way something does exist at the path, so the check is that it
            // is no regular file and not that nothing is there.
            QVERIFY(path.isEmpty() || !QFileInfo(path).isFile());
            // A file that cannot be written is said; a cancel is not.
            QCOMPARE(prompt.requests.size(), where.isEmpty() ? 0 : 1);
        }
    }

    void writeThroughOnSavesFourFiles()
    {
        QTemporaryDir tmp;
        RecordingPrompt prompt;
        GlobalSettings settings;
        Logs logs;
        // Set before the window is built, so the files of this test go to the temporary folder.
        logs.setWriteThroughDir(tmp.path());
        TFormLog form(logs, settings, m_engine.dns());
        // These records are older than write-through itself. They must still reach the files,
        // because switching it on writes out what the logs already hold.
        for (LogKind k : kAll)
            logs.write(k, QByteArray(Logs::title(k)) + " record");
        QSignalSpy written(&form, &TFormLog::settingsChanged);
        QSignalSpy chosen(&form, &TFormLog::autoSaveChosen);
        // A click goes the way a user's would, so the message and both signals are set off by it;
        // each must then come exactly once.
        form.findChild<QCheckBox *>(u"CheckBoxAutoSave"_s)->click();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].caption, u"Information"_s);
        QCOMPARE(prompt.requests[0].text, u"Logs will be saved in\nthe Quorvel directory"_s);
        // The choice goes to the binding; the window writes no setting.
        QCOMPARE(chosen.size(), 1);
        QVERIFY(chosen[0][0].toBool());
        // No binding is connected in this test, so the setting keeps its old value while the Logs
        // object has already switched. choicesStoredByTheBinding covers the other half.
        QVERIFY(!settings.AutoSaveLogs);
        QVERIFY(logs.writeThrough());
        QCOMPARE(written.size(), 1);
        // The names stand in the order of the LogKind values, because the loop uses one index for
        // the file and for the kind.
        const QStringList files{u"LogServer.log"_s, u"LogClient.log"_s, u"LogRBL.log"_s,
                                u"LogPM.log"_s};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(readFile(tmp.filePath(files[i])), crLf(logs.records(LogKind(i))));
        // From now on every record goes through.
        logs.write(LogKind::Connector, "later");
        // The file is read right after the write without running the event loop, so a record has
        // to be on disk when write returns.
        QCOMPARE(readFile(tmp.filePath(u"LogClient.log"_s)),
                 crLf(logs.records(LogKind::Connector)));
    }

    void writeThroughOffAsks_data()
    {
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<bool>("filesKept");
        QTest::newRow("Yes deletes") << PromptAnswer::Yes << false;
        QTest::newRow("No keeps") << PromptAnswer::No << true;
    }
    void writeThroughOffAsks()
    {
        QFETCH(PromptAnswer, answer);
        QFETCH(bool, filesKept);
        QTemporaryDir tmp;
        RecordingPrompt prompt;
        prompt.answer = answer;
        GlobalSettings settings;
        Logs logs;
        logs.setWriteThroughDir(tmp.path());
        // Write-through is set on the logs and in the settings by hand, since without a binding
        // neither follows the other. This is the state of a program started with auto-save on.
        logs.setWriteThrough(true);
        settings.AutoSaveLogs = true;
        TFormLog form(logs, settings, m_engine.dns());
        // Ticking the box while the settings are read does nothing more.
        form.restoreSettings(IniFile());
        // Restoring ticks the box in code, and that must not look like a user's choice: no message
        // is shown, and write-through stays as it was.
        QVERIFY(form.findChild<QCheckBox *>(u"CheckBoxAutoSave"_s)->isChecked());
        QVERIFY(prompt.requests.isEmpty());
        for (LogKind k : kAll)
            logs.write(k, "kept?");
        // Makes sure the four files exist before the question; otherwise "Yes deletes" would pass
        // with nothing to delete.
        for (LogKind k : kAll)
            QVERIFY(QFile::exists(logs.filePath(k)));
        // The spies are attached after the restore, so they count just what the click sets off.
        QSignalSpy written(&form, &TFormLog::settingsChanged);
        QSignalSpy chosen(&form, &TFormLog::autoSaveChosen);
        form.findChild<QCheckBox *>(u"CheckBoxAutoSave"_s)->click();
        QCOMPARE(prompt.requests.size(), 1);
        const PromptRequest &r = prompt.requests[0];
        QCOMPARE(r.caption, u"Question"_s);
        QCOMPARE(r.text, u"Do you want to delete\ncurrent autosaved logs?"_s);
        QCOMPARE(r.buttons, PromptButtons::YesNo);
        // No is the preselected answer, so confirming without reading keeps the files.
        QCOMPARE(r.preselected, PromptAnswer::No);
        QCOMPARE(chosen.size(), 1);
        QVERIFY(!chosen[0][0].toBool());
        QVERIFY(settings.AutoSaveLogs);
        // Write-through goes off with either answer; the answer decides about the files alone.
        QVERIFY(!logs.writeThrough());
        QCOMPARE(written.size(), 1);
        for (LogKind k : kAll)
            QCOMPARE(QFile::exists(logs.filePath(k)), filesKept);
    }

    void recordLimitField_data()
    {
        QTest::addColumn<QString>("typed");
        // The text expected in the field and, where a limit was taken, in the signal. A refused
        // entry brings back "300", the default the test starts from.
        QTest::addColumn<QByteArray>("maxLog");
        QTest::addColumn<int>("limit"); // 0: none
        QTest::newRow("3") << u"3"_s << QByteArray("3") << 3;
        QTest::newRow("empty: no limit") << QString() << QByteArray() << 0;
        QTest::newRow("0 refused") << u"0"_s << QByteArray("300") << 300;
        QTest::newRow("beyond the range refused") << u"2147483551"_s << QByteArray("300") << 300;
    }
    void recordLimitField()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, maxLog);
        QFETCH(int, limit);
        GlobalSettings settings;
        Logs logs;
        TFormLog form(logs, settings, m_engine.dns());
        auto *field = form.findChild<QLineEdit *>(u"EditMaxLog"_s);
        QCOMPARE(field->text(), u"300"_s);
        QSignalSpy chosen(&form, &TFormLog::recordLimitChosen);
        field->setText(typed);
        // setText does not emit editingFinished, which in use comes with Enter or the loss of
        // focus, so the test emits it itself.
        Q_EMIT field->editingFinished();
        // A limit taken goes to the binding; one refused leaves the stored one.
        QCOMPARE(chosen.isEmpty() ? settings.MaxLog : chosen.last().first().toByteArray(), maxLog);
        QCOMPARE(settings.MaxLog, QByteArray("300"));
        // The window sets the limit on the logs directly, without the binding's help. An empty
        // field gives an empty optional, not a limit of 0.
        QCOMPARE(logs.limit(), limit ? std::optional<int>(limit) : std::nullopt);
        // A refused entry does not stay in the field: "0" is replaced by the "300" still in force,
        // so what is shown agrees with what applies.
        QCOMPARE(field->text(), QString::fromLatin1(maxLog));
    }

    // One row per enabled zone in list order (sorted by name), averages in
    // whole milliseconds with " ms", empty without samples, all padded to 10.
    void statisticsShowEnabledZones()
    {
        StatisticsEngine e;
        // Given out of order on purpose. Beta has samples and an error, so its absence from the
        // grid can come from nothing but its being disabled.
        e.engine.zones().replace({zone("Gamma", true), zone("Beta", false, {5}, {5}, 1),
                                  zone("Alpha", true, {10, 15}, {40}, 2)});
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        const QList<QStringList> rows = shownStatRows(form);
        QCOMPARE(rows.size(), 2);
        // The samples 10 and 15 average 12.5, which is rounded to 13. "13 ms" has five characters
        // and gets five spaces in front, making ten.
        QCOMPARE(rows[0],
                 (QStringList{u"Alpha"_s, u"     13 ms"_s, u"     40 ms"_s, u"         2"_s}));
        // Without samples the cell is ten spaces and not "0 ms", whereas the error count is a
        // plain number and shows its 0.
        QCOMPARE(rows[1],
                 (QStringList{u"Gamma"_s, u"          "_s, u"          "_s, u"         0"_s}));
        QStringList titles;
        for (int c = 0; c < TFormLog::kStatColumns; ++c)
            titles
                << form.statisticsGrid()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(titles, (QStringList{u"Name"_s, u"A"_s, u"T"_s, u"E"_s}));
        // The designed widths (35 pixels) are widened until a figure fits.
        TVSortGridView *view = form.statisticsView();
        // The width is measured in the view's own font, since the same text takes a different
        // number of pixels on another machine.
        for (int c : {1, 2})
            QVERIFY(view->columnWidth(c) > view->fontMetrics().horizontalAdvance(u"13 ms"_s));
        QVERIFY(view->columnWidth(3) > view->fontMetrics().horizontalAdvance(u"2"_s));

        // No enabled zone: one empty row.
        e.engine.zones().replace({zone("Beta", false)});
        // Replacing the zones is followed by no record here, so the refresh is called directly. In
        // rblRecordRefreshesStatistics it is a record that sets it off.
        form.refreshStatistics();
        QCOMPARE(shownStatRows(form),
                 (QList<QStringList>{{QString(), QString(), QString(), QString()}}));
    }

    // A zone its tests suspended is marked in the grid, its reason in the tool
    // tip, never read as markup; with the tests off nothing is marked.
    void statisticsMarkSuspendedZones_data()
    {
        QTest::addColumn<bool>("tested");
        QTest::newRow("tests on") << true;
        QTest::newRow("tests off") << false;
    }
    void statisticsMarkSuspendedZones()
    {
        StatisticsEngine e;
        QFETCH(bool, tested);
        e.settings.RBLHealthCheck = tested;
        // With the cache in use the hint would carry the cache's figures as well. Switching it off
        // leaves the suspended zones alone in the text, so it can be compared as a whole.
        e.settings.DNSCacheUse = false;
        // The name carries tags on purpose: a tool tip with unescaped tags would be drawn as rich
        // text.
        e.engine.zones().replace({zone("<b>Dead</b>", true), zone("Live", true)});
        // The key is the server name that zone() made, in lower case, although the grid shows the
        // name with its capital.
        e.engine.zoneHealth().set("<b>dead</b>.zone.test",
                                  {true, "lists 127.0.0.1, so it would list every address"});
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        const QList<QStringList> rows = shownStatRows(form);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0], tested ? u"<b>Dead</b> (suspended)"_s : u"<b>Dead</b>"_s);
        QCOMPARE(rows[1][0], u"Live"_s);
        const QString hint =
            u"<b>Dead</b> suspended: lists 127.0.0.1, so it would list every address"_s;
        // The hint is plain text with the name as it stands. Escaping is done for the tool tip
        // alone, so the two are compared in different forms.
        QCOMPARE(form.statisticsHint(), tested ? hint : QString());
        const QString tip = form.statisticsView()->toolTip();
        // Compared with the flag and not merely verified, so that with the tests off the reason
        // must be absent from the tip although the health entry is still set.
        QCOMPARE(tip.contains(hint.toHtmlEscaped()), tested);
        QVERIFY(!tip.contains(u"<b>"_s));
    }

    void statisticsHintFollowsCacheUse_data()
    {
        QTest::addColumn<bool>("cacheUse");
        QTest::newRow("cache used") << true;
        QTest::newRow("cache not used") << false;
    }
    void statisticsHintFollowsCacheUse()
    {
        StatisticsEngine e;
        QFETCH(bool, cacheUse);
        e.settings.DNSCacheUse = cacheUse;
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        // The expected figures are read from the engine's cache itself, so the test holds whatever
        // a new cache counts.
        const DNSCacheClass &c = e.engine.dnsCache();
        const QString expected =
            cacheUse ? u"DNS Cache info:\nRecords: %1\nHits: %2\nMiss: %3"_s.arg(c.count())
                           .arg(c.hits())
                           .arg(c.misses())
                     : QString();
        QCOMPARE(form.statisticsHint(), expected);
        // No zone is suspended here, and the text has nothing to escape, so the tool tip is the
        // same as the hint.
        QCOMPARE(form.statisticsView()->toolTip(), expected);
    }

    // Save writes the table as shown, in the grid's current order.
    void statisticsSaveLayout_data()
    {
        QTest::addColumn<bool>("zones");
        QTest::addColumn<QByteArray>("rows");
        // The name is padded to 20 characters, then come three figures of 10 with a space before
        // each: 20 + 3 * 11 = 53 characters. With no enabled zone the four cells are empty and
        // carry no padding of their own, and the line comes to 43 spaces.
        const QByteArray alpha = "Alpha" + QByteArray(15, ' ') + ' ' + "     13 ms" + ' ' +
                                 "     40 ms" + ' ' + "         2" + "\r\n";
        const QByteArray gamma = "Gamma" + QByteArray(15, ' ') + ' ' + QByteArray(10, ' ') + ' ' +
                                 QByteArray(10, ' ') + ' ' + "         0" + "\r\n";
        // Sorted by E, greatest first.
        QTest::newRow("two zones") << true << alpha + gamma;
        QTest::newRow("no enabled zone") << false << QByteArray(43, ' ') + "\r\n";
    }
    void statisticsSaveLayout()
    {
        StatisticsEngine e;
        QFETCH(bool, zones);
        QFETCH(QByteArray, rows);
        if (zones) {
            e.engine.zones().replace({zone("Gamma", true), zone("Alpha", true, {10, 15}, {40}, 2)});
        }
        QTemporaryDir tmp;
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        // Column 3 holds the errors. The second click leaves the greatest at the top, so Alpha
        // with 2 stands above Gamma with 0, and the saved file must follow that order.
        form.statisticsGrid()->TitleClicked(3);
        form.statisticsGrid()->TitleClicked(3);
        const QString path = tmp.filePath(u"rbl.txt"_s);
        SaveTo saveTo(path);
        QTest::mouseClick(form.findChild<QPushButton *>(u"ButtonSaveRBLStat"_s), Qt::LeftButton);
        // The file starts with a fixed heading and a rule, then the rows; all lines end in CR LF,
        // as in the saved logs.
        QCOMPARE(readFile(path), "Name                     A        T       E\r\n"
                                 "-------------------------------------------\r\n" +
                                     rows);
    }

    void statisticsReset()
    {
        StatisticsEngine e;
        e.engine.zones().replace({zone("Alpha", true, {10}, {20}, 3)});
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        // The figures must be there first, or the empty cells after the reset would prove nothing.
        QCOMPARE(shownStatRows(form)[0][3], u"         3"_s);
        QTest::mouseClick(form.findChild<QPushButton *>(u"ButtonResetRBLStat"_s), Qt::LeftButton);
        // The zone keeps its row and loses just its figures. The grid is read without waiting, so
        // the button itself has to refresh it.
        QCOMPARE(shownStatRows(form), (QList<QStringList>{{u"Alpha"_s, u"          "_s,
                                                           u"          "_s, u"         0"_s}}));
        // The engine's own count is checked as well, since a grid that merely blanked its cells
        // would bring the figures back at the next refresh.
        QCOMPARE(e.engine.zones().statistics(0).errors, 0);
    }

    // A record in the RBL log brings the statistics up to date.
    void rblRecordRefreshesStatistics()
    {
        StatisticsEngine e;
        e.engine.zones().replace({zone("Alpha", true)});
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        QCOMPARE(shownStatRows(form)[0][1], u"          "_s);
        // The sample is added in the engine, behind the window's back; the grid still shows the
        // blank cell until the record below arrives.
        e.engine.zones().zones()[0].statistics->addA(7);
        logs.write(LogKind::RBL, ">> 192.0.2.7 on Alpha: listed");
        // The record reaches the window through the event loop, hence the wait. One sample of 7
        // gives "7 ms" with six spaces before it.
        QTRY_COMPARE(shownStatRows(form)[0][1], u"      7 ms"_s);
    }

    // The window's keys come back as they were written.
    void settingsRoundTrip()
    {
        IniFile in;
        in.writeString("LogWindow", "NormPos", "0,0,800,600"); // the whole offscreen screen
        in.writeInteger("LogWindow", "PanelServerLog.Width", 250);
        in.writeInteger("LogWindow", "PanelRBLLog.Width", 280);
        in.writeInteger("LogWindow", "PanelRBLStat.Height", 120);
        in.writeBool("LogWindow", "PanelRBLStat.Visible", false);
        in.writeInteger("LogWindow", "PanelPMLog.Height", 110);
        in.writeBool("LogWindow", "PanelPMLog.Visible", true);
        in.writeBool("LogWindow", "Docked", true);
        GlobalSettings settings;
        // The column widths and the sort order come from the settings object, while the panel
        // sizes, their visibility and the docking come from the ini data. Both ways are covered
        // here.
        settings.RblStatColumns = {80, 90, 95, 60};
        settings.RblStatSortColumn = 2;
        settings.RblStatSortDirection = 1;
        Logs logs;
        TFormLog form(logs, settings, m_engine.dns());
        form.restoreSettings(in);
        QVERIFY(form.docked());
        // The form has not been shown yet, so isVisible would be false for all its panels.
        // isVisibleTo tells whether this one would appear with it.
        QVERIFY(!form.findChild<QWidget *>(u"PanelRBLStat"_s)->isVisibleTo(&form));
        QCOMPARE(form.statisticsGrid()->cells().GetSortColumn(), 2);
        QCOMPARE(form.statisticsGrid()->cells().GetDirection(), SortDirection::Descending);
        const char *const keys[] = {"NormPos",
                                    "PanelServerLog.Width",
                                    "PanelRBLLog.Width",
                                    "PanelRBLStat.Height",
                                    "PanelRBLStat.Visible",
                                    "PanelPMLog.Height",
                                    "PanelPMLog.Visible",
                                    "Docked"};
        // Before the window was ever shown, and once the sizes are in place.
        IniFile out;
        // No layout has taken place yet, so the panels' actual sizes are not the restored ones.
        // Saving now must give back the values read; otherwise a run that does not open the window
        // would lose them.
        form.saveSettings(out);
        for (const char *key : keys)
            QCOMPARE(out.readString("LogWindow", key), in.readString("LogWindow", key));
        form.show();
        // Once the window is exposed, the layout has given the panels real sizes, and the second
        // save has to come out equal from those.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        IniFile shown;
        form.saveSettings(shown);
        for (const char *key : keys) {
            // The keys are char pointers, and comparing them directly would compare addresses; the
            // string_view compares the text.
            if (std::string_view(key) != "NormPos") // the offscreen screen may move it
                QCOMPARE(shown.readString("LogWindow", key), in.readString("LogWindow", key));
        }
        // Widths from the settings are applied exactly as stored, unlike the designed ones, which
        // statisticsShowEnabledZones sees widened.
        for (int c = 0; c < TFormLog::kStatColumns; ++c)
            QCOMPARE(form.statisticsView()->columnWidth(c), settings.RblStatColumns[c]);
    }

    // In the main window the log window's choices reach the settings through
    // its binding, and the file once the auto-save choice has it written.
    void choicesStoredByTheBinding()
    {
        MainWindowRig rig;
        QVERIFY(rig.start());
        TFormLog *log = logWindow(*rig.window);
        // A reference and not a copy, so the checks below see the changes the binding makes.
        const GlobalSettings &s = rig.settings();
        auto *field = log->findChild<QLineEdit *>(u"EditMaxLog"_s);
        field->setText(u"42"_s);
        Q_EMIT field->editingFinished();
        QCOMPARE(s.MaxLog, QByteArray("42"));
        QCOMPARE(rig.runtime->engine().logs().limit(), std::optional<int>(42));
        log->statisticsGrid()->TitleClicked(2);
        QCOMPARE(s.RblStatSortColumn, 2);
        // The limit and the sort column have so far been checked in memory; this click is what has
        // the settings written, so the file must then contain the earlier limit as well.
        log->findChild<QCheckBox *>(u"CheckBoxAutoSave"_s)->click();
        QVERIFY(s.AutoSaveLogs);
        QFile ini(rig.home() + u"/Config.ini"_s);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray stored = ini.readAll();
        QVERIFY(stored.contains("MaxLog=42"));
        QVERIFY(stored.contains("AutoSaveLogs=1"));
    }

    // In the main window: the commands appear, the window follows
    // ShowLogWindow, the command and closing.
    void showCommandAndClosing_data()
    {
        QTest::addColumn<bool>("shownAtStart");
        QTest::newRow("shown at start") << true;
        QTest::newRow("hidden at start") << false;
    }
    void showCommandAndClosing()
    {
        QFETCH(bool, shownAtStart);
        MainWindowRig rig;
        // The empty configuration relies on the default, which is to show the window, so one row
        // tests the default and the other the stored 0.
        rig.writeConfig(shownAtStart ? QByteArray() : "[Configuration]\r\nShowLogWindow=0\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        QAction *show = w.command(MainCommand::LogShow);
        QVERIFY(show->isVisible());
        QVERIFY(show->isCheckable());
        // The menu shows the check mark, not the toolbar's picture in its place.
        QVERIFY(!show->icon().isNull());
        QVERIFY(!show->isIconVisibleInMenu());
        QCOMPARE(show->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
        QVERIFY(holderOf(w, u"ToolButtonLog"_s)->isVisible());
        QVERIFY(w.command(MainCommand::Statistics)->isVisible());
        QVERIFY(w.menu(MainMenu::Log)->menuAction()->isVisible());
        TFormLog *log = logWindow(w);
        QCOMPARE(log->isVisible(), shownAtStart);
        QCOMPARE(show->isChecked(), shownAtStart);
        // The program's first Connector line is there.
        QTRY_VERIFY(!log->model(LogKind::Connector)->rows().isEmpty());
        // Compared by its end, because a record may carry a prefix before the text that was
        // written.
        QVERIFY(log->model(LogKind::Connector)->rows().first().endsWith("Start in Offline mode"));

        // The command toggles: in one row it hides the window and in the other it shows it, which
        // is also what makes the closing below possible.
        show->trigger();
        QCOMPARE(log->isVisible(), !shownAtStart);
        QCOMPARE(rig.settings().ShowLogWindow, !shownAtStart);
        if (shownAtStart) {
            // Hidden by the command: the settings are written at once.
            const IniFile ini(rig.home() + u"/Config.ini"_s);
            // The fallback is the opposite of the expected value, so a key missing from the file
            // fails the test. The other checks on Config.ini choose their fallback the same way.
            QCOMPARE(ini.readBool("Configuration", "ShowLogWindow", true), false);
        } else {
            // Closing only hides the window and clears the check mark.
            log->close();
            QVERIFY(!log->isVisible());
            QVERIFY(!show->isChecked());
            QVERIFY(!rig.settings().ShowLogWindow);
            const IniFile ini(rig.home() + u"/Config.ini"_s);
            QCOMPARE(ini.readBool("Configuration", "ShowLogWindow", true), false);
        }
    }

    // Open at exit, the log window comes back at the next start: the windows
    // the program closes as it ends were not closed by the user.
    void shownAtExitComesBack()
    {
        MainWindowRig rig;
        rig.writeConfig("[Configuration]\r\nConfClose=0\r\n");
        QVERIFY(rig.start());
        rig.window->show();
        QVERIFY(logWindow(*rig.window)->isVisible());
        // The main window goes first, as in a real exit. From here on, a log window being closed
        // must no longer count as the user's choice to hide it.
        QVERIFY(rig.window->close());
        // What ending the event loop does: every window still open is closed.
        QApplication::closeAllWindows();
        // The file is read after the shutdown, so that whatever is stored on the way out is
        // included.
        rig.runtime->shutdown();
        const IniFile ini(rig.home() + u"/Config.ini"_s);
        QCOMPARE(ini.readBool("Configuration", "ShowLogWindow", false), true);

        // The window is destroyed before the runtime, and both before the rig starts again. The
        // second start then finds the Config.ini the first one left behind.
        rig.window.reset();
        rig.runtime.reset();
        QVERIFY(rig.start());
        rig.window->show();
        QVERIFY(logWindow(*rig.window)->isVisible());
        QVERIFY(rig.window->command(MainCommand::LogShow)->isChecked());
    }

    // A skin's DockTabs.bmp (40 x 20: two pictures) gives the page tabs
    // their pictures.
    void dockTabPictures()
    {
        MainWindowRig rig;
        QImage strip(40, 20, QImage::Format_RGB32);
        strip.fill(Qt::red);
        // Paints columns 20 to 39 blue and leaves 0 to 19 red, which makes two 20 x 20 pictures
        // side by side.
        for (int y = 0; y < 20; ++y)
            for (int x = 20; x < 40; ++x)
                strip.setPixel(x, y, qRgb(0, 0, 255));
        // QImage::save does not create folders, and the picture has to be in place before the
        // start for the window to find it.
        QDir().mkpath(rig.home() + u"/Glyphs"_s);
        QVERIFY(strip.save(rig.home() + u"/Glyphs/DockTabs.bmp"_s, "BMP"));
        rig.writeConfig();
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        logWindow(w)->findChild<QToolButton *>(u"ToolButtonDock"_s)->click();
        QTabWidget *pages = w.pages();
        QCOMPARE(pages->count(), 2);
        // Takes the pixel in the middle of the 20 x 20 picture, away from the edges, where scaling
        // could mix the two colours.
        const auto colour = [pages](int page) {
            return pages->tabIcon(page).pixmap(20, 20).toImage().pixelColor(10, 10);
        };
        // The tabs take the pictures from left to right: page 0 the red half, page 1 the blue one
        // that docking has just added.
        QCOMPARE(colour(0), QColor(Qt::red));
        QCOMPARE(colour(1), QColor(Qt::blue));
    }

    // Docked, the log window is the second page; while it is active the
    // account commands give way to the log commands.
    void dockingAsAPage()
    {
        MainWindowRig rig;
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        // Stands for the account dialogs, which show this command.
        w.showCommand(MainCommand::AccountSettings);
        TFormLog *log = logWindow(w);
        QTabWidget *pages = w.pages();
        QCOMPARE(pages->count(), 1);
        QVERIFY(!pages->tabBar()->isVisible());
        // A submenu appears in its parent menu through its menuAction, so that action's visibility
        // is what the checks below follow.
        QAction *clearMenu = w.findChild<QMenu *>(u"MainMenuLogClear"_s)->menuAction();
        QAction *saveMenu = w.findChild<QMenu *>(u"MainMenuLogSave"_s)->menuAction();
        QVERIFY(!clearMenu->isVisible());
        QVERIFY(!saveMenu->isVisible());

        log->findChild<QToolButton *>(u"ToolButtonDock"_s)->click();
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->currentWidget(), log);
        // The main window is not shown in this test, so the tab bar is asked whether it would be
        // visible within it.
        QVERIFY(pages->tabBar()->isVisibleTo(&w));
        // A docked log window is an ordinary child widget; it becomes a top-level window again
        // when it floats.
        QVERIFY(!log->isWindow());
        QVERIFY(!w.menu(MainMenu::Accounts)->menuAction()->isVisible());
        QVERIFY(!holderOf(w, u"ToolButtonAccountSettings"_s)->isVisible());
        QVERIFY(clearMenu->isVisible());
        QVERIFY(saveMenu->isVisible());
        // Read straight after the click: the docking is stored at once and not at the exit.
        QCOMPARE(IniFile(rig.home() + u"/Config.ini"_s).readBool("LogWindow", "Docked", false),
                 true);

        // The Logs menu's items act on the logs.
        rig.runtime->engine().logs().write(LogKind::Server, "Server:", "to be saved");
        QTemporaryDir tmp;
        SaveTo saveTo(tmp.filePath(u"server.log"_s));
        w.findChild<QAction *>(u"MainMenuLogSaveServer"_s)->trigger();
        QCOMPARE(readFile(tmp.filePath(u"server.log"_s)),
                 crLf(rig.runtime->engine().logs().records(LogKind::Server)));
        w.findChild<QAction *>(u"MainMenuLogClearConnector"_s)->trigger();
        QCOMPARE(rig.runtime->engine().logs().records(LogKind::Connector).size(), 0);
        QCOMPARE(log->model(LogKind::Connector)->rowCount(), 0);

        // Leaving the log page swaps the commands back although the window is still docked, so it
        // is the active page that decides and not the docking.
        pages->setCurrentIndex(0);
        QVERIFY(w.menu(MainMenu::Accounts)->menuAction()->isVisible());
        QVERIFY(holderOf(w, u"ToolButtonAccountSettings"_s)->isVisible());
        QVERIFY(!clearMenu->isVisible());
        QVERIFY(!saveMenu->isVisible());

        pages->setCurrentIndex(1);
        // The same button undocks. The window must then be visible by itself, without another
        // command.
        log->findChild<QToolButton *>(u"ToolButtonDock"_s)->click();
        QVERIFY(log->isWindow());
        QVERIFY(log->isVisible());
        // The tab bar goes away from the event loop and not within the click, so it is waited for.
        QTRY_VERIFY(!pages->tabBar()->isVisibleTo(&w));
        QCOMPARE(pages->count(), 1);
        QCOMPARE(pages->currentIndex(), 0);
        QVERIFY(!log->docked());
        QCOMPARE(IniFile(rig.home() + u"/Config.ini"_s).readBool("LogWindow", "Docked", true),
                 false);
    }

    // A window stored as docked is docked again after the start; hidden with
    // the command, its page goes and comes back with it.
    void dockedAtStart()
    {
        MainWindowRig rig;
        rig.writeConfig("[LogWindow]\r\nDocked=1\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        TFormLog *log = logWindow(w);
        // The docking may follow the start through the event loop, so the second page is waited
        // for.
        QTRY_COMPARE(w.pages()->count(), 2);
        QCOMPARE(w.pages()->widget(1), log);
        w.command(MainCommand::LogShow)->trigger();
        QCOMPARE(w.pages()->count(), 1);
        QTRY_VERIFY(!w.pages()->tabBar()->isVisibleTo(&w));
        // docked() tells the user's choice and not whether a page exists. It stays true while the
        // window is hidden, which is how showing it again knows to make a page.
        QVERIFY(log->docked());
        w.command(MainCommand::LogShow)->trigger();
        QCOMPARE(w.pages()->count(), 2);
        QCOMPARE(w.pages()->currentWidget(), log);
    }

    // AlwaysOnTop holds for the main window and the log window alike, also
    // once the log window floats again after being docked.
    void alwaysOnTopForBothWindows_data()
    {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void alwaysOnTopForBothWindows()
    {
        QFETCH(bool, onTop);
        MainWindowRig rig;
        rig.writeConfig(onTop ? "[Configuration]\r\nAlwaysOnTop=1\r\n" : QByteArray());
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        TFormLog *log = logWindow(w);
        QCOMPARE(bool(w.windowFlags() & Qt::WindowStaysOnTopHint), onTop);
        QCOMPARE(bool(log->windowFlags() & Qt::WindowStaysOnTopHint), onTop);
        auto *dock = log->findChild<QToolButton *>(u"ToolButtonDock"_s);
        // Docks and undocks. Qt's setParent resets a widget's window flags, so the hint does not
        // survive by itself and has to be applied again when the window floats.
        dock->click();
        dock->click();
        QVERIFY(log->isWindow());
        QCOMPARE(bool(log->windowFlags() & Qt::WindowStaysOnTopHint), onTop);
    }

    void accountEventsMenu()
    {
        MainWindowRig rig;
        rig.addAccount("home");
        rig.writeConfig({}, "ViewedBox=0\r\nViewedPart=3\r\n");
        QVERIFY(rig.start());
        TFormMain &w = *rig.window;
        ExternalServersClass &accounts = rig.runtime->engine().accounts();
        accounts.AddEvent(0, "Connecting to server");
        accounts.AddEvent(0, "Session ended");
        auto *events = w.findChild<QListWidget *>(u"LBEvents"_s);
        // Compared with the account's own list and not with 2, since the program may have added
        // events of its own by now.
        QTRY_COMPARE(events->count(), int(accounts.At(0).EventList.size()));
        QTemporaryDir tmp;
        SaveTo saveTo(tmp.filePath(u"events.log"_s));
        w.findChild<QAction *>(u"PopupMenuLogSave"_s)->trigger();
        QCOMPARE(readFile(tmp.filePath(u"events.log"_s)), crLf(accounts.At(0).EventList));
        // Guards the clear that follows: with an empty list it would pass without doing anything.
        QVERIFY(accounts.At(0).EventList.size() >= 2);
        w.findChild<QAction *>(u"PopupMenuLogClear"_s)->trigger();
        QCOMPARE(events->count(), 0);
        QVERIFY(accounts.At(0).EventList.isEmpty());
    }

    void statisticsCommandOpensTheWindow()
    {
        MainWindowRig rig;
        QVERIFY(rig.start());
        rig.window->command(MainCommand::Statistics)->trigger();
        TFormStat *stat = nullptr;
        // The search is repeated until the window exists, and the assignment keeps the last result
        // for the checks below. The && avoids a call on null while there is none.
        QTRY_VERIFY((stat = rig.window->findChild<TFormStat *>()) && stat->isVisible());
        QVERIFY(stat->isModal());
        QCOMPARE(stat->windowTitle(), u"Statistics"_s);
        // Closed so that no modal window is left over when the rig is taken down.
        stat->close();
    }

    void screenshot()
    {
        StatisticsEngine e;
        e.settings.RblStatColumns = {100, 60, 60, 35};
        // Chosen to fill the cells differently: the first zone averages (38 + 44) / 2 = 41, the
        // second has no T samples, and the third has none of either kind and is set as suspended.
        e.engine.zones().replace({zone("Spamhaus ZEN", true, {38, 44}, {51}, 0),
                                  zone("SpamCop", true, {120}, {}, 2), zone("Barracuda", true)});
        e.engine.zoneHealth().set("barracuda.zone.test", {true, "no answer from any DNS server"});
        Logs logs;
        TFormLog form(logs, e.settings, e.engine.dns());
        // A fixed size keeps the picture's dimensions the same from run to run.
        form.resize(980, 560);
        logs.write(LogKind::Server, "Server:", "Local server is active on port 1110");
        logs.write(LogKind::Server, "Server:", "Connection from 127.0.0.1");
        logs.write(LogKind::Server, "<home>: >>", "+OK 2 messages (3120 octets)");
        logs.write(LogKind::Connector, "Start in Offline mode");
        logs.write(LogKind::Connector, "Online");
        logs.write(LogKind::Connector, "<home>:", "Connecting to pop.example.com:110");
        logs.write(LogKind::Connector, "<home>: <<", "+OK POP3 ready");
        logs.write(LogKind::Connector, "<home>: >>", "STAT");
        logs.write(LogKind::Connector, "<home>: <<", "+OK 2 3120");
        logs.write(LogKind::RBL, "<home>:", "Checking 192.0.2.7");
        logs.write(LogKind::RBL, "<home>:", ">> 192.0.2.7 on SpamCop: listed");
        logs.write(LogKind::RBL,
                   "RBL zone Barracuda (barracuda.zone.test) suspended: no answer from any DNS "
                   "server");
        logs.write(LogKind::PluginManager, "Loading plugins from Plugins");
        logs.write(LogKind::PluginManager, "menu_action.so: loaded, version 1.05");
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Six records were written to the Connector log. Waiting for them keeps the picture from
        // being taken while the lists are still empty.
        QTRY_COMPARE(form.model(LogKind::Connector)->rowCount(), 6);
        QVERIFY(form.grab().save(shots() + u"/log-window.png"_s));
    }
};

// Supplies main with a QApplication, which widgets need. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFormLog)
#include "tst_formlog.moc"
