// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "DialogParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

// Builds the controls for account sessions, their limits and the connection time-out, and binds
// them to fields of GlobalSettings through m_settings, so that the base class's fill() and store()
// move the values. What is left to this class is the greying: the limit ticks call applyEnabling()
// when they change, and opened() calls it again once the page has been filled.
ConnectorConfigPage::ConnectorConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    using G = GlobalSettings;
    auto *v = new QVBoxLayout(this);
    // Controls are created without a parent; adding them to a layout that belongs to a widget
    // makes that widget their owner, which deletes them.
    auto *sessions = named(new QGroupBox, "RGPop3Sessions", " Accounts Sessions ");
    auto *sh = new QHBoxLayout(sessions);
    auto *sequential = named(new QRadioButton, "RGPop3SessionsSequental", "Sequental");
    auto *parallel = named(new QRadioButton, "RGPop3SessionsParallel", "Parallel");
    m_settings.bind({sequential, parallel}, &G::AccountsSessions);
    sh->addWidget(sequential);
    sh->addWidget(parallel);
    sh->addStretch();
    v->addWidget(sessions);
    m_useLimits = named(new QCheckBox, "CBUseSessionsLimits", "Use sessions limits");
    m_settings.bind(m_useLimits, &G::UseSessionsLimits);
    v->addWidget(m_useLimits);
    m_limits = named(new QGroupBox, "GBLimits");
    auto *g = new QGridLayout(m_limits);
    m_limitCount = named(new QCheckBox, "CBLimitMessCount", "Messages count");
    m_limitNumMess = named(new QSpinBox, "ELimitNumMess");
    m_settings.bind(m_limitCount, &G::UseLimitMessCount);
    m_settings.bind(m_limitNumMess, &G::LimitNumMess);
    m_limitSize = named(new QCheckBox, "CBLimitReceivedSize", "Received size");
    m_limitSizeValue = named(new QSpinBox, "ELimitSize");
    m_settings.bind(m_limitSize, &G::UseLimitReceivedSize);
    m_settings.bind(m_limitSizeValue, &G::LimitSize);
    m_sizeUnit = named(new QComboBox, "CBSizeUnit");
    // Added directly and not through named(), so the units stay the same in each language.
    m_sizeUnit->addItems({QStringLiteral("b"), QStringLiteral("k"), QStringLiteral("M")});
    m_settings.bind(m_sizeUnit, &G::LimitSizeUnit);
    m_limitTime = named(new QCheckBox, "CBLimitSessionTime", "Session time");
    m_limitTimeValue = named(new QTimeEdit, "ELimitTime");
    // With the seconds shown, a limit such as 00:01:30 can be typed.
    m_limitTimeValue->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_settings.bind(m_limitTime, &G::UseLimitSessionTime);
    m_settings.bind(m_limitTimeValue, &G::LimitTime);
    g->addWidget(m_limitCount, 0, 0);
    g->addWidget(m_limitNumMess, 0, 1);
    g->addWidget(m_limitSize, 1, 0);
    g->addWidget(m_limitSizeValue, 1, 1);
    g->addWidget(m_sizeUnit, 1, 2);
    g->addWidget(m_limitTime, 2, 0);
    g->addWidget(m_limitTimeValue, 2, 1);
    g->setColumnStretch(3, 1);
    v->addWidget(m_limits);
    auto *notify = named(new QCheckBox, "CBNotify", "Notify on every checking mail");
    m_settings.bind(notify, &G::Notify);
    // Tr() gets this text with its \r\n as written, and retranslate() turns the break into \n only
    // afterwards, so altering the break here alters the text that is looked up.
    hint(notify,
         "Notify plugins and run external program\r\non every checking mail, not if mail present");
    v->addWidget(notify);
    auto *timeout = new QHBoxLayout;
    timeout->addWidget(named(PlainLabel(this, "Label1"), "Label1", "Timeout"));
    auto *connTimeout = named(new QSpinBox, "EConnTimeout");
    m_settings.bind(connTimeout, &G::ConnectorTimeout);
    timeout->addWidget(connTimeout);
    timeout->addWidget(named(PlainLabel(this, "LConnectorTimeout"), "LConnectorTimeout", "sec"));
    timeout->addStretch();
    v->addLayout(timeout);
    auto *top = new QHBoxLayout;
    top->addWidget(
        named(PlainLabel(this, "LTopLines"), "LTopLines", "Number of lines for TOP command"));
    auto *topLines = named(new QSpinBox, "ETopLines");
    topLines->setEnabled(false);
    top->addWidget(topLines);
    top->addStretch();
    v->addLayout(top);
    v->addStretch();
    for (QCheckBox *b : {m_useLimits, m_limitCount, m_limitSize, m_limitTime})
        connect(b, &QCheckBox::toggled, this, &ConnectorConfigPage::applyEnabling);
    // toggled comes only when a tick changes, so the first state has to be set by a direct call.
    applyEnabling();
}

void ConnectorConfigPage::applyEnabling()
{
    // A disabled group box greys its children whatever their own state, but that state is kept:
    // with "Messages count" ticked and the limits off, the number is grey, and turning the limits
    // on makes it usable again at once.
    m_limits->setEnabled(m_useLimits->isChecked());
    m_limitNumMess->setEnabled(m_limitCount->isChecked());
    m_limitSizeValue->setEnabled(m_limitSize->isChecked());
    m_sizeUnit->setEnabled(m_limitSize->isChecked());
    m_limitTimeValue->setEnabled(m_limitTime->isChecked());
}
