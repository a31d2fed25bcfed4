// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBoxPrompt.h"

#include "ThreadHandOver.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

// Puts a question or error to the user in a modal message box and turns the button pressed into a
// PromptAnswer. On the main thread ask shows the box directly; from another thread it hands the
// same function over and waits for the answer. The constructor installs that hand-over, so the
// object has to exist before a worker asks.
QMessageBox::StandardButton toButton(PromptAnswer a)
{
    switch (a) {
    case PromptAnswer::Yes:
        return QMessageBox::Yes;
    case PromptAnswer::No:
        return QMessageBox::No;
    case PromptAnswer::Cancel:
        return QMessageBox::Cancel;
    case PromptAnswer::Ok:
        break;
    }
    // Ok arrives here, as would a value outside the enum, so every path returns a button.
    return QMessageBox::Ok;
}

// Every unknown value becomes Ok, so the caller has to sort out results that are not one of the
// four buttons first.
PromptAnswer fromButton(int b)
{
    switch (b) {
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    case QMessageBox::Cancel:
        return PromptAnswer::Cancel;
    default:
        return PromptAnswer::Ok;
    }
}

PromptAnswer askOnMainThread(const PromptRequest &r)
{
    QMessageBox box;
    box.setWindowTitle(r.caption);
    box.setTextFormat(Qt::PlainText); // paths and server texts are not markup
    box.setText(r.text);
    switch (r.icon) {
    case PromptIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case PromptIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case PromptIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case PromptIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case PromptIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    switch (r.buttons) {
    case PromptButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case PromptButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case PromptButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // The buttons speak the language of the rest of the program.
    const std::pair<QMessageBox::StandardButton, const char *> buttonTexts[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Yes, "&Yes"},
        {QMessageBox::No, "&No"},
        {QMessageBox::Cancel, "Cancel"}};
    // Runs after the standard buttons are set: button() gives null for those the box lacks, so a
    // YesNo box has two of the four renamed.
    for (const auto &[button, text] : buttonTexts) {
        if (QAbstractButton *b = box.button(button))
            b->setText(Tr("Other", text));
    }
    box.setDefaultButton(toButton(r.preselected));
    const int result = box.exec();
    // Closing the box without a button gives the safe answer.
    if (result != QMessageBox::Ok && result != QMessageBox::Yes && result != QMessageBox::No &&
        result != QMessageBox::Cancel)
        return r.safeDefault;
    return fromButton(result);
}

} // namespace

MessageBoxPrompt::MessageBoxPrompt()
{
    ThreadHandOver::install();
}

PromptAnswer MessageBoxPrompt::ask(const PromptRequest &request)
{
    // Without an application object there is no main thread to hand over to, so the box is tried
    // right here.
    if (!qApp || QThread::currentThread() == qApp->thread())
        return askOnMainThread(request);
    // Stays the answer if the handed-over function does not get to set another.
    PromptAnswer answer = request.safeDefault;
    // Capturing by reference is sound only because this call waits: the answer and the request
    // live on the callers' stacks.
    ThreadHandOver::runAndWait([&] { answer = askOnMainThread(request); });
    return answer;
}
