// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox store: file names and lines, reading, summaries, the corruption
// check and its answers, positions outside the list, durability of the list.
#include "AccountStores.h"
#include "MessInfoClass.h"
#include "MessageReading.h"
#include "RecordingPrompt.h"
#include "ServerInfo.h"
#include "StoreRepair.h"
#include "StoreTestUtil.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace StoreTestUtil;

// Works on real files in a temporary folder. Tests either file messages through the store or lay
// out files and MessList.lst by hand first, then open the store and compare three things: what it
// returns, what is on disk, and which questions it asked. A RecordingPrompt must exist before
// openStore, as it collects the questions AskRepair puts while loading. Several tests open a
// second store on the same folder to see what a restart would find.
class TestMessInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Lies two levels below the temporary folder and does not exist at first, so tests that write
    // files before opening the store have to create it themselves.
    QString m_folder;

    // Loads the list and runs the corruption check with AskRepair as the one who decides, so any
    // mismatch between list and files ends up in the test's prompt.
    std::unique_ptr<MessInfoClass> openStore()
    {
        auto store = std::make_unique<MessInfoClass>();
        store->SetFolder(m_folder);
        store->LoadAndCheck(AskRepair);
        return store;
    }
    // The unique id is the file name without its ending, so this holds for messages the store has
    // named itself.
    QString nameAt(MessInfoClass &s, int pos)
    {
        return QString::fromLatin1(s.GetUniqueId(pos)) + QStringLiteral(".msg");
    }

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer also removes the previous folder. Qt Test calls this before each
        // test function and each of its data rows, so no row sees the files of another.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->path() + QStringLiteral("/a/b/Inbox");
        // The cache belongs to the process and not to a store, so its entries would otherwise
        // outlive the folder they describe.
        MESSAGES_CACHE_CLASS::instance().clear();
    }

    void setFolderCreatesParents()
    {
        MessInfoClass s;
        // The slash at the end is dropped again, which keeps paths built as folder, slash and name
        // free of a double one.
        QVERIFY(s.SetFolder(m_folder + QLatin1Char('/')));
        QVERIFY(QDir(m_folder).exists());
        QCOMPARE(s.Folder(), m_folder);
    }

    void fileNameIsUuidAndDigest()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        const QByteArray text = "Subject: same\r\n\r\nbody\r\n.\r\n";
        QCOMPARE(s->AddMessage(text), 0);
        // The same text filed twice must become two messages: the digest half of the names is
        // equal, and the part before it keeps them apart.
        QCOMPARE(s->AddMessage(text), 1);
        const QByteArray md5 = QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
        const QRegularExpression rule(QStringLiteral("^[0-9a-f]{64}$"));
        for (int i = 0; i < 2; ++i) {
            const QByteArray id = s->GetUniqueId(i);
            QVERIFY2(rule.match(QString::fromLatin1(id)).hasMatch(), id.constData());
            // The text already has CR LF throughout, so the digest of what was passed in is also
            // that of the file.
            QCOMPARE(id.right(32), md5);
            QVERIFY(QFile::exists(m_folder + QLatin1Char('/') + nameAt(*s, i)));
        }
        QVERIFY(s->GetUniqueId(0) != s->GetUniqueId(1));
        // 64 hex digits and the four characters of ".msg".
        QCOMPARE(MessInfoClass::NewFileName(text).size(), 68);
    }

    void lineWriter_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("lf") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("cr") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
        // The CR after a ends a line by itself and the CR LF behind it ends an empty one, so the
        // result has five lines: a, empty, b, empty, c.
        QTest::newRow("mixed") << QByteArray("a\r\r\nb\n\nc")
                               << QByteArray("a\r\n\r\nb\r\n\r\nc\r\n");
        // NUL bytes stay, wherever they are: cutting there would lose the rest.
        QTest::newRow("nul in a line")
            << QByteArray("x\ny\0z\n", 6) << QByteArray("x\r\ny\0z\r\n", 8);
        // The lengths are spelled out here and in the rows beside it, because a literal without
        // one would end at its first NUL.
        QTest::newRow("nul at a line start, a run of them")
            << QByteArray("a\n\0\0\0b\nc", 8) << QByteArray("a\r\n\0\0\0b\r\nc\r\n", 12);
        QTest::newRow("nul before a line end")
            << QByteArray("h\0\r\n\r\nbody\0", 11) << QByteArray("h\0\r\n\r\nbody\0\r\n", 13);
        // Only a text with something in it gets a missing line end; an empty one stays an empty
        // file.
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("only line end") << QByteArray("\n") << QByteArray("\r\n");
        // The store neither doubles nor strips dots, and the terminating line is kept as ordinary
        // text.
        QTest::newRow("dots kept") << QByteArray("..x\r\n.\r\n") << QByteArray("..x\r\n.\r\n");
        // Texts that are all CR LF but for one place are not taken as they are.
        QTest::newRow("crlf but a bare cr inside")
            << QByteArray("a\rb\r\nc\r\n") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("crlf but a bare lf first")
            << QByteArray("\na\r\n") << QByteArray("\r\na\r\n");
        // The CR at the very end is a line end of its own with nothing before it, hence the empty
        // second line.
        QTest::newRow("crlf then a last cr") << QByteArray("a\r\n\r") << QByteArray("a\r\n\r\n");
        QTest::newRow("crlf without last line end")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
        // Over 200 KiB with CR LF throughout, so it has to come through unchanged, including any
        // CR LF that falls between two pieces.
        QByteArray big;
        for (int i = 0; big.size() < 200 * 1024; ++i)
            big += QByteArray::number(i).repeated(30) + "\r\n";
        QTest::newRow("crlf over several pieces") << big << big;
    }
    void lineWriter()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, file);
        RecordingPrompt prompt;
        auto s = openStore();
        const int pos = s->AddMessage(text);
        QCOMPARE(pos, 0);
        QCOMPARE(readFile(m_folder + QLatin1Char('/') + nameAt(*s, pos)), file);
        // File and reader are checked separately: ReadMessage also repairs line ends, so it alone
        // would not show a wrongly written file.
        QCOMPARE(s->ReadMessage(pos), file);
    }

    void bigMessageWrittenInPieces()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        QByteArray text = "Subject: big\r\n\r\n";
        // Two of three lines end in a bare LF, so the text grows while it is written and its
        // offsets differ from those in the file.
        for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
            text += QByteArray::number(i).repeated(50) + (i % 3 ? "\n" : "\r\n");
        text += QByteArray(200000, 'x'); // one huge last line without line end
        const int pos = s->AddMessage(text);
        QCOMPARE(s->ReadMessage(pos), MessageLinesNormalized(text));
        // The size is that of the file with its line ends put right, not of the text handed in.
        QCOMPARE(s->GetSize(pos), int(MessageLinesNormalized(text).size()));
    }

    void readMessage_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("lf file") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("no last line end") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("ends in cr") << QByteArray("a\r") << QByteArray("a\r\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("clean") << QByteArray("a\r\n\r\n") << QByteArray("a\r\n\r\n");
        QTest::newRow("crlf but a bare cr inside")
            << QByteArray("a\rb\r\nc\r\n") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("crlf but a bare lf inside")
            << QByteArray("a\r\nb\nc\r\n") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("crlf but a bare lf first")
            << QByteArray("\na\r\n") << QByteArray("\r\na\r\n");
    }
    void readMessage()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QByteArray, read);
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/m.msg"), onDisk));
        // The list names the file, so loading finds nothing to ask about and the file is left as
        // it was written.
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "m.msg\r\n"));
        RecordingPrompt prompt;
        auto s = openStore();
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(s->ReadMessage(0), read);
        auto file = s->OpenMessage(0);
        QVERIFY(file);
        // OpenMessage hands out the bytes on disk, whereas ReadMessage above gives CR LF lines. A
        // caller that uses the open file has to deal with bare CR and LF itself.
        QCOMPARE(file->readAll(), onDisk);
    }

    void readTop_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QByteArray>("top");
        // Holds a folded subject and an empty line within the body; the rows show that raw keeps
        // the fold and that the empty body line counts.
        const QByteArray m = "From: a\r\nSubject: one\r\n two\r\n\r\nb1\r\n\r\nb3\r\n.\r\n";
        QTest::newRow("raw header")
            << m << 0 << true << QByteArray("From: a\r\nSubject: one\r\n two\r\n");
        // Without raw the two parts of the subject become one line with a single blank between
        // them.
        QTest::newRow("unfolded header")
            << m << 0 << false << QByteArray("From: a\r\nSubject: one two\r\n");
        QTest::newRow("two lines")
            << m << 2 << true << QByteArray("From: a\r\nSubject: one\r\n two\r\n\r\nb1\r\n\r\n");
        // The dot line comes back like any other body line here; the session's TOP, in contrast,
        // stops before it.
        QTest::newRow("more than body")
            << m << 50 << false
            << QByteArray("From: a\r\nSubject: one two\r\n\r\nb1\r\n\r\n"
                          "b3\r\n.\r\n");
        // When body lines are asked for, the empty line is added even to a message that has none.
        QTest::newRow("no body") << QByteArray("X: y\r\n") << 3 << true
                                 << QByteArray("X: y\r\n\r\n");
        QTest::newRow("lf only") << QByteArray("X: y\n\nbody\n") << 1 << true
                                 << QByteArray("X: y\r\n\r\nbody\r\n");
    }
    void readTop()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, lines);
        QFETCH(bool, raw);
        QFETCH(QByteArray, top);
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/m.msg"), message));
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "m.msg\r\n"));
        RecordingPrompt prompt;
        auto s = openStore();
        QCOMPARE(s->ReadTop(0, lines, raw), top);
    }

    void readTopLongLinesAndChunkEdges()
    {
        // A CR LF split across the reader's chunks, and a line over the limit.
        QByteArray first(16 * 1024 - 1, 'h');
        first.prepend("X-Long: ");
        // Cut to 16383 bytes, the line puts its CR on the last byte of the first 16 KiB and its LF
        // on the first byte of the next.
        first.truncate(16 * 1024 - 1);
        const QByteArray huge(70000, 'z');
        const QByteArray message = first + "\r\nX-Huge: " + huge + "\r\n\r\nbody\r\n";
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/m.msg"), message));
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "m.msg\r\n"));
        RecordingPrompt prompt;
        auto s = openStore();
        // Split at LF, so the pieces keep their CR; that is the extra byte in the sizes below.
        const QList<QByteArray> lines = s->ReadTop(0, 1, true).split('\n');
        QCOMPARE(lines.at(0), first + '\r');
        // 8 + 70000 bytes come back as pieces of at most 32766.
        QCOMPARE(lines.at(1).size(), 32766 + 1);
        QCOMPARE(lines.at(2).size(), 32766 + 1);
        // 70008 - 65532 leaves 4476 bytes for the third piece, plus the CR.
        QCOMPARE(lines.at(3).size(), 70008 - 2 * 32766 + 1);
        QCOMPARE(lines.at(4), QByteArray("\r"));
        // The body is still found in its place, so the pieces of the cut line were not mistaken
        // for the end of the header.
        QCOMPARE(lines.at(5), QByteArray("body\r"));
    }

    void summary_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QDateTime>("received");
        QTest::addColumn<bool>("spam");
        QTest::newRow("plain") << QByteArray("From: Ann <a@x>\r\nTo: b@x\r\nSubject:  Hi \r\n")
                               << QByteArray("Ann <a@x>") << QByteArray("b@x") << QByteArray("Hi")
                               << QDateTime() << false;
        // All recipients go into one field in the order of the header lines, parted by a semicolon
        // and a blank.
        QTest::newRow("to and cc joined, case ignored")
            << QByteArray("TO: b@x\r\ncc: c@x\r\nCc: d@x\r\n") << QByteArray()
            << QByteArray("b@x; c@x; d@x") << QByteArray() << QDateTime() << false;
        QTest::newRow("last from and subject win")
            << QByteArray("From: one\r\nFrom: two\r\nSubject: s1\r\nsubject: s2\r\n")
            << QByteArray("two") << QByteArray() << QByteArray("s2") << QDateTime() << false;
        QTest::newRow("folded subject")
            << QByteArray("Subject: a\r\n\tb\r\n") << QByteArray() << QByteArray()
            << QByteArray("a b") << QDateTime() << false;
        // The time is written as day, month and year without leading zeros where none are needed:
        // 5.3.2024 is the fifth of March.
        QTest::newRow("time and spam")
            << QByteArray("X-Quorvel-Time: 5.3.2024 7:08:09\r\nX-Spam-Mark: yes\r\n")
            << QByteArray() << QByteArray() << QByteArray()
            << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)) << true;
        // February has no day 31, so the result is a null time and not the nearest valid one.
        QTest::newRow("bad time") << QByteArray("X-Quorvel-Time: 31.2.2024 7:08:09\r\n")
                                  << QByteArray() << QByteArray() << QByteArray() << QDateTime()
                                  << false;
        QTest::newRow("short time") << QByteArray("X-Quorvel-Time: 1.2.2024\r\n") << QByteArray()
                                    << QByteArray() << QByteArray() << QDateTime() << false;
        // The mark is matched together with the blank after the colon; without it the line does
        // not count.
        QTest::newRow("spam needs its blank")
            << QByteArray("X-Spam-Mark:yes\r\n") << QByteArray() << QByteArray() << QByteArray()
            << QDateTime() << false;
        // The header ends at the first empty line, so a From in the body leaves the sender empty.
        QTest::newRow("after the empty line ignored")
            << QByteArray("Subject: s\r\n\r\nFrom: body\r\n") << QByteArray() << QByteArray()
            << QByteArray("s") << QDateTime() << false;
    }
    void summary()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, subject);
        QFETCH(QDateTime, received);
        QFETCH(bool, spam);
        RecordingPrompt prompt;
        auto s = openStore();
        const QByteArray text = header + "\r\nbody\r\n.\r\n";
        const int pos = s->AddMessage(text);
        const MessFileInfo info = s->GetSummary(pos);
        QCOMPARE(info.From, from);
        QCOMPARE(info.To, to);
        QCOMPARE(info.Subject, subject);
        QCOMPARE(info.Received, received);
        QCOMPARE(info.SpamMark, spam);
        // Compared with the file itself, because the store may have changed the length by putting
        // line ends right.
        QCOMPARE(info.Size, int(QFileInfo(m_folder + QLatin1Char('/') + nameAt(*s, pos)).size()));
    }

    // The summary of a message just filed is taken from its text, not read
    // back: it must be what its file gives.
    void summaryOfNewMessageMatchesItsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("crlf") << QByteArray("From: a\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
        // Each kind of line end occurs once, and the bare LF after CR LF is the empty line. A
        // parser working on the passed text must see the same header as one reading the stored
        // file.
        QTest::newRow("lf and cr") << QByteArray("From: a\nTo: b\rCc: c\r\n\nbody");
        QTest::newRow("folded, no body") << QByteArray("Subject: one\r\n\ttwo\r\nFrom: x");
        // The reader cuts such a line into pieces, so the summary made from the text must cut it
        // the same way to give an equal sender.
        QTest::newRow("line over the reader's limit")
            << "From: " + QByteArray(70000, 'f') + "\r\nSubject: after\r\n\r\nb\r\n";
        QTest::newRow("empty") << QByteArray();
    }
    void summaryOfNewMessageMatchesItsFile()
    {
        QFETCH(QByteArray, text);
        RecordingPrompt prompt;
        auto s = openStore();
        const int pos = s->AddMessage(text);
        QCOMPARE(pos, 0);
        const QString path = m_folder + QLatin1Char('/') + nameAt(*s, pos);
        // Goes around the store and its cache: the file is read and parsed here, giving the values
        // a restart would come to.
        const MessFileInfo fromFile = MessageReading::parseSummary(
            MessageReading::readTop(path, 0, true), MessageReading::fileSize(path));
        const MessFileInfo cached = s->GetSummary(pos);
        QCOMPARE(cached.From, fromFile.From);
        QCOMPARE(cached.To, fromFile.To);
        QCOMPARE(cached.Subject, fromFile.Subject);
        QCOMPARE(cached.Size, fromFile.Size);
        // Takes in the fields not compared one by one above, such as time and spam mark.
        QVERIFY(cached == fromFile);
    }

    void summaryIsCachedUntilReplaced()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        const int pos = s->AddMessage("Subject: first\r\n\r\nx\r\n");
        const QString path = m_folder + QLatin1Char('/') + nameAt(*s, pos);
        // Asked for before the file is changed, so there is a known value to hold the cached
        // answer against.
        const int size = s->GetSize(pos);
        // A change behind the store's back is not seen: the cache answers.
        QVERIFY(writeFile(path, "Subject: changed on disk, much longer\r\n\r\n"));
        QCOMPARE(s->GetSummary(pos).Subject, QByteArray("first"));
        QCOMPARE(s->GetSize(pos), size);
        const QByteArray id = s->GetUniqueId(pos);
        QVERIFY(s->ReplaceMessage(pos, "Subject: second\r\n\r\nyy\r\n"));
        // A replaced message keeps its id, and with it its file name. The digest in the name is
        // thus that of the text first filed, not of the present one.
        QCOMPARE(s->GetUniqueId(pos), id);
        QCOMPARE(s->GetSummary(pos).Subject, QByteArray("second"));
        QCOMPARE(s->ReadMessage(pos), QByteArray("Subject: second\r\n\r\nyy\r\n"));
        // 15 bytes of subject, two for its line end, two for the empty line and four for the body
        // make 23.
        QCOMPARE(s->GetSize(pos), 23);
        // No temporary file may remain after a replacement.
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".tmp")), QStringList());
    }

    void originalSize_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("size");
        QTest::newRow("server entry")
            << QByteArray("X-Quorvel-Size: 12345\r\nX-Quorvel-ServerUIDL: "
                          "u1\r\nFrom: a\r\n\r\n")
            << 12345;
        QTest::newRow("absent") << QByteArray("From: a\r\n\r\n") << -1;
        // Unlike the fields of the summary, this one is matched with its letter case.
        QTest::newRow("case respected") << QByteArray("x-quorvel-size: 5\r\n\r\n") << -1;
        QTest::newRow("after empty line")
            << QByteArray("From: a\r\n\r\nX-Quorvel-Size: 5\r\n") << -1;
        // A value that cannot be read gives -1, the same as a missing line, so callers have one
        // case to handle.
        QTest::newRow("not a number") << QByteArray("X-Quorvel-Size: many\r\n\r\n") << -1;
    }
    void originalSize()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, size);
        RecordingPrompt prompt;
        auto s = openStore();
        QCOMPARE(s->GetOriginalSize(s->AddMessage(message)), size);
    }

    void lostMessagesListedInFilingOrder()
    {
        QDir().mkpath(m_folder);
        // The times are set by hand, one second apart, since files written in a row could
        // otherwise carry the same one.
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-100);
        // Names sort the other way round than they were written.
        QVERIFY(writeFile(m_folder + QStringLiteral("/c.msg"), "1\r\n", t0));
        // The ending is matched without regard to letter case, so this one counts as a message.
        QVERIFY(writeFile(m_folder + QStringLiteral("/b.MSG"), "2\r\n", t0.addSecs(1)));
        QVERIFY(writeFile(m_folder + QStringLiteral("/a.msg"), "3\r\n", t0.addSecs(2)));
        QVERIFY(writeFile(m_folder + QStringLiteral("/notes.txt"), "x", t0));
        // A folder with a message ending and a file with another ending are both passed over:
        // three are found, not five.
        QDir().mkpath(m_folder + QStringLiteral("/dir.msg"));
        RecordingPrompt prompt;
        auto s = openStore();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests[0].text,
                 QStringLiteral("Mailbox corruption detected\nPath: %1\nFound 3 lost messages\nDo "
                                "you want to fix it now?")
                     .arg(m_folder));
        // The default answer has been taken, so the found messages are in the list already, though
        // so far only in memory.
        QCOMPARE(s->Count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(s->ReadMessage(i), QByteArray::number(i + 1) + "\r\n");
        // Not written by the check; the next Commit writes it.
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/MessList.lst")));
        QVERIFY(s->Commit());
        QCOMPARE(listedNames(m_folder), QList<QByteArray>({"c.msg", "b.MSG", "a.msg"}));
    }

    void lostMessagesAfterListedOnes()
    {
        QDir().mkpath(m_folder);
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-100);
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "listed.msg\r\n"));
        // The newest file of all, and still first in the result: listed messages keep their places
        // and found ones go behind them.
        QVERIFY(writeFile(m_folder + QStringLiteral("/listed.msg"), "0\r\n", t0.addSecs(5)));
        // Written in the same second: then by name.
        QVERIFY(writeFile(m_folder + QStringLiteral("/z.msg"), "1\r\n", t0));
        // Its time equals that of x.msg, so the names decide between the two: x before y. z.msg is
        // a second older and comes before both despite its name.
        QVERIFY(writeFile(m_folder + QStringLiteral("/y.msg"), "2\r\n", t0.addSecs(1)));
        QVERIFY(writeFile(m_folder + QStringLiteral("/x.msg"), "3\r\n", t0.addSecs(1)));
        RecordingPrompt prompt;
        prompt.answer = PromptAnswer::Yes;
        auto s = openStore();
        QCOMPARE(prompt.requests.size(), 1);
        QVERIFY(prompt.requests[0].text.contains(QStringLiteral("Found 3 lost messages\n")));
        QVERIFY(s->Commit());
        QCOMPARE(listedNames(m_folder),
                 QList<QByteArray>({"listed.msg", "z.msg", "x.msg", "y.msg"}));
    }

    // The store asks nobody itself: it reports what it found to the caller's
    // decision, which may keep the list as it is.
    void repairIsTheCallersDecision()
    {
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "gone.msg\r\nkept.msg\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/kept.msg"), "k\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/found1.msg"), "1\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/found2.msg"), "2\r\n"));
        RecordingPrompt prompt;
        QList<RepairNeeded> asked;
        {
            MessInfoClass store;
            QVERIFY(store.SetFolder(m_folder));
            store.LoadAndCheck([&asked](const RepairNeeded &n) {
                asked.append(n);
                // Refusing the repair: the missing record stays in the list and the two found
                // files stay out of it.
                return false;
            });
            QCOMPARE(store.Count(), 2); // the list as it was
        }
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].folder, m_folder);
        QCOMPARE(asked[0].lostMessages, 2);
        QCOMPARE(asked[0].lostRecords, 1);
        // Without a decision: the safe default, repaired, still asking nobody.
        MessInfoClass again;
        QVERIFY(again.SetFolder(m_folder));
        // Called without anyone to decide, the check repairs by itself: gone.msg is dropped and
        // both found files join kept.msg, which makes 3.
        again.LoadAndCheck();
        QCOMPARE(again.Count(), 3);
        QVERIFY(prompt.requests.isEmpty());
    }

    void question_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::newRow("lost record")
            << QByteArray("a.msg\r\ngone.msg\r\n") << QStringList{QStringLiteral("a.msg")}
            << QStringLiteral("1 lost records");
        // The second entry names the same file in other letters. A file can be listed once, so the
        // repeat counts as a lost record.
        QTest::newRow("name listed twice")
            << QByteArray("a.msg\r\nA.msg\r\n") << QStringList{QStringLiteral("a.msg")}
            << QStringLiteral("1 lost records");
        // Neither listed file exists and the empty line counts as a record too, which gives 3; the
        // two files on disk are not listed.
        QTest::newRow("both") << QByteArray("x.msg\r\ny.msg\r\n\r\n")
                              << QStringList{QStringLiteral("n1.msg"), QStringLiteral("n2.msg")}
                              << QStringLiteral("2 lost messages and 3 lost records");
    }
    void question()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), list));
        for (const QString &f : files)
            QVERIFY(writeFile(m_folder + QLatin1Char('/') + f, "m\r\n"));
        RecordingPrompt prompt;
        // Answering No shows that the question offers Yes as its default whatever the answer turns
        // out to be.
        prompt.answer = PromptAnswer::No;
        auto s = openStore();
        QCOMPARE(prompt.requests.size(), 1);
        const PromptRequest &r = prompt.requests[0];
        QCOMPARE(r.caption, QStringLiteral("Mailbox error"));
        QCOMPARE(r.text, QStringLiteral("Mailbox corruption detected\nPath: %1\nFound %2\nDo you "
                                        "want to fix it now?")
                             .arg(m_folder, found));
        QCOMPARE(r.icon, PromptIcon::Error);
        QCOMPARE(r.buttons, PromptButtons::YesNo);
        QCOMPARE(r.safeDefault, PromptAnswer::Yes);
    }

    void answerYesDropsLostRecordsOnly()
    {
        QDir().mkpath(m_folder);
        // The list mixes CR LF, LF and CR on purpose: all three end a record. gone.msg has no file
        // and A.MSG repeats a.msg, so two records go and new.msg is added at the end.
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"),
                          "a.msg\r\ngone.msg\nA.MSG\rb.msg\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/a.msg"), "A\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/b.msg"), "B\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/new.msg"), "N\r\n"));
        RecordingPrompt prompt; // headless answer: the safe default, Yes
        auto s = openStore();
        QCOMPARE(s->Count(), 3);
        QCOMPARE(s->ReadMessage(0), QByteArray("A\r\n"));
        QCOMPARE(s->ReadMessage(1), QByteArray("B\r\n"));
        QCOMPARE(s->ReadMessage(2), QByteArray("N\r\n"));
        // Three messages and the list. Dropping a record takes no file away with it.
        QCOMPARE(filesIn(m_folder).size(), 4); // no file touched
        s->Commit();
        prompt.requests.clear();
        // After Commit the list on disk agrees with the files, so a second check has nothing to
        // ask.
        s->LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
    }

    void answerNoKeepsLostRecords()
    {
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "gone.msg\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/extra.msg"), "E\r\n"));
        RecordingPrompt prompt;
        prompt.answer = PromptAnswer::No;
        auto s = openStore();
        // The record without a file stays and keeps its position; the file that was found is not
        // taken in.
        QCOMPARE(s->Count(), 1);
        QCOMPARE(s->ReadMessage(0), QByteArray());
        QCOMPARE(s->ReadTop(0, 5, false), QByteArray());
        // A listed message whose file is missing acts as an empty one in every reader below, with
        // -1 for the unknown original size.
        QCOMPARE(s->GetSize(0), 0);
        QCOMPARE(s->GetSummary(0), MessFileInfo());
        QCOMPARE(s->GetOriginalSize(0), -1);
        QVERIFY(!s->OpenMessage(0));
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/extra.msg")));
    }

    void letterCaseIgnoredInList()
    {
        QDir().mkpath(m_folder);
        // The record and its file differ only in letter case and must be matched, or the check
        // would report both a lost record and a lost message.
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst"), "ABC.MSG\r\n"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/abc.msg"), "x\r\n"));
        RecordingPrompt prompt;
        auto s = openStore();
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(s->Count(), 1);
    }

    void marksAndCommit()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        for (int i = 0; i < 4; ++i)
            s->AddMessage("m" + QByteArray::number(i));
        // The path is kept now because positions move once the marked messages are gone.
        const QString second = m_folder + QLatin1Char('/') + nameAt(*s, 1);
        s->MarkDeleted(1);
        s->MarkDeleted(3);
        s->MarkDeleted(2);
        s->Unmark(2);
        // Count still includes the marked messages, so positions hold until Commit; CountUnmarked
        // leaves them out, here for 1 and 3.
        QCOMPARE(s->Count(), 4);
        QCOMPARE(s->CountUnmarked(), 2);
        QVERIFY(s->IsMarked(1) && !s->IsMarked(2));
        QVERIFY(s->Commit());
        QCOMPARE(s->Count(), 2);
        QVERIFY(!QFile::exists(second));
        // What was at position 2 has moved to 1, as the message before it was removed.
        QCOMPARE(s->ReadMessage(1), QByteArray("m2\r\n"));
        QCOMPARE(listedNames(m_folder).size(), 2);
        // A file that vanished before Commit is dropped all the same.
        s->MarkDeleted(0);
        QFile::remove(m_folder + QLatin1Char('/') + nameAt(*s, 0));
        s->Commit();
        QCOMPARE(s->Count(), 1);
    }

    // A list that cannot be replaced (a full disk; here its temporary name is
    // taken by a folder) removes nothing: the old list still names every file.
    void removalWithoutAWritableListKeepsEverything()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        for (int i = 0; i < 3; ++i)
            s->AddMessage("m" + QByteArray::number(i));
        // Puts all three names into the list on disk first, so that there is a full list to
        // compare with later.
        QVERIFY(s->Sync());
        const QByteArray firstId = s->GetUniqueId(0);
        const QString first = m_folder + QLatin1Char('/') + nameAt(*s, 0);
        const QString second = m_folder + QLatin1Char('/') + nameAt(*s, 1);
        const QList<QByteArray> listedBefore = listedNames(m_folder);
        const QString blocker = m_folder + QStringLiteral("/MessList.lst.tmp");
        // The new list is written under this name before it takes the old one's place. A folder
        // there makes that step fail without any need for a full disk.
        QVERIFY(QDir().mkdir(blocker));

        s->MarkDeleted(1);
        QVERIFY(!s->Commit());
        QCOMPARE(s->Count(), 3);
        // The mark survives the failed Commit, so a later one can still carry it out.
        QVERIFY(s->IsMarked(1));
        QVERIFY(QFile::exists(second));
        QVERIFY(!s->RemoveMessage(firstId));
        QCOMPARE(s->Count(), 3);
        // RemoveMessage takes back what it did on failure: its message must not stay marked, or
        // the next Commit would delete it after the caller was told it failed.
        QVERIFY(!s->IsMarked(0));
        QVERIFY(QFile::exists(first));
        QCOMPARE(listedNames(m_folder), listedBefore);

        QVERIFY(QDir().rmdir(blocker));
        QVERIFY(s->RemoveMessage(firstId));
        QCOMPARE(s->Count(), 1); // the marked one went with it
        QVERIFY(!QFile::exists(first) && !QFile::exists(second));
        QCOMPARE(s->ReadMessage(0), QByteArray("m2\r\n"));
        QCOMPARE(listedNames(m_folder).size(), 1);
        QVERIFY(!s->RemoveMessage(firstId)); // no longer listed
    }

    // Several at once, as the processing thread lets go of a pass: one list
    // names what stays; ids not listed are passed over; a list that cannot be
    // replaced removes none of them.
    void removeSeveral_data()
    {
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<bool>("withUnlisted");
        QTest::addColumn<bool>("listBlocked");
        QTest::newRow("first three") << QList<int>{0, 1, 2} << false << false;
        // The ids are not in list order, so the result must not depend on how the caller sorts
        // them.
        QTest::newRow("scattered, with an id not listed") << QList<int>{4, 1} << true << false;
        QTest::newRow("none listed") << QList<int>{} << true << false;
        QTest::newRow("list cannot be replaced") << QList<int>{0, 3} << false << true;
    }
    void removeSeveral()
    {
        QFETCH(QList<int>, removed);
        QFETCH(bool, withUnlisted);
        QFETCH(bool, listBlocked);
        RecordingPrompt prompt;
        auto s = openStore();
        for (int i = 0; i < 5; ++i)
            QVERIFY(s->AddMessage("m" + QByteArray::number(i)) >= 0);
        QVERIFY(s->Sync());
        QList<QByteArray> ids;
        QList<QByteArray> keptTexts;
        for (int i = 0; i < 5; ++i) {
            if (removed.contains(i))
                ids.append(s->GetUniqueId(i));
            else
                keptTexts.append("m" + QByteArray::number(i) + "\r\n");
        }
        // Too short for an id made by the store, which has 64 digits, so it matches nothing.
        if (withUnlisted)
            ids.append("00000000000000000000000000000000");
        const QString blocker = m_folder + QStringLiteral("/MessList.lst.tmp");
        if (listBlocked)
            QVERIFY(QDir().mkdir(blocker));
        const QList<QByteArray> listedBefore = listedNames(m_folder);

        // Ids that are not listed are no failure: the call returns true even when none of them is
        // found. Only the list that cannot be written makes it false.
        QCOMPARE(s->RemoveMessages(ids), !listBlocked);
        QList<QByteArray> texts;
        for (int i = 0; i < s->Count(); ++i)
            texts.append(s->ReadMessage(i));
        if (listBlocked) {
            QCOMPARE(s->Count(), 5);
            // After the failure no message may be left marked, as the next Commit would remove it.
            QCOMPARE(s->CountUnmarked(), 5);
            QCOMPARE(listedNames(m_folder), listedBefore);
            return;
        }
        QCOMPARE(texts, keptTexts);
        QCOMPARE(listedNames(m_folder).size(), keptTexts.size());
        // The kept messages and the list; the removed files stay as empty
        // spares for the next filings.
        const QStringList files = filesIn(m_folder);
        // The filter looks for the text anywhere in the name, so spares ending in .msg.tmp match
        // both; subtracting them leaves the real messages.
        QCOMPARE(files.filter(QStringLiteral(".msg")).size() -
                     files.filter(QStringLiteral(".tmp")).size(),
                 keptTexts.size());
        QVERIFY(files.contains(QStringLiteral("MessList.lst")));
        for (const QString &f : files.filter(QStringLiteral(".tmp")))
            QCOMPARE(QFileInfo(m_folder + QLatin1Char('/') + f).size(), 0);
        QCOMPARE(files.filter(QStringLiteral(".tmp")).size(), qsizetype(removed.size()));
    }

    // The files of removed messages are emptied and written into by the next
    // filings instead of new files; a reload and the store's end remove the
    // ones left.
    void removedFilesServeTheNextFilings()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        // Far longer than the text filed later, so a spare that was not emptied would show old
        // text behind the new one.
        for (int i = 0; i < 3; ++i)
            s->AddMessage("a longer message " + QByteArray::number(i).repeated(500));
        QVERIFY(s->Sync());
        // A message file readable by others, as an older copy may have left.
        for (int i = 0; i < 2; ++i)
            QVERIFY(QFile::setPermissions(m_folder + QLatin1Char('/') + nameAt(*s, i),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(s->RemoveMessages({s->GetUniqueId(0), s->GetUniqueId(1)}));
        QStringList spares = filesIn(m_folder).filter(QStringLiteral(".msg.tmp"));
        QCOMPARE(spares.size(), 2);
        QSet<quint64> spareInodes;
        // The inode stays the same when a file is renamed, so it shows whether a later message was
        // written into one of these files or into a new one.
        for (const QString &f : std::as_const(spares))
            spareInodes.insert(inodeOf(m_folder + QLatin1Char('/') + f));

        const int pos = s->AddMessage("short");
        const QString filed = m_folder + QLatin1Char('/') + nameAt(*s, pos);
        QVERIFY(spareInodes.contains(inodeOf(filed)));
        QCOMPARE(readFile(filed), QByteArray("short\r\n"));
        // Only its owner may read a new message, whatever the file it reuses
        // allowed.
        QCOMPARE(QFileInfo(filed).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(s->ReadMessage(pos), QByteArray("short\r\n"));
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".msg.tmp")).size(), 1);
        // Lists the message just filed, so that the reload below starts with list and files in
        // agreement.
        QVERIFY(s->Sync());

        // A reload takes the spares for the stale temporaries they look like.
        s->LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".tmp")), QStringList());
        // The spares are gone from disk at this point, so the store must have forgotten them as
        // well and create a new file.
        QVERIFY(s->AddMessage("after the reload") >= 0);
        QCOMPARE(s->ReadMessage(s->Count() - 1), QByteArray("after the reload\r\n"));

        QVERIFY(s->RemoveMessage(s->GetUniqueId(0)));
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".tmp")).size(), 1);
        // Destroying the store has to clear away the spare made just before.
        s.reset();
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".tmp")), QStringList());
        MessInfoClass again;
        again.SetFolder(m_folder);
        again.LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
        // Three filed, two removed, two filed and one removed leave 2.
        QCOMPARE(again.Count(), 2);
    }

    void outOfRangePositions_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("-1") << -1;
        // The first position past the end, as two messages are filed below.
        QTest::newRow("count") << 2;
        QTest::newRow("huge") << (1 << 30);
    }
    void outOfRangePositions()
    {
        QFETCH(int, position);
        RecordingPrompt prompt;
        auto s = openStore();
        s->AddMessage("a");
        s->AddMessage("b");
        // Writes the list before the calls, so that its bytes can be compared once they are done.
        s->Commit();
        const QByteArray list = readFile(m_folder + QStringLiteral("/MessList.lst"));
        s->MarkDeleted(position);
        QVERIFY(!s->IsMarked(position));
        s->Unmark(position);
        QVERIFY(!s->ReplaceMessage(position, "x"));
        QCOMPARE(s->ReadMessage(position), QByteArray());
        QCOMPARE(s->ReadTop(position, 3, false), QByteArray());
        QCOMPARE(s->GetSummary(position), MessFileInfo());
        QCOMPARE(s->GetOriginalSize(position), -1);
        QCOMPARE(s->GetSize(position), 0);
        QCOMPARE(s->GetUniqueId(position), QByteArray());
        QVERIFY(!s->OpenMessage(position));
        // Had a position outside the list left a mark or changed an entry, this Commit would write
        // it out.
        s->Commit();
        QCOMPARE(s->Count(), 2);
        QCOMPARE(readFile(m_folder + QStringLiteral("/MessList.lst")), list);
    }

    void listLagsUntilSyncButNothingIsLost()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        // Writes an empty list, so the file exists and can be seen to fall behind while messages
        // are filed.
        s->Commit();
        for (int i = 0; i < 5; ++i)
            s->AddMessage("m" + QByteArray::number(i));
        // Filing does not rewrite the list ...
        QCOMPARE(listedNames(m_folder).size(), 0);
        // ... and a check in between knows those messages are no corruption.
        s->LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
        // The reload must keep messages known only in memory and may not fall back to the empty
        // list on disk.
        QCOMPARE(s->Count(), 5);
        s->AddMessage("late");
        QVERIFY(s->Sync());
        QCOMPARE(listedNames(m_folder).size(), 6);
        QCOMPARE(filesIn(m_folder).filter(QStringLiteral(".tmp")), QStringList());
        // Another store on the same folder (a restart) sees all in order.
        MessInfoClass again;
        again.SetFolder(m_folder);
        again.LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(again.Count(), 6);
        QCOMPARE(again.ReadMessage(5), QByteArray("late\r\n"));
    }

    // A removal (the processing thread letting go of a pass) does not flush
    // the messages filed since the last Sync: the list it writes leaves them
    // out, lagging as after filing, and the next Sync completes it. A crash in
    // between loses and duplicates nothing.
    void removalLeavesUnflushedMessagesOutUntilSync()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        for (int i = 0; i < 3; ++i)
            s->AddMessage("old" + QByteArray::number(i));
        // Parts the messages in two: the three old ones are listed on disk, the two filed next are
        // not.
        QVERIFY(s->Sync());
        s->AddMessage("new0");
        s->AddMessage("new1");
        const QByteArray firstId = s->GetUniqueId(0);
        QVERIFY(s->RemoveMessage(firstId));
        QCOMPARE(s->Count(), 4);
        const QList<QByteArray> listed = listedNames(m_folder);
        // Of the four that remain, the list names just old1 and old2, now at positions 0 and 1.
        QCOMPARE(listed.size(), 2);
        QVERIFY(listed.contains(QFile::encodeName(nameAt(*s, 0))));
        QVERIFY(listed.contains(QFile::encodeName(nameAt(*s, 1))));
        {
            // What a crash now leaves: the two new files are found again.
            MessInfoClass reader;
            reader.SetFolder(m_folder);
            reader.LoadAndCheck(AskRepair);
            QCOMPARE(prompt.requests.size(), 1);
            QVERIFY(prompt.requests[0].text.contains(QStringLiteral("Found 2 lost messages\n")));
            QCOMPARE(reader.Count(), 4);
            QByteArrayList texts;
            for (int i = 0; i < reader.Count(); ++i)
                texts.append(reader.ReadMessage(i));
            // Files written in the same instant are found in any order.
            std::sort(texts.begin() + 2, texts.end());
            QCOMPARE(texts, QByteArrayList({"old1\r\n", "old2\r\n", "new0\r\n", "new1\r\n"}));
        }
        prompt.requests.clear();
        QVERIFY(s->Sync());
        QCOMPARE(listedNames(m_folder).size(), 4);
        MessInfoClass again;
        again.SetFolder(m_folder);
        again.LoadAndCheck(AskRepair);
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(again.Count(), 4);
        // In the store's own list the new messages kept their order, so after Sync new1 is last.
        QCOMPARE(again.ReadMessage(3), QByteArray("new1\r\n"));
    }

    void messagesNotYetListedComeBackAfterACrash()
    {
        RecordingPrompt prompt;
        {
            auto s = openStore();
            // Leaves an empty list on disk for the next store to start from.
            s->Commit();
        }
        // What a killed process leaves: files written, the list not yet.
        MessInfoClass writer;
        writer.SetFolder(m_folder);
        writer.LoadAndCheck(AskRepair);
        writer.AddMessage("one");
        writer.AddMessage("two");
        MessInfoClass reader;
        reader.SetFolder(m_folder);
        reader.LoadAndCheck(AskRepair);
        QCOMPARE(prompt.requests.size(), 1);
        QVERIFY(prompt.requests[0].text.contains(QStringLiteral("Found 2 lost messages\n")));
        QCOMPARE(reader.Count(), 2);
    }

    void staleTemporaryFilesRemoved()
    {
        QDir().mkpath(m_folder);
        QVERIFY(writeFile(m_folder + QStringLiteral("/x.msg.tmp"), "torn"));
        QVERIFY(writeFile(m_folder + QStringLiteral("/MessList.lst.tmp"), "torn"));
        RecordingPrompt prompt;
        auto s = openStore();
        // Leftovers of an interrupted write are removed without a question; they count neither as
        // messages nor as damage.
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(s->Count(), 0);
        QCOMPARE(filesIn(m_folder), QStringList());
    }

    void addFailsWhenFolderCannotTakeFiles()
    {
        RecordingPrompt prompt;
        auto s = openStore();
        s->AddMessage("kept");
        QVERIFY(QDir(m_folder).removeRecursively());
        // The failed message must not get a place in the list: -1 is returned and the count stays
        // at 1, with the message filed before still in it.
        QCOMPARE(s->AddMessage("lost"), -1);
        QCOMPARE(s->Count(), 1);
    }

    void destroyCommitsMarks()
    {
        RecordingPrompt prompt;
        QString marked;
        {
            auto s = openStore();
            s->AddMessage("keep");
            s->AddMessage("drop");
            marked = m_folder + QLatin1Char('/') + nameAt(*s, 1);
            // No Commit follows; leaving the block destroys the store, which has to carry out the
            // mark and write the list by itself.
            s->MarkDeleted(1);
        }
        QVERIFY(!QFile::exists(marked));
        QCOMPARE(listedNames(m_folder).size(), 1);
        auto again = openStore();
        QVERIFY(prompt.requests.isEmpty());
        QCOMPARE(again->ReadMessage(0), QByteArray("keep\r\n"));
    }

    void lastBoxKeepsTheNewest()
    {
        RecordingPrompt prompt;
        auto last = openStore();
        // The fourth filing goes over the limit of 3, so the oldest, m1, is removed and m2 becomes
        // position 0.
        for (int i = 1; i <= 4; ++i)
            QVERIFY(AddToLast(*last, "m" + QByteArray::number(i), 3) >= 0);
        QCOMPARE(last->Count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(last->ReadMessage(i), "m" + QByteArray::number(i + 2) + "\r\n");
        TrimBox(*last, 1);
        QCOMPARE(last->Count(), 1);
        QCOMPARE(last->ReadMessage(0), QByteArray("m4\r\n"));
        // A limit of 0 empties the box; it does not mean that there is no limit.
        TrimBox(*last, 0);
        QCOMPARE(last->Count(), 0);
    }

    void accountBinding()
    {
        AccountSettings settings;
        settings.Directory = m_dir->path() + QStringLiteral("/acct");
        QDir().mkpath(settings.Directory + QStringLiteral("/Last"));
        QDir().mkpath(settings.Directory + QStringLiteral("/Inbox"));
        // Both folders hold a message but no list, so binding has to ask about these two and about
        // no other box.
        QVERIFY(writeFile(settings.Directory + QStringLiteral("/Last/l.msg"), "L\r\n"));
        QVERIFY(writeFile(settings.Directory + QStringLiteral("/Inbox/i.msg"), "I\r\n"));
        RecordingPrompt prompt;
        ServerInfo account(settings);
        BindAccountStoresWith(account, AskRepair);
        for (MailBox box : kAllBoxes) {
            const QString folder = settings.Directory + QLatin1Char('/') + BoxFolderName(box);
            QVERIFY(AccountBox(account, box));
            QCOMPARE(AccountBox(account, box)->Folder(), folder);
            // Binding writes the list of each box, also where the box is empty or its folder did
            // not exist before.
            QVERIFY2(QFile::exists(folder + QStringLiteral("/MessList.lst")), qPrintable(folder));
        }
        QCOMPARE(prompt.requests.size(), 2);
        // Inbox is asked about before Last, although the test created Last first: the order is
        // that of binding.
        QVERIFY(prompt.requests[0].text.contains(QStringLiteral("/Inbox\n")));
        QVERIFY(prompt.requests[1].text.contains(QStringLiteral("/Last\n")));
        QCOMPARE(listedNames(settings.Directory + QStringLiteral("/Last")),
                 QList<QByteArray>{"l.msg"});
        account.Processing->AddMessage("p");
        // Filing alone leaves the list as it was; syncing the account is what brings the new
        // message into it.
        QVERIFY(SyncAccountStores(account));
        QCOMPARE(listedNames(settings.Directory + QStringLiteral("/Processing")).size(), 1);
    }

private:
    static quint64 inodeOf(const QString &path)
    {
        // The struct keyword is needed because a function has the same name; the empty braces set
        // all fields to zero.
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    }
    static QByteArray MessageLinesNormalized(const QByteArray &text)
    {
        QByteArray out = text;
        // The order of the steps matters: CR LF is reduced first, so that its CR is not taken for
        // a line end of its own in the next step. "a\r\r\nb" thus becomes a, an empty line and b,
        // as the store writes it.
        out.replace("\r\n", "\n");
        out.replace('\r', '\n');
        out.replace("\n", "\r\n");
        // Fits texts with something in them; an empty one would get a line end here, while the
        // store leaves it empty.
        if (!out.endsWith("\r\n"))
            out += "\r\n";
        return out;
    }
};

QTEST_GUILESS_MAIN(TestMessInfo)
#include "tst_messinfo.moc"
