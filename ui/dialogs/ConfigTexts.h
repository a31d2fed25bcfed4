// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fixed texts of the configuration dialog's controls: each control is
// named once with its English text (and hint), and retranslate() puts the
// texts of the language in use back on all of them.
#include <QList>
#include <QPointer>

class QObject;
class QWidget;

class ConfigTexts
{
public:
    template <class W> W *named(W *w, const char *name, const char *text = nullptr)
    {
        w->setObjectName(QLatin1String(name));
        if (text)
            m_texts.append({w, text, false});
        return w;
    }
    void hint(QWidget *w, const char *tip);
    // Button, label, group box and action texts; hints become tool tips.
    void retranslate(const char *area) const;

private:
    struct Text
    {
        QPointer<QObject> object;
        const char *text;
        bool hint;
    };
    QList<Text> m_texts;
};
