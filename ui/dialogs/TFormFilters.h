// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Selective Download Filters": the list of download filters with New, Remove,
// Up and Down; for the selected filter its rule (name, action, up to three
// sets of signal strings), its advanced conditions (sizes, time of day,
// matching options, accounts) and a tester that explains, step by step, how
// the filter's sets take a pasted or selected message. Every change goes to
// the editing copy at once; the running filters take it over at Close.
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <array>
#include <functional>
#include <optional>

class FilterEditing;
struct FilterInfo;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QVBoxLayout;

class TFormFilters : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxSize = 100000;
    // The columns of a set table.
    enum Column
    {
        StringColumn = 0,
        LocationColumn = 1,
        PresenceColumn = 2
    };

    explicit TFormFilters(FilterEditing &editing, QWidget *parent = nullptr);
    ~TFormFilters() override;

    // Before each opening: a fresh copy of the running filters, the account
    // names in account order, no filter selected, the page "Rule".
    void prepare(const QList<QByteArray> &accountNames);
    // Where "&Get currently selected message" takes a header from (nothing:
    // no message is selected), and whether the button is enabled.
    void setMessageSource(std::function<std::optional<QByteArray>()> source);
    void setGetMessageEnabled(bool enabled);
    // The account list changed while the window is open: the copy and the
    // account ticks follow.
    void accountRenamed(const QByteArray &oldName, const QByteArray &newName,
                        const QList<QByteArray> &accountNames);
    void retranslate();

    // The selected line (and filter of the copy); -1 when none.
    int selectedFilter() const;
    void selectFilter(int index);
    // The set table shown for a set (0..2), and the current set (-1: none).
    QTableWidget *setTable(int set) const { return m_tables.at(size_t(set)); }
    int currentSet() const { return m_currentSet; }
    int shownSets() const;

    // Close publishes: the pages are written into the copy first.
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showAccounts(const QList<QByteArray> &accountNames);
    void buildLeft();
    void buildRule();
    void buildAdvanced();
    void buildLimits(QVBoxLayout *column);
    void buildMatchOptions(QVBoxLayout *column);
    void buildAccountChoice(QVBoxLayout *column);
    void buildTest();
    void connectWrites();

    void rebuildList(int select);
    void listSelectionChanged();
    void listItemChanged(QListWidgetItem *item);
    void load();
    void loadSets(FilterInfo &f);
    void addRow(QTableWidget *table, const QString &text, int area, bool presence);
    void enableConditions();

    FilterInfo *loaded();
    int loadedIndex() const;
    // The one value an immediate write changes, then the whole state of the pages.
    void writeImmediate();
    void writeAll();
    void writeName();
    QList<bool> ticks() const;
    void setTicks(const QList<bool> &ticked);

    void newFilter();
    void removeFilter();
    void moveFilter(int by);
    void addSet();
    void deleteSet();
    void addString();
    void deleteString();
    void getMessage();
    void runTest();
    void focusChanged(QWidget *old, QWidget *now);
    int tableOf(QWidget *widget) const;
    void setCurrentSet(int set);
    void retranslateTable(QTableWidget *table);

    FilterEditing &m_editing;
    QList<QByteArray> m_accountNames;
    FilterInfo *m_loaded = nullptr; // what the pages show; stable across Up and Down
    bool m_loading = false;
    int m_currentSet = -1;
    std::function<std::optional<QByteArray>()> m_source;

    QGroupBox *m_listBox;
    QListWidget *m_list;
    QPushButton *m_new;
    QPushButton *m_remove;
    QPushButton *m_up;
    QPushButton *m_down;
    QTabWidget *m_pages;
    QWidget *m_rulePage;
    QWidget *m_advancedPage;
    QWidget *m_testPage;
    QPushButton *m_close;

    QLabel *m_nameLabel;
    QLineEdit *m_name;
    QGroupBox *m_actionBox;
    QRadioButton *m_delete;
    QRadioButton *m_leave;
    QButtonGroup *m_action;
    QGroupBox *m_setsBox;
    QPushButton *m_addSet;
    QPushButton *m_delSet;
    QLabel *m_hintKeys;
    QLabel *m_hintFile;
    std::array<QTableWidget *, 3> m_tables{};

    QCheckBox *m_useMax;
    QSpinBox *m_maxSize;
    QComboBox *m_maxUnit;
    QCheckBox *m_useMin;
    QSpinBox *m_minSize;
    QComboBox *m_minUnit;
    QCheckBox *m_timeLimit;
    QLabel *m_fromLabel;
    QTimeEdit *m_from;
    QLabel *m_toLabel;
    QTimeEdit *m_to;
    QCheckBox *m_regExp;
    QCheckBox *m_caseSensitive;
    QGroupBox *m_encodingBox;
    std::array<QRadioButton *, 3> m_encodings{};
    QButtonGroup *m_encoding;
    QCheckBox *m_decode;
    QGroupBox *m_accountsBox;
    QListWidget *m_accounts;
    QPushButton *m_checkAll;
    QPushButton *m_clearAll;

    QLabel *m_messageLabel;
    QPlainTextEdit *m_message;
    QPushButton *m_getMessage;
    QPushButton *m_test;
    QLabel *m_logLabel;
    QListWidget *m_log;
};
