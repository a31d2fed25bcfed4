// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "Charset.h"
#include "DateTimeFormat.h"
#include "DialogParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Builds the options for the program's window, the message list's date formats and the encoding of
// headers, and binds them to GlobalSettings so that the base class fills and stores them. Three
// ticks each govern one field through applyEnabling(), which runs on each change and again from
// opened(). The sample works apart from the settings: the button calls the function given to
// setShowSample(), and sampleText() reads the fields as typed, so formats can be tried before they
// are stored.
GeneralConfigPage::GeneralConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    using G = GlobalSettings;
    auto *v = new QVBoxLayout(this);
    buildWindowOptions(v);
    buildMessageList(v);
    // Given the page as parent at once, because it enters no layout that would otherwise make the
    // page its owner.
    m_debug = named(new QCheckBox(this), "CBDebug", "Debug messages");
    // Shown nowhere, and stored as the file had it.
    m_debug->setVisible(false);
    m_settings.bind(m_debug, &G::DebugMode);
    v->addStretch();

    for (QCheckBox *b : {m_saveLast, m_useToday, m_useWeek})
        connect(b, &QCheckBox::toggled, this, &GeneralConfigPage::applyEnabling);
    // The builders have made the controls by now, and toggled is sent only on a change, so the
    // starting state is set directly.
    applyEnabling();
}

// The window's own behaviour and what is kept of received mail.
void GeneralConfigPage::buildWindowOptions(QVBoxLayout *v)
{
    using G = GlobalSettings;
    auto *confClose = named(new QCheckBox, "CBConfClose", "Confirmation on close program");
    auto *hide = named(new QCheckBox, "CBHide", "Hide on statup");
    m_saveLast = named(new QCheckBox, "CBSaveLast", "Save last");
    m_saveLastNum = named(new QSpinBox, "ESaveLast");
    auto *lSaveLast = named(PlainLabel(this, "LSaveLast"), "LSaveLast", "received messages");
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveLast);
    saveRow->addWidget(m_saveLastNum);
    saveRow->addWidget(lSaveLast);
    saveRow->addStretch();
    auto *top = named(new QCheckBox, "CBTop", "Monitor always on top");
    auto *folderIcons = named(new QCheckBox, "CBShowFolderIcons", "Show folders icons");
    auto *notify =
        named(new QCheckBox, "CBDesktopNotifications", "Desktop notification of new mail");
    m_settings.bind(notify, &G::DesktopNotifications);
    m_settings.bind(confClose, &G::ConfClose);
    m_settings.bind(hide, &G::HideOnStartup);
    m_settings.bind(m_saveLast, &G::SaveLastEnabled);
    m_settings.bind(m_saveLastNum, &G::SaveLastNum);
    m_settings.bind(top, &G::AlwaysOnTop);
    m_settings.bind(folderIcons, &G::ShowFolderIcons);
    v->addWidget(confClose);
    v->addWidget(hide);
    v->addLayout(saveRow);
    v->addWidget(top);
    v->addWidget(folderIcons);
    v->addWidget(notify);
}

// The formats the message list shows received dates in.
void GeneralConfigPage::buildDateFormats(QVBoxLayout *lv)
{
    using G = GlobalSettings;
    auto *dates = named(new QGroupBox, "GBDateTime", " Received Date/Time diplay ");
    auto *dv = new QVBoxLayout(dates);
    m_dateDef = named(new QLineEdit, "EDateDef");
    auto *editLabel = named(new QLabel, "EditLabel", "&Default messages date/time format:");
    // Plain text stops QLabel from guessing whether a translation is markup.
    editLabel->setTextFormat(Qt::PlainText);
    // The buddy makes the "&" in the label a shortcut that moves the focus to the format field;
    // without one, QLabel would show the "&" as a character.
    editLabel->setBuddy(m_dateDef);
    m_useToday = named(new QCheckBox, "CBUseDateToday",
                       "Display date/time for &today's message using this format:");
    m_dateToday = named(new QLineEdit, "EDateToday");
    m_useWeek = named(new QCheckBox, "CBUseDateWeek",
                      "Display date/time for current &week's message using this format:");
    m_dateWeek = named(new QLineEdit, "EDateWeek");
    m_settings.bind(m_dateDef, &G::DateFormatDefault);
    m_settings.bind(m_useToday, &G::UseDateFormatToday);
    m_settings.bind(m_dateToday, &G::DateFormatToday);
    m_settings.bind(m_useWeek, &G::UseDateFormatWeek);
    m_settings.bind(m_dateWeek, &G::DateFormatWeek);
    auto *sample = named(new QPushButton, "BtnShowSample", "&Show sample");
    // The function is looked up at the click and not here, since setShowSample() can only be
    // called after construction. While none is set, the button does nothing.
    connect(sample, &QPushButton::clicked, this, [this] {
        if (m_showSample)
            m_showSample();
    });
    // The type is spelled out because the list mixes labels, ticks and line edits, from which no
    // common pointer type can be deduced. Its order is the order on the page.
    for (QWidget *w : std::initializer_list<QWidget *>{editLabel, m_dateDef, m_useToday,
                                                       m_dateToday, m_useWeek, m_dateWeek})
        dv->addWidget(w);
    auto *sampleRow = new QHBoxLayout;
    sampleRow->addStretch();
    sampleRow->addWidget(sample);
    dv->addLayout(sampleRow);
    lv->addWidget(dates);
}

void GeneralConfigPage::buildMessageList(QVBoxLayout *v)
{
    using G = GlobalSettings;
    auto *list = named(new QGroupBox, "GBMessageList", " Message List ");
    auto *lv = new QVBoxLayout(list);
    // Called before the encoding group is added to the same layout, which puts the dates above it.
    buildDateFormats(lv);
    auto *encoding = named(new QGroupBox, "RGEncoding", " &Encoding for non-MIME headers ");
    auto *eh = new QHBoxLayout(encoding);
    // These two texts go to the button itself and not to named(), so retranslate() does not
    // replace them.
    auto *koi = named(new QRadioButton(QStringLiteral("KOI8-R")), "RGEncodingKOI8R");
    auto *win = named(new QRadioButton(QStringLiteral("Win-1252")), "RGEncodingWin1252");
    m_settings.bind({koi, win}, &G::TableEncoding);
    eh->addWidget(koi);
    eh->addWidget(win);
    eh->addStretch();
    lv->addWidget(encoding);
    auto *moveFocus =
        named(new QCheckBox, "CBMoveFocus", "Move focus in grid to last received message");
    m_settings.bind(moveFocus, &G::MoveFocus);
    lv->addWidget(moveFocus);
    v->addWidget(list);
}

void GeneralConfigPage::applyEnabling()
{
    // A greyed field keeps its value, so ticking the box again brings back the number or format
    // that was there.
    m_saveLastNum->setEnabled(m_saveLast->isChecked());
    m_dateToday->setEnabled(m_useToday->isChecked());
    m_dateWeek->setEnabled(m_useWeek->isChecked());
}

// Writes each day twice on one line, first in the locale's short format and then in the user's
// format, so the two can be compared. The clock is not read here; the result follows from the time
// passed in, the fields and the locale.
QString GeneralConfigPage::sampleText(const QDateTime &now) const
{
    ReceivedFormats formats;
    // The formats are converted from the fields' text to bytes before the call, and the formatted
    // result is converted back below.
    formats.dateFormatDefault = Charset::toWin1251(m_dateDef->text());
    formats.dateFormatToday = Charset::toWin1251(m_dateToday->text());
    formats.dateFormatWeek = Charset::toWin1251(m_dateWeek->text());
    // Both optional formats are handed over even when unticked, together with the ticks that say
    // whether they are in use.
    formats.useDateFormatToday = m_useToday->isChecked();
    formats.useDateFormatWeek = m_useWeek->isChecked();
    QString text;
    const QLocale locale;
    // Counting back from day 0, a start on 15 March gives lines for 15 March down to 6 March.
    for (int day = 0; day < 10; ++day) {
        const QDateTime t = now.addDays(-day);
        // The reference date stays that of the start on each line; passing the date of t would
        // make each line its own "today".
        text += locale.toString(t, QLocale::ShortFormat) + QStringLiteral(" - ") +
                Charset::fromWin1251(FormatReceived(t, formats, now.date())) + QLatin1Char('\n');
    }
    return text;
}
