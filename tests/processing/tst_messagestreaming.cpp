// SPDX-License-Identifier: GPL-3.0-or-later
// Large messages are filed in pieces, with their "X-" lines inserted as they
// are copied: the Inbox and Last copies are byte for byte what the message
// held whole would give, and plug-ins that take the text still get all of it.
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "MessageLines.h"
#include "MessageProcessor.h"
#include "ProcessingParts.h"
#include "TextLines.h"
#include "WhiteBlackLists.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The store's reading of a text: every line ended by CR LF.
QByteArray storeForm(const QByteArray &text)
{
    return TextLines::joinCrLf(TextLines::split(text));
}

constexpr qsizetype kChunk = 64 * 1024; // the reader's piece size

struct FakePlugins : PluginCallInterface
{
    bool takes = true;
    QByteArray replacement; // when set, the plug-in changes the text to it
    QList<qsizetype> seenSizes;
    int count() const override { return 1; }
    bool takesText(int) const override { return takes; }
    PluginVerdict processMessage(int, int, const QByteArray &text, const QByteArray &) override
    {
        seenSizes.append(text.size());
        if (replacement.isEmpty())
            return {};
        return PluginVerdict{true, false, replacement};
    }
};

} // namespace

class TestMessageStreaming : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings, logs and lists of this test's own, made anew for each.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;
    std::shared_ptr<FakePlugins> m_plugins;

    ServerInfo &account() { return m_accounts->At(0); }

    std::unique_ptr<MessageProcessor> processor(bool withPlugins)
    {
        MessageProcessor::Services s;
        s.status = [](const QByteArray &) {};
        if (withPlugins) {
            s.plugins = m_plugins;
            s.pluginCount = 1;
        }
        return std::make_unique<MessageProcessor>(account(), m_parts->shared(), std::move(s));
    }

    static QByteArray bigMessage(qsizetype bodyBytes)
    {
        QByteArray m = "Received: from relay (198.51.100.9) by mx\r\n"
                       "From: a@example.org\r\nTo: me@example.org\r\nSubject: big\r\n\r\n";
        const QByteArray line = "A line of body text, long enough to be ordinary......\r\n";
        while (m.size() < bodyBytes)
            m += line;
        return m + ".\r\n";
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        AccountSettings s;
        static int run = 0;
        s.Name = "str" + QByteArray::number(++run);
        s.Directory = m_dir.filePath(QString::number(run));
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        m_accounts->AddAccount(s);
        m_plugins = std::make_shared<FakePlugins>();
    }
    void cleanup() { m_accounts.reset(); }

    // The pieces give what the whole text in memory gives, wherever the line
    // ends and the blank line fall against the pieces.
    void piecesAsTheWholeText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n.\r\n");
        QTest::newRow("no blank line") << QByteArray("A: 1\r\nB: 2\r\n");
        QTest::newRow("blank line first") << QByteArray("\r\n\r\nbody\r\n");
        QTest::newRow("empty line then header") << QByteArray("\r\nA: 1\r\n\r\nbody\r\n");
        QTest::newRow("LF only") << QByteArray("A: 1\nB: 2\n\nbody\n.\n");
        QTest::newRow("CR only") << QByteArray("A: 1\rB: 2\r\rbody\r");
        QTest::newRow("mixed ends, no last end") << QByteArray("A: 1\r\n\n\rbody\r\rend");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("NUL bytes") << QByteArray("A: \0x\r\n\r\nb\0dy\r\n", 16);
        QTest::newRow("one long line") << QByteArray(3 * kChunk + 5, 'x');
        // CR LF split between two pieces.
        QTest::newRow("CR LF across pieces")
            << QByteArray(kChunk - 1, 'h') + "\r\nA: 1\r\n\r\nbody\r\n";
        QTest::newRow("CR then LF alone across pieces")
            << QByteArray(kChunk - 1, 'h') + "\r\n\nbody\r\n";
        // The blank line begins at each offset around the end of a piece.
        for (qsizetype at = kChunk - 5; at <= kChunk + 1; ++at) {
            QTest::addRow("blank line at %lld", static_cast<long long>(at))
                << QByteArray(at, 'h') + "\r\n\r\n" + QByteArray(2 * kChunk, 'b') + "\r\n";
        }
    }
    void piecesAsTheWholeText()
    {
        QFETCH(QByteArray, text);
        const QByteArray lines = "X-One: 1\r\nX-Two: 2\r\n";
        const QByteArray whole = storeForm(text);
        QByteArray source = text;
        QBuffer device(&source);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QByteArray out;
        qsizetype largestPiece = 0;
        QVERIFY(MessageLines::writeWithLines(device, lines, [&](QByteArrayView piece) {
            largestPiece = std::max(largestPiece, piece.size());
            out += piece;
            return true;
        }));
        QCOMPARE(out, InsertAddedLines(whole, lines));
        QVERIFY(largestPiece <= 2 * kChunk + 3);

        for (const qsizetype keep : {qsizetype(0), qsizetype(7), qsizetype(1 << 20)}) {
            QVERIFY(device.seek(0));
            QByteArray header;
            qint64 length = -1;
            QVERIFY(MessageLines::readHeaderBlock(device, keep, header, length));
            QCOMPARE(length, qint64(HeaderLength(whole)));
            QCOMPARE(header, whole.left(std::min<qsizetype>(keep, qsizetype(length))));
        }
    }

    // Held whole or filed in pieces: the same copies in the Inbox and the
    // Last box, named after their text's digest (as the journal knows them),
    // with the relay looked up from the header read alone.
    void filedCopies_data()
    {
        QTest::addColumn<qsizetype>("bodyBytes");
        QTest::newRow("held whole") << qsizetype(10 * 1024);
        QTest::newRow("in pieces") << qsizetype(3 * MessageProcessor::kHeldWhole);
    }
    void filedCopies()
    {
        QFETCH(qsizetype, bodyBytes);
        GlobalSettings &g = m_parts->settings;
        g.XSizeHeaders = g.XSizeMessage = g.XSizeFull = true;
        g.SaveLastEnabled = true;
        g.SaveLastNum = 5;
        g.RBLCheckEnable = true;
        IPList black;
        black.append("198.51.100.9/255.255.255.255", "listed relay");
        m_parts->lists.setBlackIP(black);
        const QByteArray text = bigMessage(bodyBytes);
        QVERIFY(account().Processing->AddMessage(text) >= 0);
        auto p = processor(false);
        QCOMPARE(p->processFirst(), MessageProcessor::Outcome::Filed);
        QCOMPARE(account().Processing->Count(), 0);
        QCOMPARE(account().Inbox->Count(), 1);
        const QByteArray filed = account().Inbox->ReadMessage(0);
        QVERIFY(p->addedLines().contains("X-Spam-Mark: BlackListed by Quorvel: listed relay\r\n"));
        const qsizetype headerLength = HeaderLength(text);
        QVERIFY(p->addedLines().contains(
            "X-Size-Message: " + QByteArray::number(text.size() - headerLength) + "\r\n"));
        QVERIFY(p->addedLines().contains("X-Size-Full: " + QByteArray::number(text.size())));
        QCOMPARE(filed, InsertAddedLines(text, p->addedLines()));
        QVERIFY(account().Inbox->GetUniqueId(0).endsWith(MessInfoClass::Digest(filed)));
        QVERIFY(account().Inbox->GetSummary(0).SpamMark);
        QCOMPARE(account().Last->Count(), 1);
        QCOMPARE(account().Last->ReadMessage(0), filed);
    }

    // A large message with a plug-in: one that takes the text gets all of
    // it (and may change it); one that does not is called without it.
    void pluginsOfALargeMessage_data()
    {
        QTest::addColumn<bool>("takes");
        QTest::addColumn<QByteArray>("replacement");
        QTest::newRow("takes the text") << true << QByteArray();
        QTest::newRow("changes the text") << true << QByteArray("Subject: new\r\n\r\nnew\r\n");
        QTest::newRow("not for processing") << false << QByteArray();
    }
    void pluginsOfALargeMessage()
    {
        QFETCH(bool, takes);
        QFETCH(QByteArray, replacement);
        m_plugins->takes = takes;
        m_plugins->replacement = replacement;
        const QByteArray text = bigMessage(2 * MessageProcessor::kHeldWhole);
        QVERIFY(account().Processing->AddMessage(text) >= 0);
        auto p = processor(true);
        QCOMPARE(p->processFirst(), MessageProcessor::Outcome::Filed);
        QCOMPARE(m_plugins->seenSizes, QList<qsizetype>{takes ? text.size() : 0});
        const QByteArray expected = replacement.isEmpty() ? text : replacement;
        QCOMPARE(account().Inbox->ReadMessage(0), InsertAddedLines(expected, p->addedLines()));
    }
};

QTEST_GUILESS_MAIN(TestMessageStreaming)
#include "tst_messagestreaming.moc"
