// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The statistics window: the eight counters and the moment of their last
// reset, with Refresh, Reset and Copy. It shows a snapshot taken when it is
// shown or refreshed.
#include <QDialog>
#include <QList>

struct StatisticsCounters;
class QLabel;
class QPushButton;

class TFormStat : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRows = 10;

    explicit TFormStat(StatisticsCounters &counters, QWidget *parent = nullptr);

    void retranslate();
    void refresh();
    // All counters to 0, the last reset to now; the settings file is written
    // with the other settings, not here.
    void reset();
    // The labels and values as shown to the clipboard.
    void copy();
    QString copyText() const;

    QLabel *caption(int row) const { return m_captions[row]; }
    QLabel *value(int row) const { return m_values[row]; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    StatisticsCounters &m_counters;
    QList<QLabel *> m_captions;
    QList<QLabel *> m_values;
    QPushButton *m_refresh;
    QPushButton *m_reset;
    QPushButton *m_copy;
    QPushButton *m_close;
};
