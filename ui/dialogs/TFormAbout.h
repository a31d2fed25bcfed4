// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "About": the product, its version, and two links: a new mail to the
// feedback address and the product's web page.
#include <QDialog>
#include <QUrl>

class LinkLabel;
class QLabel;
class QPushButton;

// Every blank, "?", "=", "&", '"', "%", LF, CR and TAB becomes "%" and two
// upper-case hexadecimal digits, so that mail programs take the subject whole
// out of a mailto: address; everything else stays.
QString EncodeMailSubject(const QString &subject);

class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);
    void retranslate();

    // "mailto:" with the feedback address and the encoded subject; fixed when
    // the window is made.
    QString feedbackLinkText() const { return m_feedbackText; }
    QUrl feedbackLink() const;
    QUrl webLink() const;
    // Starts a new message in the user's mail program; needs no showing.
    void sendComments();
    void openWebPage();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_feedbackText;
    QLabel *m_product;
    QLabel *m_version;
    QLabel *m_line1;
    QLabel *m_line2;
    QLabel *m_licence;
    QLabel *m_sendTo;
    LinkLabel *m_mail;
    QLabel *m_goTo;
    LinkLabel *m_web;
    QPushButton *m_close;
};
