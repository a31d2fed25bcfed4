// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line: what it asks for, read without starting
// anything, so that a bad line is refused before a file is touched.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

struct CommandLine
{
    enum class Action
    {
        Run,       // the program itself, with windows or headless
        Help,      // the usage text on stdout
        Version,   // the version and the licence on stdout
        Scramble,  // the stored form of value
        GetMail,   // hand value (empty: every account) to the running copy
        Authorize, // OAuth2 sign-in of the account named by value
        LearnSpam, // train the messages of files as spam
        LearnHam,  // and as ham
        Score,     // print the score and verdict of the messages of files
        Refuse     // a bad line: error says why, exitCode says how
    };
    Action action = Action::Run;
    bool headless = false;
    QByteArray settingsFile;  // as given, when given
    QByteArray value;         // of the action, as given
    bool hasValue = false;    // --get-mail: an account was named (even an empty one)
    QByteArray error;         // for Refuse: the line for stderr, without "quorvel: "
    int exitCode = 0;         // for Refuse
    QByteArrayList files;     // --learn-spam, --learn-ham, --score: every argument after it
    QByteArrayList arguments; // every argument after the program's name
};

// Reads the arguments after the program's name. The first of --help,
// --version, --scramble, --get-mail, --authorize, --learn-spam, --learn-ham
// and --score decides; Qt's own options
// (-platform, -style, -reverse, ...) and their values are left to Qt.
CommandLine ParseCommandLine(const QByteArrayList &arguments);

// The text of --help.
extern const char kCommandLineUsage[];
