// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One page of the configuration dialog: it builds its controls, fills them
// from the settings record, stores them back and says whether they can be
// taken. The dialog itself is only the tree and the stack of pages.
#include "ConfigTexts.h"
#include "SettingBindings.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QSpinBox;

class ConfigPage : public QWidget
{
public:
    explicit ConfigPage(ConfigTexts &texts) : m_texts(texts) {}

    virtual void fill(const GlobalSettings &s) { m_settings.fill(s); }
    virtual void store(GlobalSettings &s) const { m_settings.store(s); }
    // Empty when the page's values can be taken, else what the user is told.
    virtual QString validate() const { return {}; }
    // Each opening of the dialog, after fill: state that lasts one opening.
    virtual void opened() {}

protected:
    template <class W> W *named(W *w, const char *name, const char *text = nullptr)
    {
        return m_texts.named(w, name, text);
    }
    void hint(QWidget *w, const char *tip) { m_texts.hint(w, tip); }

    ConfigTexts &m_texts;
    SettingBindings m_settings;
};

// "RegExp library": the default modifiers of new expressions.
class RegExpConfigPage : public ConfigPage
{
public:
    explicit RegExpConfigPage(ConfigTexts &texts);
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

// "Learning": the learning filter.
class LearningConfigPage : public ConfigPage
{
public:
    explicit LearningConfigPage(ConfigTexts &texts);
};
