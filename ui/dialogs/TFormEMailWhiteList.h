// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The e-mail list entry window: a comment, the address to look for and where
// to look (sender or recipients). The caller sets the caption ("E-Mail
// WhiteList entry" or "E-Mail BlackList entry").
#include "EMailList.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFormEMailWhiteList : public QDialog
{
    Q_OBJECT
public:
    explicit TFormEMailWhiteList(QWidget *parent = nullptr);
    void retranslate();

    // Empty fields and "From".
    void prepareForAdding();
    void prepareForEditing(const EMailInfo &entry);
    // What OK accepted: the address without surrounding blanks.
    EMailInfo entry() const { return m_result; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void tryAccept();

    EMailInfo m_result;
    QLabel *m_commentLabel;
    QLineEdit *m_comment;
    QLabel *m_emailLabel;
    QLineEdit *m_email;
    QGroupBox *m_positionGroup;
    QRadioButton *m_from;
    QRadioButton *m_to;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};
