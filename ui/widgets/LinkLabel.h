// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An address shown as a link: plain text, underlined, a pointing hand; a click
// or Enter/Space while it has the focus activates it.
#include <QLabel>

class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
