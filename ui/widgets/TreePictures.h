// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five pictures of the account tree: 0 empty box, 1 box with messages,
// 2 and 3 the same when selected, 4 account. A skin file replaces them.
#include <QIcon>
#include <QList>
#include <QString>

namespace TreePictures {
const QList<QIcon> &pictures();
// "Glyphs/Folders.bmp" of the home directory, used only when it is exactly
// 80 x 16 pixels; false (built-in pictures stay) otherwise.
bool loadSkin(const QString &glyphsDir);
// The two page tabs' pictures ("Mail", then the docked log) from
// "Glyphs/DockTabs.bmp" at exactly 40 x 20 pixels; empty without one.
// Loaded by loadSkin.
const QList<QIcon> &dockTabs();
// Cuts an image into count equal pictures from left to right; empty when
// the image is not exactly width x height.
QList<QIcon> cutStrip(const QString &file, int width, int height, int count);
} // namespace TreePictures
