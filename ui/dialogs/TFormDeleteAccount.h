// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Delete Account": asks whether to delete an account and whether its files
// go too. "Leave account files on disk" is chosen at every opening; the
// folder the files would be deleted from is shown, and deleting them is not
// offered while another account uses that folder.
#include <QDialog>

class QLabel;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TFormDeleteAccount : public QDialog
{
    Q_OBJECT
public:
    // sharedWith: the name of another account in the same folder, or empty.
    TFormDeleteAccount(const QString &name, const QString &directory, const QString &sharedWith,
                       QWidget *parent = nullptr);
    void retranslate();

    bool deleteFiles() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString m_directory;
    QString m_sharedWith;
    QLabel *m_text;
    QLabel *m_name;
    QGroupBox *m_files;
    QRadioButton *m_leave;
    QRadioButton *m_delete;
    QLabel *m_where;
    QPushButton *m_yes;
    QPushButton *m_no;
};
