// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "Classifier.h"
#include "PlainText.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Offers the learning filter's switches and its two score limits, and shows how much the
// classifier has learned. The controls are bound to global settings through m_settings, whereas
// the lower group asks m_source for the classifier each time it needs it and acts on it directly.
// showLearned() picks the text for that group, both when the page is shown and after forget(), and
// showLearnedText() lays it out. validate() checks the one rule that spans two controls.
LearningConfigPage::LearningConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    using G = GlobalSettings;
    auto *v = new QVBoxLayout(this);
    auto *enabled = named(new QCheckBox, "CBLearningEnabled", "Learning filter");
    m_settings.bind(enabled, &G::LearningEnabled);
    v->addWidget(enabled);
    auto *g = new QGridLayout;
    g->addWidget(named(PlainLabel(this, "LLearningUnsure"), "LLearningUnsure", "Unsure from score"),
                 0, 0);
    m_unsure = named(new QSpinBox, "ELearningUnsure");
    m_settings.bind(m_unsure, &G::LearningUnsure);
    g->addWidget(m_unsure, 0, 1);
    g->addWidget(named(PlainLabel(this, "LLearningSpam"), "LLearningSpam", "Spam from score"), 1,
                 0);
    m_spam = named(new QSpinBox, "ELearningSpam");
    m_settings.bind(m_spam, &G::LearningSpam);
    g->addWidget(m_spam, 1, 1);
    // The empty third column takes the spare width, which keeps the spin boxes next to their
    // captions.
    g->setColumnStretch(2, 1);
    v->addLayout(g);
    auto *autoTrain = named(new QCheckBox, "CBLearningAutoTrain",
                            "Train on messages the lists and the RBL judged");
    m_settings.bind(autoTrain, &G::LearningAutoTrain);
    v->addWidget(autoTrain);
    auto *lines = named(new QCheckBox, "CBLearningSpamHeaders",
                        "Add \"X-Spam-Flag\" and \"X-Spam-Status\" for mail clients");
    m_settings.bind(lines, &G::LearningSpamHeaders);
    v->addWidget(lines);

    auto *learned = named(new QGroupBox, "GBLearned", "What has been learned");
    auto *lv = new QVBoxLayout(learned);
    // Lines of its own: a wrapped label would keep the height of its first text.
    m_learned = PlainLabel(learned, "LLearned");
    lv->addWidget(m_learned);
    m_forget = named(new QPushButton, "BLearningForget", "Forget what was learned...");
    connect(m_forget, &QPushButton::clicked, this, &LearningConfigPage::forget);
    auto *note = named(PlainLabel(learned, "LLearningForgetNote"), "LLearningForgetNote",
                       "Forgetting acts at once, after its question: Cancel does not bring "
                       "back what was forgotten.");
    note->setWordWrap(true);
    lv->addWidget(m_forget, 0, Qt::AlignLeft);
    lv->addWidget(note);
    v->addWidget(learned);
    v->addStretch();
}

// The counts are read anew at each showing, as training may have gone on while the page was
// hidden. Qt marks a widget visible before it sends this event, so the isVisible() test in
// showLearned() passes.
void LearningConfigPage::showEvent(QShowEvent *event)
{
    ConfigPage::showEvent(event);
    showLearned();
}

// An empty result means the page is valid. Equal scores are refused too, as they would leave no
// range for "unsure": 50 and 50 gives the message, 49 and 50 passes.
QString LearningConfigPage::validate() const
{
    if (m_unsure->value() >= m_spam->value())
        return Tr("FormConfig", "The unsure score must be lower than the spam score.");
    return {};
}

void LearningConfigPage::showLearned()
{
    // A hidden page needs no text now, because showEvent() calls this again when it appears.
    if (!isVisible())
        return;
    // An unset m_source and one that returns null are treated alike: the button is disabled and a
    // message takes the place of the counts.
    Classifier *classifier = m_source ? m_source() : nullptr;
    m_forget->setEnabled(classifier != nullptr);
    if (!classifier) {
        showLearnedText(Tr("FormConfig", "The learning filter is not available."));
        return;
    }
    // A state text replaces the counts, but the button stays enabled, so the store can still be
    // reset in that state.
    if (const QString why = classifier->stateText(); !why.isEmpty()) {
        showLearnedText(why);
        return;
    }
    const Classifier::Counts c = classifier->counts();
    const QLocale locale;
    // The size is rounded up to whole KB: 0 bytes shows 0, 1 byte and 1024 bytes show 1, and 1025
    // bytes show 2.
    showLearnedText(FillPlaceholders(
        Tr("FormConfig", "Messages trained as spam: %1\nMessages trained as not spam: %2\n"
                         "Features learned: %3\nStore size: %4 KB"),
        {locale.toString(c.spam), locale.toString(c.ham), locale.toString(c.features),
         locale.toString((c.storeBytes + 1023) / 1024)}));
}

// The text is set as the page is shown: the group and the page are laid out
// for it at once, so that no picture of the page shows its lines squeezed.
void LearningConfigPage::showLearnedText(const QString &text)
{
    m_learned->setText(text);
    // The group's layout goes first, so that the page's layout then works with the group's new
    // size.
    m_learned->parentWidget()->layout()->activate();
    layout()->activate();
}

void LearningConfigPage::forget()
{
    // This pointer is used again after the question has been answered, so the classifier has to
    // stay alive while the question is open.
    Classifier *classifier = m_source ? m_source() : nullptr;
    if (!classifier)
        return;
    PromptRequest r;
    r.caption = Tr("FormConfig", "Question");
    r.text = Tr("FormConfig", "Forget everything the learning filter has learned? This "
                              "happens at once and cannot be undone.");
    r.icon = PromptIcon::Question;
    r.buttons = PromptButtons::YesNo;
    r.preselected = PromptAnswer::No;
    r.safeDefault = PromptAnswer::No;
    // Anything but an explicit Yes, such as a closed question, leaves the classifier untouched.
    if (UserPrompt::question(r) != PromptAnswer::Yes)
        return;
    if (!classifier->reset())
        UserPrompt::error(Tr("FormConfig", "Error"), classifier->lastError());
    // Runs after a failed reset as well, so the page shows what the classifier reports now and not
    // what was hoped for.
    showLearned();
}
