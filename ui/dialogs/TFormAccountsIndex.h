// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Account's Index": the order of the accounts, changed with "&Up", "&Down"
// and "&Sort" (by name, letter case ignored).
#include <QDialog>

class QListWidget;
class QPushButton;

class TFormAccountsIndex : public QDialog
{
    Q_OBJECT
public:
    // The account names in their current order.
    explicit TFormAccountsIndex(const QStringList &names, QWidget *parent = nullptr);
    void retranslate();

    // The accounts' current indexes in the order of the list.
    QList<int> order() const;
    QListWidget *list() const { return m_list; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void move(int by);
    void sortByName();
    void updateButtons();

    QListWidget *m_list;
    QPushButton *m_up;
    QPushButton *m_down;
    QPushButton *m_sort;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};
