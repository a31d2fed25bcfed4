// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include <QCheckBox>
#include <QVBoxLayout>

LearningConfigPage::LearningConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    auto *v = new QVBoxLayout(this);
    auto *enabled = named(new QCheckBox, "CBLearningEnabled", "Learning filter");
    m_settings.bind(enabled, &GlobalSettings::LearningEnabled);
    v->addWidget(enabled);
    v->addStretch();
}
