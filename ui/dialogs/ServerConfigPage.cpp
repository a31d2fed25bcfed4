// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "DialogParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

// Edits the settings of the local server: its port, timeout, handling of locked mailboxes and
// extra size headers. Most controls are bound to fields of GlobalSettings, and fill() loads them
// with m_filling set, so that a loaded port does not count as changed. opened() then clears
// m_portChanged and brings the port note and the size boxes in line with the loaded values.
ServerConfigPage::ServerConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    using G = GlobalSettings;
    auto *v = new QVBoxLayout(this);
    auto *g = new QGridLayout;
    g->addWidget(named(PlainLabel(this, "LLocalPort"), "LLocalPort", "Local Port"), 0, 0);
    m_localPort = named(new QSpinBox, "ELocalPort");
    m_settings.bind(m_localPort, &G::LocalPort);
    g->addWidget(m_localPort, 0, 1);
    m_portNote =
        named(PlainLabel(this, "LLocalPortNote"), "LLocalPortNote",
              "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability on Linux");
    m_portNote->setWordWrap(true);
    g->addWidget(m_portNote, 1, 0, 1, 4);
    g->addWidget(named(PlainLabel(this, "Label2"), "Label2", "Timeout"), 2, 0);
    auto *timeout = named(new QSpinBox, "EServTimeout");
    m_settings.bind(timeout, &G::ServerTimeout);
    g->addWidget(timeout, 2, 1);
    g->addWidget(named(PlainLabel(this, "LServerTimeout"), "LServerTimeout", "sec"), 2, 2);
    // The empty fourth column takes the spare width, so the spin boxes stay beside their labels;
    // the note spans all four columns.
    g->setColumnStretch(3, 1);
    v->addLayout(g);
    connect(m_localPort, &QSpinBox::valueChanged, this, [this](int port) {
        // Port 1023 shows the note, 1024 hides it. This runs while filling too; just the change
        // mark is held back.
        m_portNote->setVisible(port < 1024);
        if (!m_filling)
            m_portChanged = true;
    });
    auto *noLocked = named(new QCheckBox, "CBNoLocked", "Don't send \"mailbox is locked\"");
    m_settings.bind(noLocked, &G::NoLocked);
    hint(noLocked, "If mailbox is locked out, don't send\r\nmessage \"mailbox is "
                   "locked\",\r\njust break connection");
    v->addWidget(noLocked);
    m_xSize = named(new QCheckBox, "CBXSize", "Create \"X-Size-\" headers");
    m_settings.bind(m_xSize, &G::XSizeHeaders);
    m_xSizeFull = named(new QCheckBox, "CBXSizeFull",
                        "\"X-Size-Full\" (full size of original message, retreived from server)");
    m_settings.bind(m_xSizeFull, &G::XSizeFull);
    m_xSizeMessage = named(new QCheckBox, "CBXSizeMessage",
                           "\"X-Size-Message\" (size of message without headers)");
    m_settings.bind(m_xSizeMessage, &G::XSizeMessage);
    v->addWidget(m_xSize);
    auto *sizes = new QVBoxLayout;
    sizes->setContentsMargins(20, 0, 0, 0);
    sizes->addWidget(m_xSizeFull);
    sizes->addWidget(m_xSizeMessage);
    v->addLayout(sizes);
    connect(m_xSize, &QCheckBox::toggled, this, &ServerConfigPage::applyEnabling);
    // Always so here; shown for what they say.
    for (const auto &[name, text] : {std::pair{"CBLocal", "Local connections only"},
                                     std::pair{"CBSaveXPOP", "Save \"X-Quorvel\" headers"},
                                     std::pair{"CBSaveXRBL", "Save \"X-RBL-\" headers"}}) {
        auto *b = named(new QCheckBox, name, text);
        b->setChecked(true);
        b->setEnabled(false);
        // If anything unticks the box, it is ticked again at once. The second signal finds it
        // already ticked, so the chain ends there.
        connect(b, &QCheckBox::toggled, b, [b] { b->setChecked(true); });
        v->addWidget(b);
    }
    auto *access = named(new QGroupBox, "GBAccessList", " Access lists ");
    // Disabling the group disables the two groups inside it as well. They have no contents, hence
    // the minimum height below.
    access->setEnabled(false);
    auto *ah = new QHBoxLayout(access);
    ah->addWidget(named(new QGroupBox, "RGAccessListPriority", " Priority "));
    ah->addWidget(named(new QGroupBox, "RGAccessDefault", " Default "));
    access->setMinimumHeight(50);
    v->addWidget(access);
    v->addStretch();
    // No toggled signal has come yet, so the two size boxes get their first state here.
    applyEnabling();
}

void ServerConfigPage::fill(const GlobalSettings &s)
{
    // Filling is no change of the port.
    m_filling = true;
    // The base class sets the bound controls, and the port's valueChanged arrives during this
    // call.
    ConfigPage::fill(s);
    m_filling = false;
}

void ServerConfigPage::opened()
{
    m_portChanged = false;
    // A spin box emits nothing when it is given the value it already has, so the note cannot rely
    // on the signal alone.
    m_portNote->setVisible(m_localPort->value() < 1024);
    applyEnabling();
}

void ServerConfigPage::applyEnabling()
{
    // Just the enabling follows the main box; the ticks of the two boxes are kept.
    m_xSizeFull->setEnabled(m_xSize->isChecked());
    m_xSizeMessage->setEnabled(m_xSize->isChecked());
}
