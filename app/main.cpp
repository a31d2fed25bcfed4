// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel: the mail collector with windows, or --headless without them.
#include "Charset.h"
#include "CommandLine.h"
#include "GuardedApplication.h"
#include "LearnCommands.h"
#include "MainWindowBinding.h"
#include "MessageBoxPrompt.h"
#include "OAuthAuthorize.h"
#include "PasswordScrambler.h"
#include "ProgramVersion.h"
#include "Runtime.h"
#include "SingleInstance.h"
#include "TFormMain.h"
#include "UnixSignals.h"
#include "UserPrompt.h"

#include "Logs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

void logQuestion(Logs &logs, const PromptRequest &r, PromptAnswer answer)
{
    // Indexed by the numeric value of PromptAnswer, so the order must match that enum and a new
    // answer needs its name here.
    const char *names[] = {"OK", "Yes", "No", "Cancel"};
    // The logs hold Windows-1251, as every other line the program writes.
    logs.write(LogKind::Connector,
               Charset::toWin1251(r.caption + QStringLiteral(": ") + r.text).replace('\n', ' ') +
                   " (answered " + names[int(answer)] + " without asking)");
}

QString executableDir(const char *argv0)
{
    // Before the application object exists: resolve /proc/self/exe.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // Without /proc the path falls back to argv[0], and a relative one is taken from the current
    // directory.
    if (self.exists())
        return QFileInfo(self.symLinkTarget()).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

void writeLine(const QByteArray &text, FILE *to)
{
    // The newline is added first and the length passed on, so the line goes out in one call and a
    // zero byte inside it does not cut it short.
    const QByteArray out = text + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), to);
}

// While the runtime runs, what a handler lets escape goes to its engine's logs.
class EventLogScope
{
public:
    // Only the address is handed over, so the logs must outlive this scope.
    explicit EventLogScope(Logs &logs) { EventGuard::setLog(&logs); }
    ~EventLogScope() { EventGuard::setLog(nullptr); }
    Q_DISABLE_COPY_MOVE(EventLogScope)
};

// The questions of a running runtime: boxes with windows; without them the
// safe answer, written to the runtime's logs. Installed from the runtime's
// start until after its shutdown.
class PromptScope
{
public:
    PromptScope(bool headless, Logs &logs)
    {
        if (headless) {
            // The callback holds the logs by reference, which ties this object's life to the
            // runtime that owns them.
            m_prompt = std::make_unique<SafeDefaultPrompt>(
                [&logs](const PromptRequest &r, PromptAnswer a) { logQuestion(logs, r, a); });
        } else {
            m_prompt = std::make_unique<MessageBoxPrompt>();
        }
        // A bare pointer is installed; ownership stays with m_prompt.
        UserPrompt::install(m_prompt.get());
    }
    // The destructor body runs before the members go, so the prompt is uninstalled while it still
    // exists.
    ~PromptScope() { UserPrompt::install(nullptr); }
    Q_DISABLE_COPY_MOVE(PromptScope)

private:
    std::unique_ptr<UserPrompt> m_prompt;
};

// The order of the locals matters, as they are destroyed in reverse: window, signals, prompt,
// event log, and the runtime last, since the others use its engine. The prompt is in place before
// start(), so a question raised while starting already gets an answer.
int runApp(QCoreApplication &app, Runtime::Options options, bool headless)
{
    Runtime runtime(std::move(options));
    const EventLogScope eventLog(runtime.engine().logs());
    const PromptScope prompt(headless, runtime.engine().logs());
    UnixSignals signals;
    if (!runtime.start()) {
        // A failed start without an error text is no fault to report: the program ends quietly
        // with 0. With a text, it goes to stderr and the exit code says bad settings.
        if (runtime.startError().isEmpty())
            return 0;
        writeLine("quorvel: " + runtime.startError().toLocal8Bit(), stderr);
        return Runtime::kExitBadSettings;
    }
    // Stays null when headless.
    std::unique_ptr<TFormMain> window;
    QObject::connect(&signals, &UnixSignals::terminationRequested, &app, [&app] { app.quit(); });
    if (!headless) {
        window = std::make_unique<TFormMain>(runtime.engine().settings(), runtime.engine().logs());
        BindMainWindow(runtime, *window);
        QObject::connect(window.get(), &TFormMain::closeRequested, &app, [&app] { app.quit(); });
        window->show();
    }
    // Termination signals and the window's close request both only call quit(), so either way the
    // loop returns here and the shutdown below is run.
    const int rc = app.exec();
    // Called while the window, prompt and event log still exist, so questions and errors during
    // shutdown still have somewhere to go.
    runtime.shutdown();
    return rc;
}

// Hands --get-mail to the running copy and says what it answered.
int getMail(const CommandLine &line, int &argc, char **argv)
{
    QByteArrayList request{"--get-mail"};
    // hasValue decides, not the length, so a value given as empty is still passed on.
    if (line.hasValue)
        request.append(line.value);
    QCoreApplication app(argc, argv);
    HandOverReply reply;
    switch (SingleInstance::sendToRunning(request, &reply)) {
    case SingleInstance::HandOver::NotRunning:
        std::fputs("quorvel: no running quorvel to ask for mail\n", stderr);
        return 1;
    // The request went out but no reply came back; the exit code is 1, the same as when no copy is
    // running.
    case SingleInstance::HandOver::Sent:
        std::fputs("quorvel: the running quorvel did not answer\n", stderr);
        return 1;
    case SingleInstance::HandOver::Answered:
        break;
    }
    // The running copy's exit code becomes this process's own; its message goes to stdout for 0
    // and to stderr for anything else.
    if (!reply.message.isEmpty())
        writeLine("quorvel: " + reply.message.toLocal8Bit(), reply.exitCode == 0 ? stdout : stderr);
    return reply.exitCode;
}

// The actions that do their one thing and exit; nothing for Run.
std::optional<int> runCommand(const CommandLine &line, int &argc, char **argv)
{
    // Qt allows one application object at a time, so the cases that need one create it in their
    // own block. Run must reach the end without one, because runHeadless or runWithWindows creates
    // it later.
    switch (line.action) {
    case CommandLine::Action::Refuse:
        writeLine("quorvel: " + line.error, stderr);
        return line.exitCode;
    case CommandLine::Action::Help:
        std::fputs(kCommandLineUsage, stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("Quorvel %s\n%s\n", kProgramVersion, kProgramLicence);
        return 0;
    case CommandLine::Action::Scramble:
        // The raw bytes of the argument: the password as Account.cfg holds it.
        writeLine(ScramblePassword(line.value), stdout);
        return 0;
    case CommandLine::Action::GetMail:
        return getMail(line, argc, argv);
    case CommandLine::Action::Authorize: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        return OAuthAuthorize::run(QString::fromLocal8Bit(line.value), executableDir(argv[0]),
                                   stdout, stderr);
    }
    case CommandLine::Action::LearnSpam:
    case CommandLine::Action::LearnHam:
    case CommandLine::Action::Score: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        QFile in;
        // Opened on the existing stdin handle, which closing the QFile does not close.
        in.open(stdin, QIODevice::ReadOnly);
        return LearnCommands::run(line, executableDir(argv[0]), in, stdout, stderr);
    }
    case CommandLine::Action::Run:
        break;
    }
    return std::nullopt;
}

// Without windows, questions are answered with their safe default and logged.
int runHeadless(Runtime::Options options, int &argc, char **argv)
{
    // Qt keeps a reference to argc, which is why it is passed by reference all the way from main.
    // The application outlives everything runApp creates, as runApp returns first.
    GuardedApplication<QCoreApplication> app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    return runApp(app, std::move(options), true);
}

int runWithWindows(Runtime::Options options, int &argc, char **argv)
{
    // Tested before QApplication is constructed, because Qt aborts the process when it cannot load
    // a platform plugin. Setting QT_QPA_PLATFORM is enough by itself, since a platform such as
    // offscreen needs no display. A variable set to nothing counts as unset.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("quorvel: no display found; use --headless to run without windows\n", stderr);
        return 1;
    }
    GuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    // Lets the desktop match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
    return runApp(app, std::move(options), false);
}

} // namespace

int main(int argc, char **argv)
{
    // Copied as raw bytes before an application object exists, since Qt removes the options it
    // recognises from argv. The program name is left out.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    const CommandLine line = ParseCommandLine(arguments);
    // The test is whether a code is present, not its value: Help returns 0 and still ends the
    // program here.
    if (const std::optional<int> rc = runCommand(line, argc, argv))
        return *rc;

    Runtime::Options options;
    options.headless = line.headless;
    // Only a headless run refuses settings it cannot read.
    options.refuseUnreadableSettings = line.headless;
    options.settingsArgument = QString::fromLocal8Bit(line.settingsFile);
    options.executableDir = executableDir(argv[0]);
    options.arguments = arguments;
    return line.headless ? runHeadless(std::move(options), argc, argv)
                         : runWithWindows(std::move(options), argc, argv);
}
