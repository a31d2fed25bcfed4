// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>

const char kCommandLineUsage[] =
    "Usage: quorvel [settings-file]\n"
    "       quorvel --headless [settings-file]\n"
    "       quorvel --scramble PASSWORD\n"
    "       quorvel --get-mail [ACCOUNT]\n"
    "       quorvel --authorize ACCOUNT\n"
    "       quorvel --learn-spam FILE... | --learn-ham FILE...\n"
    "       quorvel --score FILE...\n"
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
    "  --learn-spam   train the learning filter: the messages of each FILE are\n"
    "  --learn-ham    spam (or ham). A FILE is one message, an mbox file or a\n"
    "                 maildir folder (cur/ and new/); - reads standard input.\n"
    "                 The running quorvel trains them when one runs, else the\n"
    "                 store DB/Learning.sqlite is trained directly. A message\n"
    "                 trained twice counts once; trained the other way, its\n"
    "                 earlier training is undone. Prints the messages trained,\n"
    "                 already trained and failed\n"
    "  --score        print each message's score (0-100) and verdict (ham,\n"
    "                 unsure, spam by the Learning thresholds), training nothing\n"
    "  --version      print the version and the licence\n"
    "\n"
    "Exit codes: 0 done (or handed to the running copy), 1 no display or no\n"
    "running copy (or it did not answer), 2 bad command line (--authorize: also\n"
    "no such account, not an OAuth2 account, or its provider missing from\n"
    "OAuth2.ini), 3 no such account, 4 the settings file cannot be read\n"
    "(--headless), 5 OAuth2 sign-in failed or its tokens could not be stored\n"
    "(--authorize), 6 some file or message could not be read or trained (the rest\n"
    "were: --learn-spam, --learn-ham, --score), 7 the learning filter's store\n"
    "cannot be used (nothing trained).\n";

namespace {

// Qt's own options for windowed programs, passed on to Qt; the first group
// takes a value.
const char *const kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "name",          "title",      "visual"};
const char *const kQtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

struct ActionOption
{
    CommandLine::Action action;
    QStringList names;
    QString valueName; // empty: a flag
};

const ActionOption kActions[] = {
    {CommandLine::Action::Help, {QStringLiteral("help"), QStringLiteral("h")}, {}},
    {CommandLine::Action::Version, {QStringLiteral("version"), QStringLiteral("V")}, {}},
    {CommandLine::Action::Scramble, {QStringLiteral("scramble")}, QStringLiteral("PASSWORD")},
    // Its account is the word after it, whatever it is: not a value the
    // parser could take, since it may be left out.
    {CommandLine::Action::GetMail, {QStringLiteral("get-mail")}, {}},
    {CommandLine::Action::Authorize, {QStringLiteral("authorize")}, QStringLiteral("ACCOUNT")},
    // Their files are every word after them, whatever it is ("-", a name
    // starting with a dash).
    {CommandLine::Action::LearnSpam, {QStringLiteral("learn-spam")}, {}},
    {CommandLine::Action::LearnHam, {QStringLiteral("learn-ham")}, {}},
    {CommandLine::Action::Score, {QStringLiteral("score")}, {}},
};

// Arguments are read as Latin-1: every byte is one character and comes back
// unchanged (a password or a file name in any encoding).
QByteArray bytes(const QString &s)
{
    return s.toLatin1();
}

// The option's name as an argument spells it: "--name", "-name", "--name=v".
QString optionName(const QString &argument)
{
    const qsizetype dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(QLatin1Char('='), 0, 0);
}

// Where an option named name first stands (an approximation the parser
// does not give: a value that looks like it can come first).
qsizetype indexOfOption(const QStringList &args, const QStringList &names)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1Char('-')) && args[i].size() > 1 &&
            names.contains(optionName(args[i])))
            return i;
    }
    return args.size();
}

CommandLine refuse(CommandLine line, QByteArray error, int exitCode = 2)
{
    line.action = CommandLine::Action::Refuse;
    line.error = std::move(error);
    line.exitCode = exitCode;
    return line;
}

QByteArray tryHelp()
{
    return "\nTry 'quorvel --help' for the options.";
}

// The parser knows every option: the program's, so that an action stands
// where it was given, and Qt's, so that they pass as known.
void addOptions(QCommandLineParser &parser, const QCommandLineOption &headless)
{
    // -platform and the other Qt options have one dash and a long name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(headless);
    for (const ActionOption &a : kActions)
        parser.addOption(QCommandLineOption(a.names, {}, a.valueName));
    for (const char *name : kQtOptionsWithValue)
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    for (const char *name : kQtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
}

// The argument that decides the line: where it stands, the action it names,
// or the error it is.
struct Decider
{
    qsizetype at = 0;
    const ActionOption *action = nullptr;
    QByteArray error;

    // An argument further to the front decides instead.
    void take(qsizetype where, const ActionOption *a, QByteArray why = {})
    {
        if (where < at) {
            at = where;
            action = a;
            error = std::move(why);
        }
    }
};

// The first of the arguments that decides, in the order given: an action,
// an unknown option, a second settings file, an option without its value.
Decider firstDecider(const QCommandLineParser &parser, const QStringList &args)
{
    Decider first;
    first.at = args.size();
    for (const ActionOption &a : kActions) {
        if (parser.isSet(a.names.first()))
            first.take(indexOfOption(args, a.names), &a);
    }
    // "--" ends the options for the parser; here it is no option at all.
    const qsizetype doubleDash = args.indexOf(QStringLiteral("--"));
    if (doubleDash >= 0)
        first.take(doubleDash, nullptr, "unknown option --" + tryHelp());
    for (const QString &name : parser.unknownOptionNames()) {
        const qsizetype at = indexOfOption(args, {name});
        if (at < first.at) // an option not found stands past the last argument
            first.take(at, nullptr, "unknown option " + bytes(args[at]) + tryHelp());
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        const qsizetype at = args.indexOf(files[1], args.indexOf(files[0]) + 1);
        if (at >= 0)
            first.take(at, nullptr,
                       "more than one settings file (" + bytes(files[1]) + ")" + tryHelp());
    }
    return first;
}

// The line of an action standing at args[at], with what it takes after it.
CommandLine actionLine(CommandLine line, const ActionOption &action, qsizetype at,
                       const QCommandLineParser &parser)
{
    line.action = action.action;
    if (action.action == CommandLine::Action::GetMail) {
        line.hasValue = at + 1 < line.arguments.size();
        if (line.hasValue)
            line.value = line.arguments[at + 1];
        return line;
    }
    if (action.action == CommandLine::Action::LearnSpam ||
        action.action == CommandLine::Action::LearnHam ||
        action.action == CommandLine::Action::Score) {
        line.files = line.arguments.mid(at + 1);
        if (line.files.isEmpty())
            return refuse(line, "--" + bytes(action.names.first()) +
                                    " needs a message file, an mbox file, a maildir folder or "
                                    "- (standard input)");
        return line;
    }
    if (!action.valueName.isEmpty()) {
        const QStringList values = parser.values(action.names.first());
        line.value = values.isEmpty() ? QByteArray() : bytes(values.first());
        if (action.action == CommandLine::Action::Scramble && values.isEmpty())
            return refuse(line, "--scramble needs a password");
        if (action.action == CommandLine::Action::Authorize && line.value.isEmpty())
            return refuse(line, "--authorize needs an account name");
    }
    return line;
}

// What the parser refused, when no argument before it decided: the last
// argument, an option whose value is missing, or a value given to an option
// that takes none.
CommandLine parseError(CommandLine line, const QCommandLineParser &parser, const QStringList &args)
{
    const QString last = args.isEmpty() ? QString() : args.last();
    if (parser.errorText().startsWith(QLatin1String("Missing value")))
        return refuse(line, "option " + bytes(last) + " needs a value");
    for (const QString &a : args) {
        if (a.startsWith(QLatin1Char('-')) && a.contains(QLatin1Char('=')))
            return refuse(line, "unknown option " + bytes(a) + tryHelp());
    }
    return refuse(line, bytes(parser.errorText()));
}

} // namespace

CommandLine ParseCommandLine(const QByteArrayList &arguments)
{
    CommandLine line;
    line.arguments = arguments;
    QStringList args;
    for (const QByteArray &a : arguments)
        args.append(QString::fromLatin1(a));

    QCommandLineParser parser;
    const QCommandLineOption headless(QStringLiteral("headless"));
    addOptions(parser, headless);
    const bool parsed = parser.parse(QStringList{QStringLiteral("quorvel")} + args);

    const Decider first = firstDecider(parser, args);
    if (!first.error.isEmpty())
        return refuse(line, first.error);
    if (first.action)
        return actionLine(line, *first.action, first.at, parser);
    if (!parsed)
        return parseError(line, parser, args);
    line.headless = parser.isSet(headless);
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        line.settingsFile = bytes(files.first());
    return line;
}
