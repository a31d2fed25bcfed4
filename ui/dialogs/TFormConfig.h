// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Configuration": the global settings, the IP and e-mail lists, the DNS
// servers, the RBL zones, the loaded plug-ins and the language, each on a page
// chosen in the tree on the left. The dialog works on copies: nothing reaches
// the running program before OK, and the binding applies what it hands back.
#include "ConfigTexts.h"
#include "ConfigurationState.h"
#include "GlobalSettings.h"
#include "LanguageChoice.h"

#include <QDateTime>
#include <QDialog>
#include <array>
#include <functional>

class Classifier;
class ConfigEditors;
class ConfigPage;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

class TFormConfig : public QDialog
{
    Q_OBJECT
public:
    // The tree's nodes in display order; each shows the page of its number.
    enum Page
    {
        GeneralPage,
        LanguagePage,
        RegExpPage,
        ConnectionPage,
        ConnectorPage,
        DnsPage,
        EMailListsPage,
        BlackEMailPage,
        WhiteEMailPage,
        IPListsPage,
        BlackIPPage,
        WhiteIPPage,
        RblPage,
        SystemFiltersPage,
        LearningPage,
        ServerPage,
        PluginsPage,
        PageCount
    };

    explicit TFormConfig(QWidget *parent = nullptr);
    ~TFormConfig() override;

    void retranslate();
    // The entry, zone and import windows; null: Add, Edit and Import do nothing.
    void setEditors(ConfigEditors *editors);
    // The language files found; the list shows "Internal (English)" first.
    void setLanguages(const QList<LanguageChoice> &languages, const QString &currentFileName);
    // What "R&escan" runs: the system's DNS servers with their stored flags.
    void setRescan(std::function<QList<DnsServerEntry>()> rescan);
    // The learning filter the "Learning" page shows and can reset.
    void setClassifier(std::function<Classifier *()> source);
    // The moment "&Show sample" starts from (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Before showing: every control from the settings, the copies of the lists.
    void fill(const GlobalSettings &settings, const ConfigurationLists &lists,
              const QList<PluginLine> &plugins);
    // The dialog's values written into settings (the fields it has only).
    void store(GlobalSettings &settings) const;
    // The lists as the pages hold them (grids in display order).
    ConfigurationLists lists() const;
    // The local port was changed since the dialog was shown (even back again).
    bool localPortChanged() const;

    // The ten lines "&Show sample" shows, from now back nine days.
    QString sampleText(const QDateTime &now) const;

    // Applying, step 2: the restart notice for the built-in English, or the
    // chosen language file (languageChosen).
    void applyLanguage();

    void showPage(int page);
    int currentPage() const;
    // The page object of a node, as its class (null for the empty nodes).
    template <class P> P *configPage(Page p) const { return dynamic_cast<P *>(m_pageObjects[p]); }

public Q_SLOTS:
    void accept() override;

Q_SIGNALS:
    // Applying step 2: a language file was chosen (even the one in use), or
    // empty for the built-in English when it differs from the opening one.
    void languageChosen(const QString &fileName);
    void pluginAboutRequested(int index);
    void pluginConfigRequested(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildPage(Page page);
    QWidget *inertPage(const char *name);
    // A page of its own class: filled, stored and checked with the others.
    QWidget *addPage(Page page, ConfigPage *object);
    template <class W> W *named(W *w, const char *name, const char *text = nullptr)
    {
        return m_texts.named(w, name, text);
    }
    void showSample();

    std::function<QDateTime()> m_now;

    ConfigTexts m_texts;
    std::array<ConfigPage *, PageCount> m_pageObjects{};

    QTreeWidget *m_tree = nullptr;
    QStackedWidget *m_pages = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};
