// SPDX-License-Identifier: GPL-3.0-or-later
#include "TreePictures.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace TreePictures {

namespace {

// Supplies the tree and tab icons from lists kept in function statics. The tree list is drawn by
// code on first use, which needs a running GUI application because it paints pixmaps; loadSkin can
// then replace it with pictures cut from a bitmap strip. Callers get references to these lists, so
// they see a new skin at their next read but must have their views repainted themselves.
QIcon folder(bool full, bool selected)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor body = selected ? QColor(200, 160, 60) : QColor(235, 195, 90);
    p.setPen(QColor(120, 90, 30));
    p.setBrush(body);
    p.drawRect(1, 4, 13, 10);
    p.drawRect(1, 2, 5, 2);
    if (full) {
        // A letter in the box.
        p.setPen(QColor(60, 60, 60));
        p.setBrush(Qt::white);
        p.drawRect(4, 7, 8, 5);
        // The two lines run from the upper corners and meet at (8, 10), forming the envelope's
        // flap.
        p.drawLine(4, 7, 8, 10);
        p.drawLine(12, 7, 8, 10);
    }
    return QIcon(pixmap);
}

QIcon account()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(40, 60, 110));
    p.setBrush(QColor(90, 130, 210));
    p.drawEllipse(QRectF(5, 1, 6, 6));
    p.drawRoundedRect(QRectF(2, 8, 12, 7), 3, 3);
    return QIcon(pixmap);
}

QList<QIcon> &current()
{
    // The order is the picture number callers index by, and a skin strip must follow it from left
    // to right.
    static QList<QIcon> icons{folder(false, false), folder(true, false), folder(false, true),
                              folder(true, true), account()};
    return icons;
}

} // namespace

const QList<QIcon> &pictures()
{
    return current();
}

QList<QIcon> &currentDockTabs()
{
    static QList<QIcon> icons;
    return icons;
}

const QList<QIcon> &dockTabs()
{
    return currentDockTabs();
}

QList<QIcon> cutStrip(const QString &file, int width, int height, int count)
{
    const QImage image(file);
    if (image.isNull() || image.width() != width || image.height() != height)
        return {};
    QList<QIcon> icons;
    // 80 pixels and 5 pictures give 16 each. The count must not be zero, and a remainder would be
    // cut off at the right.
    const int w = width / count;
    for (int i = 0; i < count; ++i)
        icons.append(QIcon(QPixmap::fromImage(image.copy(i * w, 0, w, height))));
    return icons;
}

bool loadSkin(const QString &glyphsDir)
{
    // Assigned even when nothing was loaded, so a skin without tab pictures clears those of the
    // skin before. The return value speaks only for the tree pictures.
    currentDockTabs() =
        cutStrip(QDir(glyphsDir).filePath(QStringLiteral("DockTabs.bmp")), 40, 20, 2);
    const QList<QIcon> icons =
        cutStrip(QDir(glyphsDir).filePath(QStringLiteral("Folders.bmp")), 80, 16, 5);
    if (icons.isEmpty())
        return false;
    current() = icons;
    return true;
}

} // namespace TreePictures
