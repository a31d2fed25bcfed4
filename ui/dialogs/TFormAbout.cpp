// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormAbout.h"

#include "LinkLabel.h"
#include "PlainText.h"
#include "ProductSite.h"
#include "ProgramVersion.h"
#include "Translation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Builds the About window with its two links and keeps its captions in the current language. The
// constructor creates the labels, encodes the mail subject once into m_feedbackText and ends with
// retranslate, which a LanguageChange event runs again. The version label is filled apart from the
// captions, in showEvent. A click on a link goes through sendComments or openWebPage to openUrl.
QString versionText()
{
    return QString::fromLatin1(kProgramVersion);
}

// Wrapping matters because the window has a fixed width of 237 pixels: a longer translation takes
// more lines instead of being cut off.
QLabel *plainLabel(const char *name, QWidget *parent)
{
    QLabel *l = PlainLabel(parent, name);
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

QString EncodeMailSubject(const QString &subject)
{
    static const QString kEncoded = QStringLiteral(" ?=&\"%\n\r\t");
    QString out;
    // An encoded character grows from one to three, so three times the length covers a subject in
    // which every character is encoded.
    out.reserve(subject.size() * 3);
    for (const QChar c : subject) {
        // In "%%1" the first percent sign stays and "%1" is replaced by the padded code: "a b"
        // gives "a%20b", a tab "%09" and a line feed "%0A". The input is read once, so a percent
        // sign added here is not encoded again.
        if (kEncoded.contains(c))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

TFormAbout::TFormAbout(QWidget *parent)
    : QDialog(parent), m_product(plainLabel("LProductName", this)),
      m_version(plainLabel("LVersion", this)), m_line1(plainLabel("LAboutLine1", this)),
      m_line2(plainLabel("LAboutLine2", this)), m_licence(plainLabel("LLicence", this)),
      m_sendTo(plainLabel("LSendCommentsTo", this)),
      m_mail(new LinkLabel(this)), m_goTo(plainLabel("LGoToWebPage", this)),
      m_web(new LinkLabel(this)), m_close(new QPushButton(this))
{
    setObjectName(QStringLiteral("FormAbout"));
    setFixedSize(237, 335);
    setModal(true);
    m_feedbackText =
        QStringLiteral("mailto:") + QString::fromLatin1(kFeedbackAddress) +
        QStringLiteral("?subject=") +
        EncodeMailSubject(QStringLiteral("Quorvel ") + versionText() + QStringLiteral(" comments"));

    QFont big = m_product->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    m_product->setFont(big);
    m_mail->setObjectName(QStringLiteral("LMail"));
    m_mail->setAlignment(Qt::AlignHCenter);
    m_web->setObjectName(QStringLiteral("LWebPage"));
    m_web->setAlignment(Qt::AlignHCenter);
    m_close->setObjectName(QStringLiteral("BtnClose"));
    m_close->setDefault(true);
    m_close->setAutoDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->addWidget(m_product);
    layout->addWidget(m_version);
    layout->addSpacing(8);
    layout->addWidget(m_line1);
    layout->addWidget(m_line2);
    layout->addSpacing(6);
    layout->addWidget(m_licence);
    layout->addStretch(1);
    layout->addWidget(m_sendTo);
    layout->addWidget(m_mail);
    layout->addSpacing(10);
    layout->addWidget(m_goTo);
    layout->addWidget(m_web);
    layout->addStretch(1);
    layout->addWidget(m_close, 0, Qt::AlignHCenter);

    connect(m_mail, &LinkLabel::activated, this, &TFormAbout::sendComments);
    connect(m_web, &LinkLabel::activated, this, &TFormAbout::openWebPage);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
    m_close->setFocus();
}

void TFormAbout::retranslate()
{
    setWindowTitle(Tr("FormAbout", "About"));
    m_product->setText(QStringLiteral("Quorvel"));
    m_line1->setText(Tr("FormAbout", "POP3 mail collector"));
    m_line2->setText(Tr("FormAbout", "with spam filtering for Linux"));
    m_licence->setText(Tr("FormAbout", "Free software under the GNU GPL, version 3 or later"));
    m_sendTo->setText(Tr("FormAbout", "Send comments to"));
    m_mail->setText(QString::fromLatin1(kFeedbackAddress));
    m_mail->setToolTip(Tr("FormAbout", "Send comments by E-Mail"));
    m_goTo->setText(Tr("FormAbout", "Go to Quorvel Web Page"));
    m_web->setText(QString::fromLatin1(kWebSiteAddress));
    m_web->setToolTip(Tr("FormAbout", "Check for new version on web page"));
    m_close->setText(Tr("FormAbout", "&Close"));
}

QUrl TFormAbout::feedbackLink() const
{
    // The text already holds percent escapes; TolerantMode reads them as escapes instead of
    // encoding their percent signs a second time.
    return QUrl(m_feedbackText, QUrl::TolerantMode);
}

QUrl TFormAbout::webLink() const
{
    return webPageLink(QStringLiteral("About"));
}

void TFormAbout::sendComments()
{
    openUrl(feedbackLink());
}

void TFormAbout::openWebPage()
{
    openUrl(webLink());
}

void TFormAbout::showEvent(QShowEvent *event)
{
    m_version->setText(versionText());
    // Without any screen the window stays where it is. Otherwise half its size is taken off the
    // screen's centre: with the centre at (959, 519) and rect().center() at (118, 167) the window
    // goes to (841, 352).
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TFormAbout::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
