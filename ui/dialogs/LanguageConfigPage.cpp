// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigPage.h"

#include "DialogParts.h"
#include "LinkLabel.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "Translation.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shows the built-in English texts and the language files handed to the page as a list, with the
// details of the selected one below. setLanguages() only stores the choices; opened() fills the
// list widget from them, so it has to run afterwards for rows and m_languages to agree. Row 0 is
// the built-in language and row i + 1 is m_languages[i], an offset that opened(), chosenFile() and
// showInfo() share.
constexpr const char *kArea = "FormConfig";
// Shown as the maker of the built-in English texts.
constexpr const char *kMakerName = "Quorvel developers";

} // namespace

LanguageConfigPage::LanguageConfigPage(ConfigTexts &texts) : ConfigPage(texts)
{
    auto *v = new QVBoxLayout(this);
    m_list = named(new QListWidget, "LBLang");
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { showInfo(); });
    v->addWidget(m_list, 1);
    auto *info = new QGridLayout;
    // The value label is handed back because its text changes with the selection: showInfo() fills
    // it later, while the caption is set here once.
    const auto row = [&](int r, const char *captionName, const char *caption, const char *name) {
        info->addWidget(named(PlainLabel(this, captionName), captionName, caption), r, 0);
        QLabel *value = named(PlainLabel(this, name), name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(value, r, 1);
        return value;
    };
    m_name = row(0, "LLangCName", "Language:", "LLangName");
    m_author = row(1, "LLangCAuthor", "Author:", "LLangAuthor");
    m_date = row(2, "LLangCDate", "Creation date:", "LLangDate");
    m_version = row(3, "LLangCVersion", "Quorvel version:", "LLangVersion");
    info->addWidget(named(PlainLabel(this, "LLangCMisc"), "LLangCMisc", "Miscellaneous info:"), 4,
                    0, Qt::AlignTop);
    m_misc = named(new QPlainTextEdit, "LLangMisc");
    m_misc->setReadOnly(true);
    m_misc->setMaximumHeight(90);
    info->addWidget(m_misc, 4, 1);
    info->setColumnStretch(1, 1);
    v->addLayout(info);
    auto *link = named(new LinkLabel(this), "LLangUrl", "Official language packs\r\non the web");
    connect(link, &LinkLabel::activated, this, [] {
        // Spaces are taken out of the version because it becomes part of the query: "1.2 b" would
        // be sent as "1.2b".
        openUrl(QUrl(QLatin1String(kWebSiteAddress) +
                     QStringLiteral("Languages.php?From=Config;Ver=") +
                     QString::fromLatin1(kProgramVersion).remove(QLatin1Char(' '))));
    });
    v->addWidget(link);
}

void LanguageConfigPage::setLanguages(const QList<LanguageChoice> &languages,
                                      const QString &currentFileName)
{
    m_languages.clear();
    for (const LanguageChoice &l : languages) {
        // An entry without a file name is dropped, since chosenFile() returns an empty name for
        // the built-in language and the two could not be told apart.
        if (!l.fileName.isEmpty())
            m_languages.append(l);
    }
    m_current = currentFileName;
}

// An empty string stands for the built-in language, while nullopt means that no row is selected
// (currentRow() is -1). Row 2 gives m_languages[1].
std::optional<QString> LanguageConfigPage::chosenFile() const
{
    const int row = m_list->currentRow();
    if (row == 0)
        return QString();
    if (row > 0 && row <= m_languages.size())
        return m_languages[row - 1].fileName;
    return std::nullopt;
}

// Compares rows, not file names. If the configured file was not in the list, opened() selected row
// 0, and this stays true until the user picks another row.
bool LanguageConfigPage::chosenAtOpening() const
{
    return m_list->currentRow() == m_opening;
}

void LanguageConfigPage::opened()
{
    m_list->clear();
    m_list->addItem(Tr(kArea, "Internal (English)"));
    int current = 0;
    for (int i = 0; i < m_languages.size(); ++i) {
        m_list->addItem(m_languages[i].lang.isEmpty() ? m_languages[i].fileName
                                                      : m_languages[i].lang);
        // File names are compared without regard to case. The loop does not stop at a match, so
        // the last matching entry wins; without one, row 0 stays current.
        if (!m_current.isEmpty() &&
            m_languages[i].fileName.compare(m_current, Qt::CaseInsensitive) == 0)
            current = i + 1;
    }
    m_list->setCurrentRow(current);
    m_opening = current;
    // currentRowChanged comes only when the row really changes; the direct call fills the details
    // in either case.
    showInfo();
}

void LanguageConfigPage::showInfo()
{
    const int row = m_list->currentRow();
    // With no row selected these stay empty, and the setText() calls below clear what was shown
    // before.
    QString name, author, date, version, misc;
    if (row == 0) {
        name = Tr(kArea, "Internal (English)");
        author = QLatin1String(kMakerName);
        date = Tr(kArea, "then building");
        version = QLatin1String(kProgramVersion);
        misc = Tr(kArea, "This is internal language");
    } else if (row > 0 && row <= m_languages.size()) {
        const LanguageChoice &l = m_languages[row - 1];
        const auto orUnknown = [](const QString &s) {
            return s.isEmpty() ? Tr(kArea, "unknown") : s;
        };
        name = orUnknown(l.lang);
        author = orUnknown(l.author);
        date = orUnknown(l.date);
        version = orUnknown(l.version);
        misc = l.misc.isEmpty() ? Tr(kArea, "none") : l.misc;
    }
    m_name->setText(name);
    m_author->setText(author);
    m_date->setText(date);
    m_version->setText(version);
    // misc is a local copy, so changing its line ends leaves the stored entry as it was.
    m_misc->setPlainText(misc.replace(QLatin1String("\r\n"), QLatin1String("\n")));
}
