// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the configuration dialog's source files share: the text conversions
// and the list pages' parts (each file names its translation area itself). Only TFormConfig*.cpp
// include this.
#include "Charset.h"
#include "TFormConfig.h"
#include "Translation.h"

#include <QAction>
#include <QMenu>
#include <QString>

namespace ConfigDialog {

inline QString shown(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

inline QString fromBytes(const QByteArray &b)
{
    return Charset::fromWin1251(b);
}

inline QByteArray toBytes(const QString &s)
{
    return Charset::toWin1251(s);
}

inline bool isEMailPage(int page)
{
    return page == TFormConfig::BlackEMailPage || page == TFormConfig::WhiteEMailPage;
}

} // namespace ConfigDialog

// One of the four list pages: its grid, view and context menu.
struct TFormConfig::ListGrid
{
    TVSortGrid *grid = nullptr;
    TVSortGridView *view = nullptr;
    QMenu *menu = nullptr;
    QAction *add = nullptr, *del = nullptr, *edit = nullptr, *import = nullptr;
    // The column that is empty exactly in the empty row: "String" or "IP/Mask".
    int keyColumn = 1;
};

template <class W> W *TFormConfig::named(W *w, const char *name, const char *text)
{
    return m_texts.named(w, name, text);
}
