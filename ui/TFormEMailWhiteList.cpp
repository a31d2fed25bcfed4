/*
 * Shows a modal dialog for one white-list entry: a comment, an address and a From or To position.
 * prepareForAdding and prepareForEditing fill the fields from an entry's Windows-1251 bytes; OK
 * runs tryAccept, which converts the text back, checks it and closes the dialog only if an entry
 * could be made. The accepted entry is left in m_result. When the dialog is shown again, one of
 * the prepare calls has to come first, or the earlier text and result are still there.
 */
#include "TFormEMailWhiteList.h"

#include "Charset.h"
#include "ListEntryRules.h"
#include "PlainText.h"
#include "StorableText.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
constexpr char kArea[] = "FormEMailWhiteList";
} // namespace

TFormEMailWhiteList::TFormEMailWhiteList(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormEMailWhiteList"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_commentLabel = PlainLabel(this, "LComment");
    m_comment = new QLineEdit(this);
    m_comment->setObjectName(QStringLiteral("EComment"));
    // The limit holds for setText too: a longer stored comment is cut when prepareForEditing loads
    // it.
    m_comment->setMaxLength(kMaxCommentLength);
    m_commentLabel->setBuddy(m_comment);
    form->addRow(m_commentLabel, m_comment);
    m_emailLabel = PlainLabel(this, "LEMail");
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("EEMail"));
    m_emailLabel->setBuddy(m_email);
    form->addRow(m_emailLabel, m_email);
    column->addLayout(form);

    m_positionGroup = new QGroupBox(this);
    m_positionGroup->setObjectName(QStringLiteral("RGPosition"));
    auto *positionRow = new QHBoxLayout(m_positionGroup);
    // Both buttons have the group box as parent, which makes them exclusive: checking one unchecks
    // the other.
    m_from = new QRadioButton(m_positionGroup);
    m_from->setObjectName(QStringLiteral("RBFrom"));
    m_to = new QRadioButton(m_positionGroup);
    m_to->setObjectName(QStringLiteral("RBTo"));
    positionRow->addWidget(m_from);
    positionRow->addWidget(m_to);
    positionRow->addStretch(1);
    column->addWidget(m_positionGroup);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(this);
    m_ok->setObjectName(QStringLiteral("BOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("BCancel"));
    // Without this, Cancel would become the default button on getting the focus, and Enter would
    // no longer mean OK.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);

    // OK must not go straight to accept(): tryAccept can refuse and leave the dialog open.
    connect(m_ok, &QPushButton::clicked, this, &TFormEMailWhiteList::tryAccept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    prepareForAdding();
    setMinimumWidth(380);
}

void TFormEMailWhiteList::retranslate()
{
    m_commentLabel->setText(Tr(kArea, "&Comment"));
    m_emailLabel->setText(Tr(kArea, "&E-Mail"));
    m_positionGroup->setTitle(Tr(kArea, " Position "));
    m_from->setText(Tr(kArea, "From"));
    m_to->setText(Tr(kArea, "To"));
    m_ok->setText(Tr(kArea, "OK"));
    m_cancel->setText(Tr(kArea, "Cancel"));
}

void TFormEMailWhiteList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormEMailWhiteList::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_comment->setFocus();
}

void TFormEMailWhiteList::prepareForAdding()
{
    // An entry built with EMailInfo's defaults clears the previous input, so adding and editing
    // share one path.
    prepareForEditing(EMailInfo{});
}

void TFormEMailWhiteList::prepareForEditing(const EMailInfo &entry)
{
    m_comment->setText(Charset::fromWin1251(entry.Comment));
    m_email->setText(Charset::fromWin1251(entry.Address));
    (entry.Position == EMailInfo::To ? m_to : m_from)->setChecked(true);
    // Dropped here so that a cancelled dialog does not still hold the entry of an earlier OK.
    m_result = {};
}

void TFormEMailWhiteList::tryAccept()
{
    const QByteArray comment = Charset::toWin1251(m_comment->text());
    const QByteArray address = Charset::toWin1251(m_email->text());
    QByteArray error;
    EMailInfo entry;
    // MakeEMailEntry fills either entry or error. The error text doubles as the translation key,
    // and the dialog stays open with the input intact.
    if (!MakeEMailEntry(address, comment, m_to->isChecked() ? EMailInfo::To : EMailInfo::From,
                        entry, &error)) {
        UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, error.constData()));
        m_email->setFocus();
        return;
    }
    // The comment is checked first, so if neither text can be stored, the comment field gets the
    // message and the focus.
    for (auto [bytes, field] : {std::pair{comment, m_comment}, std::pair{address, m_email}}) {
        if (!IsStorableText(bytes)) {
            UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, kNotStorable));
            field->setFocus();
            return;
        }
    }
    m_result = entry;
    accept();
}
