// SPDX-License-Identifier: GPL-3.0-or-later
#include "TFormDeleteAccount.h"

#include "DialogParts.h"
#include "Translation.h"

#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Asks whether an account should go and, as a second choice, whether its files go too; nothing is
// deleted here. The constructor creates the widgets mostly without text, and retranslate() fills
// them in, then and again at each language change. The sharedWith name given at construction
// settles both whether deleting files can be picked and which folder text appears. deleteFiles()
// reads the radio buttons themselves, so its answer holds until the next showing resets them.
constexpr char kArea[] = "FormDeleteAccount";
}

// The folder is kept with native separators because it is only displayed: on Windows "C:/Mail"
// reads "C:\Mail".
TFormDeleteAccount::TFormDeleteAccount(const QString &name, const QString &directory,
                                       const QString &sharedWith, QWidget *parent)
    : QDialog(parent), m_directory(QDir::toNativeSeparators(directory)), m_sharedWith(sharedWith)
{
    setObjectName(QStringLiteral("FormDeleteAccount"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *picture = Named(new QLabel(this), "IWarning");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto *texts = new QVBoxLayout;
    m_text = Named(new QLabel(this), "LText");
    m_name = Named(new QLabel(name, this), "LAccountName");
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    texts->addWidget(m_text);
    texts->addWidget(m_name);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    column->addLayout(top);

    m_files = Named(new QGroupBox(this), "GBAccountFiles");
    auto *files = new QVBoxLayout(m_files);
    m_leave = Named(new QRadioButton(m_files), "RBLeaveFiles");
    m_delete = Named(new QRadioButton(m_files), "RBDeleteFiles");
    m_where = Named(new QLabel(m_files), "LDirectory");
    m_where->setWordWrap(true);
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_where->setContentsMargins(20, 0, 0, 0);
    files->addWidget(m_leave);
    files->addWidget(m_delete);
    files->addWidget(m_where);
    column->addWidget(m_files);
    // A shared folder disables this choice for the dialog's whole life, as m_sharedWith never
    // changes afterwards.
    m_delete->setEnabled(sharedWith.isEmpty());

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_yes = CommandButton(this, "BYes");
    m_no = Named(new QPushButton(this), "BNo");
    // Return pressed on a radio button triggers the default button, so it must be the one that
    // keeps the account.
    m_no->setDefault(true);
    buttons->addWidget(m_yes);
    buttons->addWidget(m_no);
    column->addLayout(buttons);
    connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_no, &QPushButton::clicked, this, &QDialog::reject);

    // Account names and paths are the user's text, never markup.
    for (QLabel *l : {m_text, m_name, m_where})
        l->setTextFormat(Qt::PlainText);
    // Runs after all widgets exist, because retranslate() uses their pointers unchecked.
    retranslate();
    setMinimumWidth(380);
}

// Looks every text up again from its English source, so it can run any number of times. The
// account name in m_name is not translated and stays as set.
void TFormDeleteAccount::retranslate()
{
    setWindowTitle(Tr(kArea, "Delete Account"));
    m_text->setText(Tr(kArea, "Do you realy want to delete account"));
    m_files->setTitle(Tr(kArea, " Account files "));
    m_leave->setText(Tr(kArea, "Leave account files on disk"));
    m_delete->setText(Tr(kArea, "Delete account files"));
    // In the shared case the two-argument arg() fills both places in one pass. An account named
    // "a%2" is therefore shown as it is; chained arg() calls would put the folder inside the name.
    if (m_sharedWith.isEmpty())
        m_where->setText(
            Tr(kArea, "Only the files Quorvel made are deleted, from:\n%1").arg(m_directory));
    else
        m_where->setText(Tr(kArea, "The files stay: account \"%1\" uses the same folder:\n%2")
                             .arg(m_sharedWith, m_directory));
    m_yes->setText(Tr(kArea, "&Yes"));
    m_no->setText(Tr(kArea, "&No"));
}

void TFormDeleteAccount::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormDeleteAccount::showEvent(QShowEvent *event)
{
    // Keeping the files is the choice at every opening.
    m_leave->setChecked(true);
    m_leave->setFocus();
    QDialog::showEvent(event);
}

// Being checked is not enough: a disabled button must not count as consent while another account
// uses the folder.
bool TFormDeleteAccount::deleteFiles() const
{
    return m_delete->isChecked() && m_delete->isEnabled();
}
