// SPDX-License-Identifier: GPL-3.0-or-later
#include "LanguageBinding.h"

#include "LanguageFile.h"
#include "PlainText.h"
#include "Runtime.h"
#include "TFormMain.h"
#include "TLangChanger.h"
#include "Translation.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>

namespace {

// Help, Language: its own texts follow a switch like the window's.
class LanguageMenu : public QMenu
{
public:
    LanguageMenu(TLangChanger &changer, QWidget *parent) : QMenu(parent), m_changer(changer)
    {
        setObjectName(QStringLiteral("MainMenuLanguage"));
        // A QActionGroup is exclusive unless told otherwise: ticking one item unticks the one
        // before. tickInUse relies on this, so the internal item and the file items must share the
        // group.
        auto *group = new QActionGroup(this);
        m_internal = addAction(QString());
        m_internal->setObjectName(QStringLiteral("MainMenuLangNone"));
        m_internal->setCheckable(true);
        group->addAction(m_internal);
        connect(m_internal, &QAction::triggered, this, [this] {
            m_changer.switchLanguage(QString());
            // English comes with the next start: the file in use stays ticked.
            tickInUse();
        });
        const QList<LanguageInfo> &files = LanguageState::instance().files();
        if (!files.isEmpty())
            addSeparator();
        for (int i = 0; i < files.size(); ++i) {
            QAction *item = addAction(MenuText(files[i].lang));
            item->setObjectName(QStringLiteral("MainMenuLanguageFile%1").arg(i));
            item->setCheckable(true);
            // The item carries its file name as data, so neither the switch nor the tick depends
            // on the text shown in the menu.
            item->setData(files[i].fileName);
            group->addAction(item);
            m_files.append(item);
            connect(item, &QAction::triggered, this, [this, item] {
                // Qt has already ticked the clicked item by now. tickInUse then sets the tick by
                // the file really in use, which matters when the switch did not take effect.
                m_changer.switchLanguage(item->data().toString());
                tickInUse();
            });
        }
        // With no language files there is nothing to choose between, so the whole submenu is
        // hidden.
        menuAction()->setVisible(!files.isEmpty());
        retranslate();
        tickInUse();
    }

    // Ticks the internal item first and then the file whose name matches, ignoring case: with
    // "german.lng" in use, an item for "German.lng" takes the tick over. If no item matches, the
    // internal one keeps it. setChecked does not emit triggered, so no switch is started from
    // here.
    void tickInUse()
    {
        const QString inUse = LanguageState::instance().fileName();
        m_internal->setChecked(true);
        for (QAction *item : std::as_const(m_files)) {
            if (!inUse.isEmpty() &&
                item->data().toString().compare(inUse, Qt::CaseInsensitive) == 0)
                item->setChecked(true);
        }
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            retranslate();
        QMenu::changeEvent(event);
    }

private:
    void retranslate()
    {
        setTitle(Tr("FormMain", "Language"));
        m_internal->setText(Tr("FormMain", "Internal (English)"));
    }

    TLangChanger &m_changer;
    QAction *m_internal = nullptr;
    QList<QAction *> m_files;
};

} // namespace

TLangChanger *WindowTranslator(TFormMain &window)
{
    return window.findChild<TLangChanger *>(QString(), Qt::FindDirectChildrenOnly);
}

// May be called again for the same window: the translator is found as its child and the submenu by
// its object name, so neither is made twice.
void BindLanguage(Runtime &runtime, TFormMain &window)
{
    TLangChanger *changer = WindowTranslator(window);
    if (!changer)
        changer = new TLangChanger(runtime.paths(), &window);
    QMenu *help = window.menu(MainMenu::Help);
    if (help && !help->findChild<QMenu *>(QStringLiteral("MainMenuLanguage"))) {
        auto *menu = new LanguageMenu(*changer, help);
        help->addSeparator();
        help->addMenu(menu);
        // Moves the tick also when the language is switched by something other than this menu.
        QObject::connect(changer, &TLangChanger::languageSwitched, menu,
                         [menu] { menu->tickInUse(); });
    }
    // The window may have been made before the runtime took the stored
    // language into use: its code-built texts too.
    if (!LanguageState::instance().LangFile().isEmpty())
        changer->retranslateAll();
}
