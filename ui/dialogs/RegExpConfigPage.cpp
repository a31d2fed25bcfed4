// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "DialogParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

// Builds a page of five check boxes, each bound to one boolean of GlobalSettings through
// m_settings, with no other state of its own.
RegExpConfigPage::RegExpConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    auto *v = new QVBoxLayout(this);
    v->addWidget(named(PlainLabel(this, "LRegexpNote"), "LRegexpNote",
                       "This is global RegExp library settings"));
    auto *group = named(new QGroupBox, "LModifiers", " Modifiers ");
    auto *g = new QVBoxLayout(group);
    // Makes one check box with its tip and binds it to the given field. It captures the group's
    // layout by reference, so the boxes appear in the order of the calls below.
    const auto box = [&](const char *name, const char *text, const char *tip,
                         SettingsTable::BoolField field) {
        auto *b = named(new QCheckBox, name, text);
        hint(b, tip);
        g->addWidget(b);
        m_settings.bind(b, field);
    };
    box("CBMdfI", "i (caseinsensitive)",
        "Letters match in either case, by the rules of the system's locale",
        &GlobalSettings::RegExpI);
    box("CBMdfR", "r (Russian.syntax extensions)",
        "The ranges of Russian letters also take the letter yo", &GlobalSettings::RegExpR);
    box("CBMdfS", "s ('.' works as any char)", "\".\" also matches line separators",
        &GlobalSettings::RegExpS);
    box("CBMdfG", "g (non-greedy style)",
        "Ticked: repetitions take as much as they can (greedy);\r\n"
        "unticked: as little as they can",
        &GlobalSettings::RegExpG);
    box("CBMdfM", "m (Treat string as multiple lines)",
        "\"^\" and \"$\" match at the start and end of every line", &GlobalSettings::RegExpM);
    v->addWidget(group);
    // Takes up the spare height, so that the group stays at the top of a tall page.
    v->addStretch();
}
