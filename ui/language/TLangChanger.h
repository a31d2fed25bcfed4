// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The translator of the windows: applies a language file's [Translations]
// entries to the controls of open windows (a whitelist of what a text may
// change: captions, hints, the names of existing choices, sizes and fonts
// within limits; never what a control does), switches the language, and lets
// windows made later translate themselves when they first show.
//
// The messages code builds go through Tr (core/Translation.h), which reads
// the table LanguageState installed; both run from the same switch.
#include "LanguageChoice.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
struct AppPaths;

class TLangChanger : public QObject
{
    Q_OBJECT
public:
    // Sizes a language file may set, in pixels; a window smaller or larger
    // than this is not a layout a translation needs.
    static constexpr int kMinWindowSize = 100;
    static constexpr int kMinControlSize = 8;
    static constexpr int kMaxSize = 4000;
    static constexpr int kMinFontSize = 6;
    static constexpr int kMaxFontSize = 48;

    // A switch stores the chosen file in paths' Config.ini.
    explicit TLangChanger(const AppPaths &paths, QObject *parent = nullptr);
    ~TLangChanger() override;

    QString Separator = QStringLiteral("|");

    // Applies every matching [Translations] entry to window, or to every open
    // window when null. Nothing without a language file.
    void TranslateForm(QWidget *window = nullptr);
    // Sets one property of window's control by path ("Caption",
    // "BOk.Caption", "EName.EditLabel.Caption", "Font.Size"); false when the
    // path names nothing that may be changed or the value does not fit.
    bool ChangeProperty(QWidget *window, const QString &path, const QString &value) const;

    // Every open window: its code-built texts again (retranslate), then the
    // language file's entries, which name single controls and so win.
    void retranslateAll();

    // The choices for the configuration dialog: "Internal (English)" first,
    // then every language file found at start.
    QList<LanguageChoice> languageChoices() const;
    // Switches to a file found at start (a bare name), or with an empty name
    // to the built-in English, which takes effect at the next start. False
    // when the name is not one of the files found.
    bool switchLanguage(const QString &fileName);

Q_SIGNALS:
    // After a switch: the file in use (empty: English).
    void languageSwitched(const QString &fileName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void translateWindow(QWidget *window);

    const AppPaths &m_paths;
    int m_serial = 1; // one more with every switch; a new window has none
};
