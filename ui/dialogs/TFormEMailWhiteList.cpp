// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormEMailWhiteList.h"

#include "Charset.h"
#include "DialogParts.h"
#include "ListEntryRules.h"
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
// Edits one e-mail list entry, which travels as an EMailInfo holding Windows-1251 bytes while the
// fields hold Unicode text. A prepare call fills the fields and empties the result; OK runs
// tryAccept(), which builds and checks a new entry and closes the dialog if nothing is wrong.
// entry() gives an empty EMailInfo until that has succeeded, so each reuse of the dialog should
// start with a prepare call.
constexpr char kArea[] = "FormEMailWhiteList";
} // namespace

TFormEMailWhiteList::TFormEMailWhiteList(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormEMailWhiteList"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_comment = Named(new QLineEdit(this), "EComment");
    m_comment->setMaxLength(kMaxCommentLength);
    m_commentLabel = AddFormRow(form, this, "LComment", m_comment);
    m_email = Named(new QLineEdit(this), "EEMail");
    m_emailLabel = AddFormRow(form, this, "LEMail", m_email);
    column->addLayout(form);

    m_positionGroup = Named(new QGroupBox(this), "RGPosition");
    auto *positionRow = new QHBoxLayout(m_positionGroup);
    m_from = Named(new QRadioButton(m_positionGroup), "RBFrom");
    m_to = Named(new QRadioButton(m_positionGroup), "RBTo");
    positionRow->addWidget(m_from);
    positionRow->addWidget(m_to);
    positionRow->addStretch(1);
    column->addWidget(m_positionGroup);

    const OkCancelButtons buttons = AddOkCancel(column, this);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;

    // OK goes to tryAccept() rather than straight to accept(), so a refused entry leaves the
    // dialog open with its text intact.
    connect(m_ok, &QPushButton::clicked, this, &TFormEMailWhiteList::tryAccept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    prepareForAdding();
    setMinimumWidth(380);
}

// The window title is left out because the caller sets it.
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

// The focus would otherwise stay on the field last used when the same dialog is shown again.
void TFormEMailWhiteList::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_comment->setFocus();
}

void TFormEMailWhiteList::prepareForAdding()
{
    prepareForEditing(EMailInfo{});
}

// A Position other than To selects From. Emptying m_result keeps an entry accepted earlier from
// being returned after this opening is cancelled.
void TFormEMailWhiteList::prepareForEditing(const EMailInfo &entry)
{
    m_comment->setText(Charset::fromWin1251(entry.Comment));
    m_email->setText(Charset::fromWin1251(entry.Address));
    (entry.Position == EMailInfo::To ? m_to : m_from)->setChecked(true);
    m_result = {};
}

void TFormEMailWhiteList::tryAccept()
{
    const QByteArray comment = Charset::toWin1251(m_comment->text());
    const QByteArray address = Charset::toWin1251(m_email->text());
    QByteArray error;
    EMailInfo entry;
    // The error text doubles as the key for its translation. Whatever the reason for the refusal,
    // the focus goes to the address.
    if (!MakeEMailEntry(address, comment, m_to->isChecked() ? EMailInfo::To : EMailInfo::From,
                        entry, &error)) {
        UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, error.constData()));
        m_email->setFocus();
        return;
    }
    // The comment is tested first, so it gets the focus when neither text can be stored.
    for (auto [bytes, field] : {std::pair{comment, m_comment}, std::pair{address, m_email}}) {
        if (!IsStorableText(bytes)) {
            UserPrompt::error(Tr(kArea, kErrorCaption), Tr(kArea, kNotStorable));
            field->setFocus();
            return;
        }
    }
    // Set before accept(), so that code reacting to the dialog's closing already finds the new
    // entry.
    m_result = entry;
    accept();
}
