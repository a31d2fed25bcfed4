// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the main window shows of the stores: the tree's rows and captions, the
// status-bar summary and the message grid's rows. Texts pass through Tr; header
// text is decoded for display.
#include "AccountStores.h"
#include "DateTimeFormat.h"

#include <QBitArray>
#include <QDate>
#include <QString>
#include <QStringList>

class ExternalServersClass;
class MessInfoClass;
class ServerInfo;
class TVSortGrid;

// The part of an account the window shows; the numbers are those of ViewedPart.
enum class ViewPart
{
    Inbox = 0,
    Processing = 1,
    Server = 2,
    Account = 3,
    Last = 4,
};

struct TreePosition
{
    int account = -1;
    ViewPart part = ViewPart::Inbox;
    bool operator==(const TreePosition &) const = default;
};

namespace TreeRows {
// Nodes per account: the account, Inbox, In processing, Awaiting on server
// and, while the Last box is kept, Last.
int perAccount(bool withLast);
TreePosition positionOf(int row, bool withLast);
// The row of a position; a Last part without the Last node is its account's node.
int rowOf(TreePosition position, bool withLast);
// The store of a part; none for the account node.
MailBox boxOf(ViewPart part);
ViewPart partOf(MailBox box);
} // namespace TreeRows

namespace MessageListTexts {
QString accountCaption(const ServerInfo &account);
QString boxCaption(const ServerInfo &account, ViewPart part);
// Inbox + Processing + Server of the account (Last is not counted).
int accountTotal(const ServerInfo &account);
QString summary(int total);
QStringList columnTitles(bool serverBox);
// The sender checks column of an "X-Quorvel-Auth:" value: the failed checks
// ("DMARC fail, SPF fail"), "pass", or empty when there is nothing to say.
QString senderChecks(const QByteArray &mark);
} // namespace MessageListTexts

// Fills the message grid from one store, as the settings say.
class MessageGridFiller
{
public:
    static constexpr int kColumns = 9;

    struct Options
    {
        ReceivedFormats formats;
        int tableEncoding = 0;
        QDate today = QDate::currentDate();
    };

    // Rebuilds the grid's rows from box; spamRows gets one bit per data row,
    // rowIds (when given) each data row's unique id (row 0, the titles: none).
    // Returns the message count. Grid drawing is suspended meanwhile.
    static int fill(TVSortGrid &grid, MessInfoClass &box, MailBox kind, const Options &options,
                    QBitArray &spamRows,
                    const std::function<void(int done, int count)> &progress = {},
                    QList<QByteArray> *rowIds = nullptr);
    // The cells of one message (number is 1-based).
    static QStringList cells(MessInfoClass &box, int position, MailBox kind, const Options &options,
                             bool *spam = nullptr, qint64 *receivedKey = nullptr);
};
