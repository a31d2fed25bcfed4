// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageListData.h"

#include "AuthResults.h"
#include "DisplayText.h"
#include "MessInfoClass.h"
#include "ServerInfo.h"
#include "SpamHeaders.h"
#include "TVSortGrid.h"
#include "Translation.h"

#include <algorithm>

namespace TreeRows {

int perAccount(bool withLast)
{
    return withLast ? 5 : 4;
}

// The quotient is the account and the remainder its node. Row 7 with the Last node is 7 / 5 = 1
// and 7 % 5 = 2, In processing of account 1; without it, 7 / 4 = 1 and 7 % 4 = 3, that account's
// Server node. A negative row gives account -1. The account number is not checked against the
// accounts there are.
TreePosition positionOf(int row, bool withLast)
{
    if (row < 0)
        return {};
    const int k = perAccount(withLast);
    // This is the order of the nodes in the tree, not of ViewPart's numbers, and it must agree
    // with the offsets in rowOf().
    static constexpr ViewPart kParts[] = {ViewPart::Account, ViewPart::Inbox, ViewPart::Processing,
                                          ViewPart::Server, ViewPart::Last};
    return {row / k, kParts[row % k]};
}

// The reverse of positionOf(), with -1 for no account. The Server node of account 2 with the Last
// node is 2 * 5 + 3 = 13. Last without its node falls back to offset 0, so for account 2 it gives
// row 8.
int rowOf(TreePosition position, bool withLast)
{
    if (position.account < 0)
        return -1;
    int offset = 0;
    switch (position.part) {
    case ViewPart::Account:
        offset = 0;
        break;
    case ViewPart::Inbox:
        offset = 1;
        break;
    case ViewPart::Processing:
        offset = 2;
        break;
    case ViewPart::Server:
        offset = 3;
        break;
    case ViewPart::Last:
        offset = withLast ? 4 : 0;
        break;
    }
    return position.account * perAccount(withLast) + offset;
}

MailBox boxOf(ViewPart part)
{
    switch (part) {
    case ViewPart::Processing:
        return MailBox::Processing;
    case ViewPart::Server:
        return MailBox::Server;
    case ViewPart::Last:
        return MailBox::Last;
    default:
        return MailBox::Inbox;
    }
}

ViewPart partOf(MailBox box)
{
    switch (box) {
    case MailBox::Processing:
        return ViewPart::Processing;
    case MailBox::Server:
        return ViewPart::Server;
    case MailBox::Last:
        return ViewPart::Last;
    case MailBox::Inbox:
        break;
    }
    return ViewPart::Inbox;
}

} // namespace TreeRows

namespace MessageListTexts {

namespace {
int countOf(const ServerInfo &account, MailBox box)
{
    // AccountBox() takes a non-const account; the cast serves to reach the store, which is then
    // just counted. An account without that store counts as 0.
    MessInfoClass *store = AccountBox(const_cast<ServerInfo &>(account), box);
    return store ? store->Count() : 0;
}

QString withCount(const QString &caption, int n)
{
    // An empty box shows its bare caption, "Inbox" rather than "Inbox (0)".
    return n > 0 ? caption + QStringLiteral(" (%1)").arg(n) : caption;
}
} // namespace

int accountTotal(const ServerInfo &account)
{
    return countOf(account, MailBox::Inbox) + countOf(account, MailBox::Processing) +
           countOf(account, MailBox::Server);
}

QString accountCaption(const ServerInfo &account)
{
    return withCount(DisplayHeaderText(account.Settings.Name, 1), accountTotal(account));
}

QString boxCaption(const ServerInfo &account, ViewPart part)
{
    switch (part) {
    case ViewPart::Inbox:
        return withCount(Tr("FormMain", "Inbox"), countOf(account, MailBox::Inbox));
    case ViewPart::Processing:
        return withCount(Tr("FormMain", "In processing"), countOf(account, MailBox::Processing));
    case ViewPart::Server:
        return withCount(Tr("FormMain", "Awaiting on sever"), countOf(account, MailBox::Server));
    case ViewPart::Last:
        // The number replaces the %d inside the translated text, so a translation may put it
        // anywhere. Unlike the other boxes, Last shows its number even at 0.
        return Tr("FormMain", "Last %d")
            .replace(QLatin1String("%d"), QString::number(countOf(account, MailBox::Last)));
    case ViewPart::Account:
        break;
    }
    return accountCaption(account);
}

QString summary(int total)
{
    return Tr("FormMain", "Summary %d message(s)")
        .replace(QLatin1String("%d"), QString::number(total));
}

// The titles stand in the order of the values from cells(), and there must be kColumns of them
// because fill() indexes the list that far. A server box blanks the last three titles instead of
// dropping the columns, so column numbers mean the same for both kinds.
QStringList columnTitles(bool serverBox)
{
    QStringList titles;
    for (const char *t : {"N", "From", "To", "Subject", "Size", "Received"})
        titles << Tr("FormMain", t);
    titles << (serverBox ? QString() : Tr("FormMain", "SpamMark"));
    titles << (serverBox ? QString() : Tr("FormMain", "Score"));
    titles << (serverBox ? QString() : Tr("FormMain", "Sender checks"));
    return titles;
}

QString senderChecks(const QByteArray &mark)
{
    if (mark.isEmpty())
        return {};
    const SenderChecks c = SenderChecks::fromMarkText(mark);
    QStringList failed;
    // The pairs hold references into c, which therefore has to outlive the loop.
    const std::pair<const char *, const QByteArray &> checks[] = {
        {"DMARC fail", c.dmarc}, {"SPF fail", c.spf}, {"DKIM fail", c.dkim}};
    for (const auto &[text, result] : checks) {
        // SPF's softfail is a failure the domain's owner is not sure of.
        if (result == "fail" || result == "softfail")
            failed << Tr("FormMain", text);
    }
    // Failures go before passes: SPF pass with DKIM fail reads "DKIM fail". One pass is enough for
    // "pass" once nothing has failed, and other results give an empty cell.
    if (!failed.isEmpty())
        return failed.join(QLatin1String(", "));
    if (c.dmarc == "pass" || c.dkim == "pass" || c.spf == "pass")
        return Tr("FormMain", "pass");
    return {};
}

} // namespace MessageListTexts

QStringList MessageGridFiller::cells(MessInfoClass &box, int position, MailBox kind,
                                     const Options &options, bool *spam, qint64 *receivedKey)
{
    const MessFileInfo info = box.GetSummary(position);
    qint64 size = box.GetSize(position);
    if (kind == MailBox::Server) {
        const int original = box.GetOriginalSize(position);
        // On the server the stored size can differ from the message's own, which is shown when
        // known; -1 means it is not, and the stored size stays.
        if (original != -1)
            size = original;
    }
    QString mark;
    // The seventh column has two uses: in a server box it tells whether the message has a valid
    // received time, elsewhere whether it is marked as spam.
    if (kind == MailBox::Server)
        mark = info.Received.isValid() ? Tr("FormMain", "Received") : QString();
    else if (info.SpamMark)
        mark = QStringLiteral("Spam");
    if (spam)
        *spam = info.SpamMark;
    // The key is in milliseconds since 1970; -1 tells fill() to set no sort key for this row.
    if (receivedKey)
        *receivedKey = info.Received.isValid() ? info.Received.toMSecsSinceEpoch() : -1;
    // Only processing writes the score: a line in a header not yet processed
    // (Server, In processing) came with the message and says nothing.
    const bool processed = kind == MailBox::Inbox || kind == MailBox::Last;
    const std::optional<int> score =
        processed ? SpamHeaders::scoreOf(info.ScoreLine) : std::nullopt;
    // The order must match columnTitles(), and the received time must stay at index 5, where
    // fill() puts its sort key.
    return {QString::number(position + 1),
            DisplayHeaderText(info.From, options.tableEncoding),
            DisplayHeaderText(info.To, options.tableEncoding),
            DisplayHeaderText(info.Subject, options.tableEncoding),
            QString::number(size),
            DisplayHeaderText(FormatReceived(info.Received, options.formats, options.today), 1),
            mark,
            score ? QString::number(*score) : QString(),
            kind == MailBox::Server ? QString() : MessageListTexts::senderChecks(info.AuthChecks)};
}

// Grid row p + 1 holds message p, since row 0 has the titles. spamRows and rowIds follow the same
// numbering, so a grid row indexes them directly. The progress callback runs before EndUpdate(),
// while the grid is half filled.
int MessageGridFiller::fill(TVSortGrid &grid, MessInfoClass &box, MailBox kind,
                            const Options &options, QBitArray &spamRows,
                            const std::function<void(int done, int count)> &progress,
                            QList<QByteArray> *rowIds)
{
    const int count = box.Count();
    grid.BeginUpdate();
    TVSortGridCells &c = grid.cells();
    c.SetColCount(kColumns);
    // The grid keeps a row below the titles even for an empty box: 0 messages give 2 rows, 3 give
    // 4.
    c.SetRowCount(std::max(count + 1, 2));
    const QStringList titles = MessageListTexts::columnTitles(kind == MailBox::Server);
    for (int col = 0; col < kColumns; ++col) {
        c.SetCell(col, 0, titles[col]);
        // An empty box leaves row 1 with empty cells.
        c.SetCell(col, 1, QString());
    }
    spamRows.fill(false, std::max(count + 1, 2));
    if (rowIds) {
        rowIds->clear();
        rowIds->reserve(count + 1);
        // The empty id stands for the title row. An empty box leaves this as the sole entry
        // although the grid has two rows, so row 1 has no id then.
        rowIds->append(QByteArray());
    }
    for (int p = 0; p < count; ++p) {
        bool spam = false;
        qint64 received = -1;
        const QStringList row = cells(box, p, kind, options, &spam, &received);
        for (int col = 0; col < kColumns; ++col)
            c.SetCell(col, p + 1, row[col]);
        // The received column sorts by the moment itself, not by its shown text
        // ("ddd, hh:mm" does not read back as a date).
        if (received >= 0)
            c.SetCellKey(5, p + 1, double(received));
        spamRows.setBit(p + 1, spam);
        if (rowIds)
            rowIds->append(box.GetUniqueId(p));
        // Reports come before messages 0, 15, 30 and so on. With 40 messages the last is 30 of 40,
        // so a caller has to take the return, not a full count, as the end.
        if (progress && p % 15 == 0)
            progress(p, count);
    }
    grid.EndUpdate();
    return count;
}
