// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One page of the configuration dialog: it builds its controls, fills them
// from the settings record, stores them back and says whether they can be
// taken. The dialog itself is only the tree and the stack of pages.
#include "ConfigTexts.h"
#include "ConfigurationState.h"
#include "LanguageChoice.h"
#include "SettingBindings.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Classifier;
class ConfigEditors;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QPlainTextEdit;
class QAction;
class QEvent;
class QKeySequence;
class QLabel;
class QMenu;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;

class ConfigPage : public QWidget
{
public:
    explicit ConfigPage(ConfigTexts &texts) : m_texts(texts) {}

    virtual void fill(const GlobalSettings &s) { m_settings.fill(s); }
    virtual void store(GlobalSettings &s) const { m_settings.store(s); }
    // The pages that edit lists: their part of the copies, in and out.
    virtual void fillLists(const ConfigurationLists &) {}
    virtual void storeLists(ConfigurationLists &) const {}
    // Empty when the page's values can be taken, else what the user is told.
    virtual QString validate() const { return {}; }
    // Each opening of the dialog, after fill: state that lasts one opening.
    virtual void opened() {}
    // After the fixed texts were put back: texts made from values.
    virtual void retranslated() {}
    // The entry, zone and import windows (opened over the dialog); null: Add,
    // Edit and Import do nothing.
    void setEditors(ConfigEditors *editors) { m_editors = editors; }

protected:
    template <class W> W *named(W *w, const char *name, const char *text = nullptr)
    {
        return m_texts.named(w, name, text);
    }
    void hint(QWidget *w, const char *tip) { m_texts.hint(w, tip); }
    // A command of a list's context menu, its key shown there.
    QAction *menuAction(QMenu *menu, const QByteArray &name, const char *text,
                        const QKeySequence &key);

    // The keys of the lists: Ctrl alone with Insert, Delete or Enter. Ctrl
    // with any other modifier is swallowed and does nothing at all.
    enum class ListKey
    {
        None,
        Swallowed,
        Add,
        Delete,
        Edit
    };
    static ListKey listKey(QEvent *event);
    // Runs the command of a list's key; true when the event was one of the
    // keys (and so taken, swallowed ones too).
    struct ListCommands
    {
        std::function<void()> add, remove, edit;
    };
    static bool runListKey(QEvent *event, const ListCommands &commands);

    ConfigTexts &m_texts;
    SettingBindings m_settings;
    ConfigEditors *m_editors = nullptr;
};

// "RegExp library": the default modifiers of new expressions.
class RegExpConfigPage : public ConfigPage
{
public:
    explicit RegExpConfigPage(ConfigTexts &texts);
};

// "General": the windows, the message list's dates and the header encoding.
class GeneralConfigPage : public ConfigPage
{
public:
    explicit GeneralConfigPage(ConfigTexts &texts);
    void opened() override { applyEnabling(); }
    // What "&Show sample" runs.
    void setShowSample(std::function<void()> show) { m_showSample = std::move(show); }
    // The ten lines of the sample, from now back nine days, in the formats typed.
    QString sampleText(const QDateTime &now) const;

private:
    void applyEnabling();

    std::function<void()> m_showSample;
    void buildWindowOptions(QVBoxLayout *v);
    void buildDateFormats(QVBoxLayout *lv);
    void buildMessageList(QVBoxLayout *v);

    QCheckBox *m_saveLast, *m_useToday, *m_useWeek, *m_debug;
    QSpinBox *m_saveLastNum;
    QLineEdit *m_dateDef, *m_dateToday, *m_dateWeek;
};

// "Connector": sessions one after another or side by side, their limits and
// time-out.
class ConnectorConfigPage : public ConfigPage
{
public:
    explicit ConnectorConfigPage(ConfigTexts &texts);
    void opened() override { applyEnabling(); }

private:
    void applyEnabling();

    QCheckBox *m_useLimits, *m_limitCount, *m_limitSize, *m_limitTime;
    QGroupBox *m_limits;
    QSpinBox *m_limitNumMess, *m_limitSizeValue;
    QComboBox *m_sizeUnit;
    QTimeEdit *m_limitTimeValue;
};

// "Server": the local POP3 server's port, time-out and headers.
class ServerConfigPage : public ConfigPage
{
public:
    explicit ServerConfigPage(ConfigTexts &texts);
    void fill(const GlobalSettings &s) override;
    void opened() override;
    // The local port was changed since the dialog was shown (even back again).
    bool portChanged() const { return m_portChanged; }

private:
    void applyEnabling();

    QSpinBox *m_localPort = nullptr;
    QLabel *m_portNote = nullptr;
    QCheckBox *m_xSize = nullptr, *m_xSizeFull = nullptr, *m_xSizeMessage = nullptr;
    bool m_portChanged = false;
    bool m_filling = false;
};

// "Language": the language files found, with what each says of itself.
class LanguageConfigPage : public ConfigPage
{
public:
    explicit LanguageConfigPage(ConfigTexts &texts);
    // The list shows "Internal (English)" first, then the files.
    void setLanguages(const QList<LanguageChoice> &languages, const QString &currentFileName);
    void opened() override;
    void showInfo();
    // The chosen file, empty for the built-in English; nullopt when none is.
    std::optional<QString> chosenFile() const;
    // The choice is the one the dialog opened with.
    bool chosenAtOpening() const;

private:
    QList<LanguageChoice> m_languages;
    QString m_current;
    int m_opening = 0;
    QListWidget *m_list;
    QLabel *m_name, *m_author, *m_date, *m_version;
    QPlainTextEdit *m_misc;
};

// "Plugins": the loaded plug-ins, their About and Config.
class PluginsConfigPage : public ConfigPage
{
public:
    explicit PluginsConfigPage(ConfigTexts &texts);
    void setPlugins(const QList<PluginLine> &plugins);
    // What About and Config run, with the plug-in's index.
    void setActions(std::function<void(int)> about, std::function<void(int)> config)
    {
        m_onAbout = std::move(about);
        m_onConfig = std::move(config);
    }
    void opened() override;
    void retranslated() override;

private:
    void updateButtons();

    QList<PluginLine> m_plugins;
    std::function<void(int)> m_onAbout, m_onConfig;
    QListWidget *m_list;
    QPushButton *m_about, *m_config;
    QAction *m_menuAbout, *m_menuConfig;
};

// "Learning": the learning filter, its thresholds and lines, what it has
// learned, and "Forget what was learned..." (which acts at once, after its
// question: the store is not part of the settings the dialog copies).
class LearningConfigPage : public ConfigPage
{
public:
    explicit LearningConfigPage(ConfigTexts &texts);
    // The running filter, for its figures and Forget; asked for only once
    // the page shows, since asking opens (and may create) its store.
    void setClassifier(std::function<Classifier *()> source) { m_source = std::move(source); }
    QString validate() const override;
    void opened() override { showLearned(); }
    void retranslated() override { showLearned(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showLearned();
    void showLearnedText(const QString &text);
    void forget();

    std::function<Classifier *()> m_source;
    QSpinBox *m_unsure = nullptr, *m_spam = nullptr;
    QLabel *m_learned = nullptr;
    QPushButton *m_forget = nullptr;
};
