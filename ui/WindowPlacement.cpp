/*
 * Saves a window's normal rectangle as four numbers and restores it, centring the window when the
 * stored value is missing, malformed or smaller than the window's minimum size.
 */
#include "WindowPlacement.h"

#include "IniFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void RestorePlacement(QWidget &window, const IniFile &ini, QByteArrayView section)
{
    const QList<QByteArray> pos = ini.readString(section, "NormPos").split(',');
    if (pos.size() == 4) {
        bool ok[4];
        // The stored right and bottom lie one past the edge, while QRect's corner is inclusive:
        // "100,50,900,550" becomes corners (100,50) and (899,549), so 800 by 500. SavePlacement
        // adds the 1 back.
        const QRect r(
            QPoint(pos[0].trimmed().toInt(&ok[0]), pos[1].trimmed().toInt(&ok[1])),
            QPoint(pos[2].trimmed().toInt(&ok[2]) - 1, pos[3].trimmed().toInt(&ok[3]) - 1));
        if (ok[0] && ok[1] && ok[2] && ok[3] && r.width() >= window.minimumWidth() &&
            r.height() >= window.minimumHeight()) {
            window.setGeometry(r);
            return;
        }
    }
    if (QScreen *s = window.screen() ? window.screen() : QGuiApplication::primaryScreen())
        window.move(s->availableGeometry().center() - window.rect().center());
}

void SavePlacement(const QWidget &window, IniFile &ini, QByteArrayView section)
{
    // For a maximised window normalGeometry is the size it returns to, which is the one worth
    // keeping.
    const QRect r = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    ini.writeString(section, "NormPos",
                    QByteArray::number(r.left()) + ',' + QByteArray::number(r.top()) + ',' +
                        QByteArray::number(r.right() + 1) + ',' +
                        QByteArray::number(r.bottom() + 1));
}
