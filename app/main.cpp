// SPDX-License-Identifier: GPL-3.0-or-later
// quorvel: the mail collector with windows, or --headless without them.
#include "Charset.h"
#include "GuardedApplication.h"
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
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kUsage[] =
    "Usage: quorvel [settings-file]\n"
    "       quorvel --headless [settings-file]\n"
    "       quorvel --scramble PASSWORD\n"
    "       quorvel --get-mail [ACCOUNT]\n"
    "       quorvel --authorize ACCOUNT\n"
    "       quorvel --help | --version\n"
    "\n"
    "Collects mail from POP3 accounts, filters spam and serves it to the local\n"
    "mail client. Without --headless it opens its main window.\n"
    "\n"
    "  settings-file  the settings file to use instead of Config.ini in the\n"
    "                 home directory ($QUORVEL_HOME, else ~/.local/share/quorvel)\n"
    "  --headless     run without windows until SIGTERM or SIGINT\n"
    "  --scramble     print the stored form of a password for Account.cfg\n"
    "  --get-mail     ask the running quorvel to check ACCOUNT (without a name:\n"
    "                 every account not excluded from \"Get mail for all\"); exits 1\n"
    "                 when no copy runs, 3 when it knows no account of that name\n"
    "  --authorize    sign ACCOUNT in with its OAuth2 provider: prints the address\n"
    "                 to open in a browser, waits for the browser to come back to\n"
    "                 this machine and stores the tokens (in the keyring, else in\n"
    "                 the owner-only file OAuth2Tokens.json in the home directory)\n"
    "  --version      print the version and the licence\n"
    "\n"
    "Exit codes: 0 done (or handed to the running copy), 1 no display or no\n"
    "running copy, 2 bad command line (--authorize: also no such account, not an\n"
    "OAuth2 account, or its provider missing from OAuth2.ini), 3 no such account,\n"
    "4 the settings file cannot be read (--headless), 5 OAuth2 sign-in failed or\n"
    "its tokens could not be stored (--authorize).\n";

// Qt's own options for windowed programs, passed on to Qt; the first group
// takes a value.
const char *const kQtOptionsWithValue[] = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",     "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-style",         "-stylesheet", "-session",
    "-display",     "-geometry",           "-name",          "-title",      "-visual"};
const char *const kQtFlags[] = {"-reverse", "-widgetcount", "-sync", "-nograb", "-dograb"};

// How many arguments from a belong to Qt (0: not a Qt option).
int qtOptionLength(const char *a)
{
    for (const char *o : kQtOptionsWithValue) {
        if (std::strcmp(a, o) == 0)
            return 2;
    }
    for (const char *o : kQtFlags) {
        if (std::strcmp(a, o) == 0)
            return 1;
    }
    return 0;
}

void logQuestion(const PromptRequest &r, PromptAnswer answer)
{
    const char *names[] = {"OK", "Yes", "No", "Cancel"};
    // The logs hold Windows-1251, as every other line the program writes.
    Logs::instance().write(
        LogKind::Connector,
        Charset::toWin1251(r.caption + QStringLiteral(": ") + r.text).replace('\n', ' ') +
            " (answered " + names[int(answer)] + " without asking)");
}

QString executableDir(const char *argv0)
{
    // Before the application object exists: resolve /proc/self/exe.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.symLinkTarget()).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

int runApp(QCoreApplication &app, Runtime::Options options, bool headless)
{
    Runtime runtime(std::move(options));
    UnixSignals signals;
    if (!runtime.start()) {
        if (runtime.startError().isEmpty())
            return 0;
        const QByteArray text = "quorvel: " + runtime.startError().toLocal8Bit() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        return Runtime::kExitBadSettings;
    }
    std::unique_ptr<TFormMain> window;
    QObject::connect(&signals, &UnixSignals::terminationRequested, &app, [&app] { app.quit(); });
    if (!headless) {
        window = std::make_unique<TFormMain>();
        BindMainWindow(runtime, *window);
        QObject::connect(window.get(), &TFormMain::closeRequested, &app, [&app] { app.quit(); });
        window->show();
    }
    const int rc = app.exec();
    runtime.shutdown();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    bool headless = false;
    QString settingsArgument;
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        arguments.append(QByteArray(a));
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0) {
            std::printf("Quorvel %s\n%s\n", kProgramVersion, kProgramLicence);
            return 0;
        }
        if (std::strcmp(a, "--scramble") == 0) {
            if (i + 1 >= argc) {
                std::fputs("quorvel: --scramble needs a password\n", stderr);
                return 2;
            }
            // The raw bytes of the argument: the password as Account.cfg holds it.
            const QByteArray out = ScramblePassword(QByteArray(argv[i + 1])) + '\n';
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
            return 0;
        }
        if (std::strcmp(a, "--get-mail") == 0) {
            QByteArrayList request{"--get-mail"};
            if (i + 1 < argc)
                request.append(QByteArray(argv[i + 1]));
            QCoreApplication app(argc, argv);
            HandOverReply reply;
            switch (SingleInstance::sendToRunning(request, &reply)) {
            case SingleInstance::HandOver::NotRunning:
                std::fputs("quorvel: no running quorvel to ask for mail\n", stderr);
                return 1;
            case SingleInstance::HandOver::Sent:
                std::fputs("quorvel: the running quorvel did not answer\n", stderr);
                return 1;
            case SingleInstance::HandOver::Answered:
                break;
            }
            if (!reply.message.isEmpty()) {
                const QByteArray text = "quorvel: " + reply.message.toLocal8Bit() + '\n';
                std::fwrite(text.constData(), 1, size_t(text.size()),
                            reply.exitCode == 0 ? stdout : stderr);
            }
            return reply.exitCode;
        }
        if (std::strcmp(a, "--authorize") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("quorvel: --authorize needs an account name\n", stderr);
                return OAuthAuthorize::kBadRequest;
            }
            QCoreApplication app(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
            return OAuthAuthorize::run(QString::fromLocal8Bit(argv[i + 1]), executableDir(argv[0]),
                                       stdout, stderr);
        }
        if (std::strcmp(a, "--headless") == 0) {
            headless = true;
        } else if (const int qt = qtOptionLength(a)) {
            if (i + qt > argc) {
                std::fprintf(stderr, "quorvel: option %s needs a value\n", a);
                return 2;
            }
            i += qt - 1;
            if (qt == 2)
                arguments.append(QByteArray(argv[i]));
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr,
                         "quorvel: unknown option %s\nTry 'quorvel --help' for the options.\n", a);
            return 2;
        } else if (settingsArgument.isEmpty()) {
            settingsArgument = QString::fromLocal8Bit(a);
        } else {
            std::fprintf(stderr,
                         "quorvel: more than one settings file (%s)\nTry 'quorvel --help' for "
                         "the options.\n",
                         a);
            return 2;
        }
    }

    Runtime::Options options;
    options.headless = headless;
    options.refuseUnreadableSettings = headless;
    options.settingsArgument = settingsArgument;
    options.executableDir = executableDir(argv[0]);
    options.arguments = arguments;

    if (headless) {
        GuardedApplication<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        SafeDefaultPrompt prompt(logQuestion);
        UserPrompt::install(&prompt);
        const int rc = runApp(app, std::move(options), true);
        UserPrompt::install(nullptr);
        return rc;
    }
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
    MessageBoxPrompt prompt;
    UserPrompt::install(&prompt);
    const int rc = runApp(app, std::move(options), false);
    UserPrompt::install(nullptr);
    return rc;
}
