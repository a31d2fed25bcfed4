// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigTexts.h"

#include "Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>

// Keeps the English texts of the controls in one list, with hints marked apart, and puts
// translations on the controls from it. Because retranslate() starts from the English text each
// time, it can run again after another change of language.
void ConfigTexts::hint(QWidget *w, const char *tip)
{
    m_texts.append({w, tip, true});
}

void ConfigTexts::retranslate(const char *area) const
{
    for (const Text &t : m_texts) {
        // QPointer turns null when its control is deleted, so such an entry is skipped.
        if (!t.object)
            continue;
        const QString text = Tr(area, t.text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (t.hint) {
            if (auto *w = qobject_cast<QWidget *>(t.object))
                w->setToolTip(text);
        } else if (auto *b = qobject_cast<QAbstractButton *>(t.object)) {
            b->setText(text);
        } else if (auto *l = qobject_cast<QLabel *>(t.object)) {
            l->setText(text);
        } else if (auto *g = qobject_cast<QGroupBox *>(t.object)) {
            g->setTitle(text);
        } else if (auto *a = qobject_cast<QAction *>(t.object)) {
            a->setText(text);
        }
    }
}
