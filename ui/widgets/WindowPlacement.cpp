// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowPlacement.h"

#include "IniFile.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {

// Saves, restores and fits window rectangles, and corrects a window's position once its frame is
// known. Restoring parses the stored numbers, fits them to a screen and moves the window; a
// FrameSettler owned by the window then polls until the frame appears and moves it again if
// needed. The fitting functions work on plain rectangles and touch no window. QRect's right and
// bottom are the last pixels inside, hence the additions and subtractions of 1.
int overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    return both.isValid() ? both.width() * both.height() : 0;
}

// One coordinate of a span of length size put inside [low, low + room).
int fitSpan(int start, int size, int low, int room)
{
    // Also keeps the bounds of the clamp below in order, as it requires the lower one not to
    // exceed the upper.
    if (size >= room)
        return low;
    // A span of 300 starting at 1900 in a room of 1920 from 0 is moved back to 1620.
    return std::clamp(start, low, low + room - size);
}

// Watches a window from its showing until its frame is known (or a while has
// passed without one: no window manager), then puts the frame in place.
class FrameSettler : public QObject
{
public:
    // The window is the parent and deletes this object with itself, so the reference stays valid.
    // If the window is already visible no Show event may come, so the wait starts at once.
    FrameSettler(QWidget &window, std::function<QRect()> frame)
        : QObject(&window), m_window(window), m_frame(std::move(frame))
    {
        setObjectName(QStringLiteral("FrameSettler"));
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, &FrameSettler::check);
        window.installEventFilter(this);
        if (window.isVisible())
            started();
    }
    void replace(std::function<QRect()> frame)
    {
        m_frame = std::move(frame);
        if (m_window.isVisible())
            started();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An empty m_frame means nothing is pending, so later showings leave the window alone.
        // Returning false lets the event go on to the window.
        if (watched == &m_window && event->type() == QEvent::Show && m_frame)
            started();
        return false;
    }

private:
    void started()
    {
        m_since.start();
        m_poll.start();
    }
    void check()
    {
        // How long a window manager may take to map a window on a busy machine.
        constexpr int kWaitMs = 3000;
        // Equal rectangles mean that no frame has been added yet. After the wait is over the
        // settler gives up without moving anything.
        if (m_window.frameGeometry() == m_window.geometry()) {
            if (m_since.elapsed() > kWaitMs)
                finish();
            return;
        }
        // The place is asked for only now, so the function can take the real frame size into
        // account. It must be called before finish(), which clears it.
        const QPoint corner = m_frame().topLeft();
        finish();
        if (m_window.frameGeometry().topLeft() != corner)
            m_window.move(corner);
    }
    // Done until asked again: a window shown later is where the user left it.
    void finish()
    {
        m_poll.stop();
        m_frame = nullptr;
    }

    QWidget &m_window;
    std::function<QRect()> m_frame;
    QTimer m_poll;
    QElapsedTimer m_since;
};

} // namespace

void SettleFrame(QWidget &window, std::function<QRect()> frame)
{
    // A window has one settler, found by its object name; a second would fight the first over the
    // position.
    if (auto *s = window.findChild<FrameSettler *>(QStringLiteral("FrameSettler"),
                                                   Qt::FindDirectChildrenOnly))
        s->replace(std::move(frame));
    else
        new FrameSettler(window, std::move(frame));
}

void MoveFrame(QWidget &window, const QRect &frame)
{
    window.move(frame.topLeft());
    // The rectangle is captured by value because the function may run long after this call has
    // returned.
    SettleFrame(window, [frame] { return frame; });
}

QRect FitOnScreens(const QRect &frame, const QList<QRect> &available)
{
    if (available.isEmpty())
        return frame;
    QRect screen = available.first();
    int best = 0;
    for (const QRect &a : available) {
        // Only a larger overlap wins, so on a tie the earlier screen is kept. A frame 400 wide at
        // 1800 covers 120 pixels of a screen ending at 1919 and 280 of the next, so it goes to the
        // second and its left edge becomes 1920.
        if (const int o = overlap(frame, a); o > best) {
            best = o;
            screen = a;
        }
    }
    const QSize size = frame.size().boundedTo(screen.size());
    return QRect(QPoint(fitSpan(frame.left(), size.width(), screen.left(), screen.width()),
                        fitSpan(frame.top(), size.height(), screen.top(), screen.height())),
                 size);
}

std::pair<QRect, QRect> SideBySide(const QRect &first, const QSize &second, const QRect &available,
                                   bool mayMoveFirst)
{
    const QRect one = FitOnScreens(first, {available});
    const QSize two = second.boundedTo(available.size());
    const int top = fitSpan(one.top(), two.height(), available.top(), available.height());
    // With a screen from 0 to 1919, a first window from 0 to 999 and a second 900 wide, 999 + 900
    // is 1899, so the second fits and starts at 1000.
    if (one.right() + two.width() <= available.right())
        return {one, QRect(QPoint(one.right() + 1, top), two)};
    if (one.left() - two.width() >= available.left())
        return {one, QRect(QPoint(one.left() - two.width(), top), two)};
    const int both = one.width() + two.width();
    if (mayMoveFirst && both <= available.width()) {
        // Widths of 1000 and 800 on 1920 leave 120, so the pair starts at 60 and the second window
        // at 1060.
        const int left = available.left() + (available.width() - both) / 2;
        const QRect moved(QPoint(left, one.top()), one.size());
        return {moved, QRect(QPoint(moved.right() + 1, top), two)};
    }
    // Too wide for the screen: the second at the right edge, over the first.
    return {one, QRect(QPoint(available.right() + 1 - two.width(), top), two)};
}

std::optional<QRect> StoredPlacement(const IniFile &ini, QByteArrayView section,
                                     const QSize &minimum)
{
    const QList<QByteArray> pos = ini.readString(section, "NormPos").split(',');
    if (pos.size() != 4)
        return std::nullopt;
    bool ok[4];
    // The stored right and bottom lie one past the last pixel: "10,20,110,220" is 100 wide and 200
    // high.
    const QRect r(QPoint(pos[0].trimmed().toInt(&ok[0]), pos[1].trimmed().toInt(&ok[1])),
                  QPoint(pos[2].trimmed().toInt(&ok[2]) - 1, pos[3].trimmed().toInt(&ok[3]) - 1));
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || r.width() < minimum.width() ||
        r.height() < minimum.height())
        return std::nullopt;
    return r;
}

QList<QRect> AvailableAreas()
{
    QList<QRect> areas;
    for (const QScreen *s : QGuiApplication::screens())
        areas.append(s->availableGeometry());
    return areas;
}

void PlaceFrame(QWidget &window, const QRect &frame)
{
    // The margins are what the frame adds at this moment; while the window has no frame yet they
    // are zero, and it gets the full size.
    const QSize margins = window.frameGeometry().size() - window.geometry().size();
    window.move(frame.topLeft());
    window.resize(frame.size() - margins);
}

bool RestorePlacement(QWidget &window, const IniFile &ini, QByteArrayView section)
{
    // A window smaller than this was never placed by hand.
    const QSize minimum = window.minimumSize().expandedTo(QSize(100, 100));
    if (const std::optional<QRect> r = StoredPlacement(ini, section, minimum)) {
        const QRect fitted = FitOnScreens(*r, AvailableAreas());
        MoveFrame(window, fitted);
        // The stored size is the window's own, so no margins are taken off here as PlaceFrame
        // does.
        window.resize(fitted.size());
        return true;
    }
    if (QScreen *s = window.screen() ? window.screen() : QGuiApplication::primaryScreen())
        window.move(s->availableGeometry().center() - window.rect().center());
    return false;
}

void SavePlacement(const QWidget &window, IniFile &ini, QByteArrayView section)
{
    // The frame's corner and the window's own size; a maximised window keeps
    // the place it had before.
    const QPoint frameOffset = window.frameGeometry().topLeft() - window.geometry().topLeft();
    const QRect normal = window.normalGeometry().isValid() && window.isMaximized()
                             ? window.normalGeometry()
                             : window.geometry();
    // With the contents at (8, 30) and the frame at (0, 0) the offset is (-8, -30), so the frame's
    // corner is stored together with the window's own size.
    const QRect r(normal.topLeft() + frameOffset, normal.size());
    ini.writeString(section, "NormPos",
                    QByteArray::number(r.left()) + ',' + QByteArray::number(r.top()) + ',' +
                        QByteArray::number(r.right() + 1) + ',' +
                        QByteArray::number(r.bottom() + 1));
}
