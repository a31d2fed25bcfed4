// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as the program reads it: the first action in the order
// given decides, Qt's options are left to Qt, a bad line is refused with the
// reason the program prints (tests/app/tst_headless runs the program itself).
#include "CommandLine.h"

#include <QTest>

using Action = CommandLine::Action;
// Test data columns store their values as Qt meta types, so Action is declared as one before the
// first addColumn<Action>() and QFETCH(Action, ...) below. The macro has to stand at global scope,
// outside the class.
Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a function with its table by name: actions() runs once for each row added
    // here, wherever the two stand in the class.
    void actions_data()
    {
        // The column names have to match the QFETCH names in actions(), and each row streams its
        // values in this order and with these exact types.
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("hasValue");

        QTest::newRow("nothing") << QByteArrayList{} << Action::Run << QByteArray() << false;
        QTest::newRow("help") << QByteArrayList{"--help"} << Action::Help << QByteArray() << false;
        QTest::newRow("-h") << QByteArrayList{"-h"} << Action::Help << QByteArray() << false;
        // Reading stops at the first action, so the unknown option behind -V is no error. The
        // opposite order is refused, see "unknown before help".
        QTest::newRow("version before an unknown option")
            << QByteArrayList{"-V", "--no-such-option"} << Action::Version << QByteArray() << false;
        // A settings file does not settle the action as Run; an action word after it still counts.
        QTest::newRow("help after a settings file")
            << QByteArrayList{"my.ini", "--help"} << Action::Help << QByteArray() << false;
        QTest::newRow("first action wins")
            << QByteArrayList{"--version", "--help"} << Action::Version << QByteArray() << false;
        QTest::newRow("help before a double dash")
            << QByteArrayList{"--help", "--"} << Action::Help << QByteArray() << false;
        // A password is taken whatever it looks like, byte for byte.
        QTest::newRow("scramble a dash")
            << QByteArrayList{"--scramble", "-x"} << Action::Scramble << QByteArray("-x") << false;
        // These bytes are not valid UTF-8, so a detour through a decoded string would change them
        // and fail the comparison.
        QTest::newRow("scramble bytes")
            << QByteArrayList{"--scramble", "\xcf\xe0\xf0\xee\xeb\xfc\xff"} << Action::Scramble
            << QByteArray("\xcf\xe0\xf0\xee\xeb\xfc\xff") << false;
        // An empty password is still a password and is accepted; only a missing word after
        // --scramble is refused.
        QTest::newRow("scramble an empty one")
            << QByteArrayList{"--scramble", ""} << Action::Scramble << QByteArray() << false;
        // hasValue is what tells this row from the one with an empty name: an empty QByteArray
        // compares equal in both, so the value alone cannot show whether a name was given.
        QTest::newRow("get mail for all")
            << QByteArrayList{"--get-mail"} << Action::GetMail << QByteArray() << false;
        QTest::newRow("get mail for one") << QByteArrayList{"--get-mail", "home"} << Action::GetMail
                                          << QByteArray("home") << true;
        QTest::newRow("get mail for an empty name")
            << QByteArrayList{"--get-mail", ""} << Action::GetMail << QByteArray() << true;
        QTest::newRow("authorize") << QByteArrayList{"--authorize", "Work"} << Action::Authorize
                                   << QByteArray("Work") << false;
    }

    void actions()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(Action, action);
        QFETCH(QByteArray, value);
        QFETCH(bool, hasValue);
        const CommandLine line = ParseCommandLine(arguments);
        // Checked first, so that a line refused by mistake fails with the parser's own reason and
        // not with a bare mismatch of actions.
        QVERIFY2(line.error.isEmpty(), line.error.constData());
        QCOMPARE(line.action, action);
        QCOMPARE(line.value, value);
        QCOMPARE(line.hasValue, hasValue);
        // The whole input has to come back unchanged, including the words behind the deciding
        // action.
        QCOMPARE(line.arguments, arguments);
    }

    void runs_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QByteArray>("settingsFile");

        QTest::newRow("windows") << QByteArrayList{} << false << QByteArray();
        QTest::newRow("headless with a file")
            << QByteArrayList{"--headless", "my.ini"} << true << QByteArray("my.ini");
        QTest::newRow("file first")
            << QByteArrayList{"my.ini", "--headless"} << true << QByteArray("my.ini");
        // Qt's options and their values are Qt's, not a settings file.
        QTest::newRow("Qt options")
            << QByteArrayList{"-style",    "Fusion",    "--headless", "-reverse",
                              "-platform", "offscreen", "a.ini"}
            << true << QByteArray("a.ini");
        // A word of one dash is not taken for an option, so it becomes the settings file and not
        // "unknown option -".
        QTest::newRow("a lone dash is a file") << QByteArrayList{"-"} << false << QByteArray("-");
        QTest::newRow("file name bytes")
            << QByteArrayList{"\xd0\xf3\xf1.ini"} << false << QByteArray("\xd0\xf3\xf1.ini");
    }

    void runs()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, headless);
        QFETCH(QByteArray, settingsFile);
        const CommandLine line = ParseCommandLine(arguments);
        QVERIFY2(line.error.isEmpty(), line.error.constData());
        QCOMPARE(line.action, Action::Run);
        QCOMPARE(line.headless, headless);
        // In the "Qt options" row -style takes "Fusion", -platform takes "offscreen" and -reverse
        // takes nothing, which leaves a.ini as the one settings file.
        QCOMPARE(line.settingsFile, settingsFile);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QByteArray>("error");

        // Ends the refusals for unknown options and for a second settings file. Those for a
        // missing value stand without it.
        const QByteArray tryHelp = "\nTry 'quorvel --help' for the options.";
        QTest::newRow("long option")
            << QByteArrayList{"--headless", "--verbose"} << "unknown option --verbose" + tryHelp;
        QTest::newRow("short option") << QByteArrayList{"-x"} << "unknown option -x" + tryHelp;
        QTest::newRow("unknown before help")
            << QByteArrayList{"--bogus", "--help"} << "unknown option --bogus" + tryHelp;
        // Words are judged from left to right and the first bad one is named, so --bogus is not
        // mentioned.
        QTest::newRow("the first unknown one")
            << QByteArrayList{"-q", "--bogus"} << "unknown option -q" + tryHelp;
        // A flag matches only as a whole word; the message quotes everything, "=yes" included.
        QTest::newRow("a value to a flag")
            << QByteArrayList{"--headless=yes"} << "unknown option --headless=yes" + tryHelp;
        // A double dash does not end the options here, it is itself an unknown one. Behind --help
        // it passes, because reading has already stopped there.
        QTest::newRow("double dash")
            << QByteArrayList{"--", "a.ini"} << "unknown option --" + tryHelp;
        QTest::newRow("double dash before help")
            << QByteArrayList{"--", "--help"} << "unknown option --" + tryHelp;
        QTest::newRow("two settings files") << QByteArrayList{"--headless", "a.ini", "b.ini"}
                                            << "more than one settings file (b.ini)" + tryHelp;
        // The second file is refused before --help is reached, whereas a single file before --help
        // is fine.
        QTest::newRow("two files before help") << QByteArrayList{"a.ini", "b.ini", "--help"}
                                               << "more than one settings file (b.ini)" + tryHelp;
        // Files are counted, not compared: naming the same one twice is still one too many.
        QTest::newRow("the same file twice")
            << QByteArrayList{"a.ini", "a.ini"} << "more than one settings file (a.ini)" + tryHelp;
        QTest::newRow("Qt option without its value")
            << QByteArrayList{"--headless", "-style"} << QByteArray("option -style needs a value");
        QTest::newRow("scramble without a password")
            << QByteArrayList{"--scramble"} << QByteArray("--scramble needs a password");
        QTest::newRow("authorize without an account")
            << QByteArrayList{"--authorize"} << QByteArray("--authorize needs an account name");
        // An empty account name counts as a missing one, unlike the empty values that --get-mail
        // and --scramble accept.
        QTest::newRow("authorize an empty name")
            << QByteArrayList{"--authorize", ""} << QByteArray("--authorize needs an account name");
        // The option serves both as the row's name and as the start of the expected message, e.g.
        // "--score needs a message file, ...".
        for (const char *option : {"--learn-spam", "--learn-ham", "--score"})
            QTest::newRow(option) << QByteArrayList{option}
                                  << option + QByteArray(" needs a message file, an mbox file, a "
                                                         "maildir folder or - (standard input)");
    }

    // Every word after a learning command is a file, whatever it looks like.
    void learningFiles_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArrayList>("files");

        QTest::newRow("spam") << QByteArrayList{"--learn-spam", "a.eml", "Junk"}
                              << Action::LearnSpam << QByteArrayList{"a.eml", "Junk"};
        QTest::newRow("ham from standard input")
            << QByteArrayList{"--learn-ham", "-"} << Action::LearnHam << QByteArrayList{"-"};
        // After --score nothing is read as an option: --help lands in files, and "a b" stays one
        // word.
        QTest::newRow("names like options")
            << QByteArrayList{"--score", "--help", "-x.eml", "a b"} << Action::Score
            << QByteArrayList{"--help", "-x.eml", "a b"};
        QTest::newRow("after Qt's options")
            << QByteArrayList{"-platform", "offscreen", "--learn-spam", "m"} << Action::LearnSpam
            << QByteArrayList{"m"};
        QTest::newRow("bytes of any encoding")
            << QByteArrayList{"--learn-ham", "\xcf\xe8\xf1\xfc\xec\xee.eml"} << Action::LearnHam
            << QByteArrayList{"\xcf\xe8\xf1\xfc\xec\xee.eml"};
        // The first action decides: a file named after it is no action.
        QTest::newRow("help first")
            << QByteArrayList{"--help", "--learn-spam", "m"} << Action::Help << QByteArrayList{};
    }

    void learningFiles()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(Action, action);
        QFETCH(QByteArrayList, files);
        const CommandLine line = ParseCommandLine(arguments);
        QVERIFY2(line.error.isEmpty(), line.error.constData());
        QCOMPARE(line.action, action);
        // Also holds for "help first", where the list has to stay empty although --learn-spam and
        // a word follow.
        QCOMPARE(line.files, files);
    }

    void refusals()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QByteArray, error);
        const CommandLine line = ParseCommandLine(arguments);
        // A refusal comes back as an ordinary result: Refuse as the action, the reason in error
        // and 2 as the exit code for every row.
        QCOMPARE(line.action, Action::Refuse);
        QCOMPARE(line.error, error);
        QCOMPARE(line.exitCode, 2);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
