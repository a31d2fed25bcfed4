// SPDX-License-Identifier: GPL-3.0-or-later
// The messages a learning command finds in what the user names: a single
// message, an mbox, a maildir, standard input; each with CR LF line ends.
#include "MessageFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Relative path -> content; a path ending in "/" is an empty folder.
using Layout = QMap<QString, QByteArray>;
// The table's values travel through the meta-type system, so the alias is made known to it for
// addColumn<Layout>() and QFETCH(Layout, ...).
Q_DECLARE_METATYPE(Layout)

namespace {

// kOne ends its lines with LF and kTwo with CR LF, so rows using the first check the conversion,
// and rows using the second check that no second CR is added.
const QByteArray kOne = "From: a@example.org\nSubject: one\n\nbody one\n";
const QByteArray kTwo = "From: b@example.org\r\nSubject: two\r\n\r\nbody two\r\n";

// What read() found, one line per item: "name=text" or "name!error", with the
// folder's path taken out of both.
QStringList found(const QString &root, const QString &argument, const QByteArray &input = {})
{
    // QBuffer wants a modifiable array, so the const input is copied; declared before the buffer,
    // the copy also outlives it.
    QByteArray in = input;
    QBuffer buffer(&in);
    buffer.open(QIODevice::ReadOnly);
    QStringList out;
    // Items are appended in the order they are reported, so comparing the lists checks the order
    // as well as the contents.
    MessageFiles::read(argument, buffer, [&](const MessageFiles::Item &item) {
        QString name = item.name;
        // With an empty root, as for standard input, this takes out every "/"; the names expected
        // there have none.
        name.remove(root + u'/');
        // The error wins: an item carrying both an error and text would show up here with its
        // error only.
        if (item.error.isEmpty())
            out.append(name + u'=' + QString::fromLatin1(item.text));
        else
            out.append(name + u'!' + QString(item.error).remove(root + u'/'));
    });
    return out;
}

} // namespace

// Qt Test runs each slot once per row of the table that the slot with the same name plus "_data"
// fills.
class TestMessageFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("expected");

        const QString one = u"From: a@example.org\r\nSubject: one\r\n\r\nbody one\r\n"_s;
        const QString two = QString::fromLatin1(kTwo);
        QTest::newRow("single message, LF made CR LF")
            << Layout{{u"m.eml"_s, kOne}} << u"m.eml"_s << QStringList{u"m.eml="_s + one};
        QTest::newRow("single message, CR LF kept")
            << Layout{{u"m.eml"_s, kTwo}} << u"m.eml"_s << QStringList{u"m.eml="_s + two};
        // The blank line before each "From " belongs to the file; a blank line
        // of the message's own (before the next one) stays.
        QTest::newRow("mbox with three messages")
            << Layout{{u"box"_s, "From a@x Mon Jan  1 00:00:00 2024\n" + kOne +
                                     "\nFrom b@x Mon Jan  1 00:00:00 2024\n" + kTwo +
                                     "\r\nFrom c@x Tue Jan  2 00:00:00 2024\n"
                                     "From: c@example.org\n\nlast\n\n\n"}}
            << u"box"_s
            << QStringList{u"box:1="_s + one, u"box:2="_s + two,
                           u"box:3=From: c@example.org\r\n\r\nlast\r\n\r\n"_s};
        // Exactly one ">" comes off a line that has only ">" before "From ", so ">>From deeper"
        // becomes ">From deeper". "> From" has a space in between and stays, and "Fromage" lacks
        // the space after "From", so it is ordinary text.
        QTest::newRow("mbox quoting undone")
            << Layout{{u"box"_s, "From a@x Mon Jan  1 00:00:00 2024\nFrom: a@example.org\n\n"
                                 ">From the start\n>>From deeper\n> From not quoted\nFromage\n"}}
            << u"box"_s
            << QStringList{u"box:1=From: a@example.org\r\n\r\nFrom the start\r\n>From "
                           "deeper\r\n> From not quoted\r\nFromage\r\n"_s};
        // The refused entry still uses up its number: the good message after it is box:2, not
        // box:1.
        QTest::newRow("mbox entry that is no message")
            << Layout{{u"box"_s, "From a@x Mon Jan  1 00:00:00 2024\nhello there\n\n"
                                 "From b@x Mon Jan  1 00:00:00 2024\n" +
                                     kTwo}}
            << u"box"_s << QStringList{u"box:1!box:1: not a mail message"_s, u"box:2="_s + two};
        // An empty file has to give one error item, not an empty list. The name shows twice
        // because the error text itself starts with it.
        QTest::newRow("empty file") << Layout{{u"empty"_s, {}}} << u"empty"_s
                                    << QStringList{u"empty!empty: empty, no message in it"_s};
        QTest::newRow("text file")
            << Layout{{u"notes.txt"_s, "just some notes\nno header\n"}} << u"notes.txt"_s
            << QStringList{u"notes.txt!notes.txt: not a mail message"_s};
        // The length is given because the data holds NUL bytes; without it QByteArray would stop
        // at the first one and keep 8 bytes instead of 10.
        QTest::newRow("binary file")
            << Layout{{u"x.png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}} << u"x.png"_s
            << QStringList{u"x.png!x.png: not a mail message"_s};
        QTest::newRow("missing file") << Layout{} << u"nothing"_s
                                      << QStringList{u"nothing!nothing: no such file or folder"_s};
        // cur/ before new/, each by name; tmp/, hidden files, subfolders and
        // the server's own files beside them are no mail.
        QTest::newRow("maildir") << Layout{{u"md/cur/2:2,S"_s, kTwo},
                                           {u"md/cur/1:2,"_s, kOne},
                                           {u"md/new/3"_s, "From: c@example.org\n\nnew\n"},
                                           {u"md/new/.hidden"_s, kOne},
                                           {u"md/new/sub/"_s, {}},
                                           {u"md/tmp/4"_s, kOne},
                                           {u"md/dovecot-uidlist"_s, "3 V1 N2\n"},
                                           {u"md/cur/junk"_s, "not mail\n"}}
                                 << u"md"_s
                                 << QStringList{u"md/cur/1:2,="_s + one, u"md/cur/2:2,S="_s + two,
                                                u"md/cur/junk!md/cur/junk: not a mail message"_s,
                                                u"md/new/3=From: c@example.org\r\n\r\nnew\r\n"_s};
        // One of the two folders is enough to make a maildir; a missing cur/ is not reported.
        QTest::newRow("maildir with only new/")
            << Layout{{u"md/new/1"_s, kOne}} << u"md"_s << QStringList{u"md/new/1="_s + one};
        // Unlike an empty file, a maildir without messages is no error: nothing is reported at
        // all.
        QTest::newRow("empty maildir")
            << Layout{{u"md/cur/"_s, {}}, {u"md/new/"_s, {}}} << u"md"_s << QStringList{};
        // The message inside is not looked for; the folder as a whole gives a single error.
        QTest::newRow("folder that is no maildir")
            << Layout{{u"docs/a.eml"_s, kOne}} << u"docs"_s
            << QStringList{u"docs!docs: a folder, but no maildir (it has neither cur/ nor new/)"_s};
    }

    // Builds the row's layout in a fresh temporary folder, then compares all that found() lists
    // for the argument.
    void read()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, argument);
        QFETCH(QStringList, expected);
        QTemporaryDir tmp;
        for (auto it = layout.cbegin(); it != layout.cend(); ++it) {
            const QString path = tmp.filePath(it.key());
            // A key ending in "/" is made as a folder itself, any other key only gets its parent
            // folder. mkpath() also succeeds when the folder exists, so several files can share
            // one.
            QVERIFY(QDir().mkpath(it.key().endsWith(u'/') ? path : QFileInfo(path).path()));
            if (it.key().endsWith(u'/'))
                continue;
            // The file object lives for one round of the loop; its destructor flushes and closes
            // it, so the content is on disk before found() reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(it.value()), it.value().size());
        }
        // The temporary path differs on each run, so it is passed as the root to be cut out of
        // names and errors.
        QCOMPARE(found(tmp.path(), tmp.filePath(argument)), expected);
    }

    void standardInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        // Without a "From " line the input is one message and its name has no number; with one it
        // is read as an mbox, and even a sole message is numbered ":1".
        QTest::newRow("one message")
            << kOne
            << QStringList{
                   u"standard input=From: a@example.org\r\nSubject: one\r\n\r\nbody one\r\n"_s};
        // As procmail and formail hand a message on: with its "From " line.
        QTest::newRow("with a From line")
            << "From a@x Mon Jan  1 00:00:00 2024\n" + kTwo
            << QStringList{u"standard input:1="_s + QString::fromLatin1(kTwo)};
        QTest::newRow("nothing") << QByteArray()
                                 << QStringList{u"standard input!standard input: empty, no message "
                                                "in it"_s};
    }

    void standardInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        // The argument "-" selects the buffer in place of a path; no folder is involved, so the
        // root is empty.
        QCOMPARE(found(QString(), u"-"_s, input), expected);
    }

    // A FIFO named as a message would block open() and every read: refused.
    void fifoRefusedWithoutWaiting()
    {
        QTemporaryDir tmp;
        const QString fifo = tmp.filePath(u"pipe"_s);
        // Nobody opens the other end, so a plain blocking open for reading would never return.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QStringList out = found(tmp.path(), fifo);
        QCOMPARE(out.size(), 1);
        // Only the start is compared, which leaves the wording of the reason open. The size check
        // above makes out[0] valid.
        QVERIFY2(out[0].startsWith(u"pipe!pipe: can't read it: "_s), qPrintable(out[0]));
    }

    // A message past the limit is cut off, reported, and the next one is read.
    void oversizedMboxMessage()
    {
        // With CR LF ends the first message would take 21 + 2 + 10 * 18 = 203 bytes, far over 40,
        // while the second takes 21 + 2 + 7 = 30 and fits.
        MessageFiles::MboxSplitter splitter(40);
        QByteArrayList lines{"From a@x\n", "From: a@example.org\n", "\n"};
        for (int i = 0; i < 10; ++i)
            lines.append("a long body line\n");
        lines += QByteArrayList{"\n", "From b@x\n", "From: b@example.org\n", "\n", "short\n"};
        QList<std::pair<QByteArray, bool>> done;
        for (const QByteArray &line : lines) {
            // True means that this line began a new message and the one before it is complete, so
            // that one must be taken now, before more lines are added. The braces evaluate left to
            // right: oversized() is asked after take() and must still speak of the message just
            // taken.
            if (splitter.addLine(line))
                done.append({splitter.take(), splitter.oversized()});
        }
        // No separator follows the last message, so finish() has to bring it out.
        if (splitter.finish())
            done.append({splitter.take(), splitter.oversized()});
        QCOMPARE(done.size(), 2);
        QVERIFY(done[0].second);
        // The limit is an upper bound; where exactly the text is cut is left open.
        QVERIFY(done[0].first.size() <= 40);
        // The flag must not carry over from the long message to the next one.
        QCOMPARE(done[1], std::pair(QByteArray("From: b@example.org\r\n\r\nshort\r\n"), false));
    }

    // A line longer than one read goes on as it is: the "From " of its rest
    // starts no message.
    void longLineIsNoSeparator()
    {
        MessageFiles::MboxSplitter splitter;
        // The first separator completes nothing, so it gives false like the ordinary lines after
        // it.
        QVERIFY(!splitter.addLine("From a@x\n"));
        QVERIFY(!splitter.addLine("From: a@example.org\n"));
        QVERIFY(!splitter.addLine("\n"));
        QVERIFY(!splitter.addLine("xxxx"));
        // False marks this piece as the rest of the line begun with "xxxx". The two are joined
        // with nothing between them, and CR LF comes once, after the second piece.
        QVERIFY(!splitter.addLine("From here on\n", false));
        QVERIFY(splitter.finish());
        QCOMPARE(splitter.take(), QByteArray("From: a@example.org\r\n\r\nxxxxFrom here on\r\n"));
    }
};

// No test needs a window, so a core application without a display will do.
QTEST_GUILESS_MAIN(TestMessageFiles)
#include "tst_messagefiles.moc"
