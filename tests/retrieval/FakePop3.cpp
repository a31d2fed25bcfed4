// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePop3.h"

// Answers POP3 commands from a list of messages in memory, with one reply string for each command
// line. reply() logs the line, picks a branch by its first four characters and leaves number
// lookup, digest and body framing to the private helpers. DELE only marks a number in m_deleted,
// so the other messages keep their numbers until QUIT rebuilds the list and clears the marks. The
// public switches turn single commands into refusals or odd answers.
QByteArray FakePop3::stuffed(const QByteArray &text) const
{
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        // Text that ends in LF splits into a last empty piece, which must not become a line. A
        // blank CR LF line arrives as "\r" and is kept.
        if (line.isEmpty())
            continue;
        out += (line.startsWith('.') && !noDotStuffing ? "." + line : line) + '\n';
    }
    if (!out.endsWith("\r\n"))
        out.insert(out.size() - 1, '\r');
    return out + ".\r\n";
}

QByteArray FakePop3::digest(const QByteArray &stamp) const
{
    return QCryptographicHash::hash(stamp + password, QCryptographicHash::Md5).toHex();
}

// Returns 0 for an argument that is missing, not a number, out of range or marked deleted; callers
// must test for it before they index with n - 1.
int FakePop3::number(const QByteArray &line) const
{
    const QList<QByteArray> w = line.split(' ');
    const int n = w.size() > 1 ? w[1].toInt() : 0;
    return (n >= 1 && n <= messages.size() && !m_deleted.contains(n)) ? n : 0;
}

QByteArray FakePop3::reply(const QByteArray &line)
{
    commands.append(line);
    // Four characters take in the space after a three-letter command: "TOP 1 0" gives "TOP ", and
    // the branch below compares with that.
    const QByteArray cmd = line.left(4);
    if (cmd == "CAPA") {
        if (capabilities.isEmpty())
            return "-ERR unknown command\r\n";
        return "+OK Capability list follows\r\n" + capabilities.join("\r\n") + "\r\n.\r\n";
    }
    if (cmd == "STLS")
        return refuseStls ? "-ERR TLS not available\r\n" : "+OK Begin TLS\r\n" + afterStls;
    if (cmd == "USER")
        return line.mid(5) == user ? "+OK\r\n" : "-ERR no such user\r\n";
    if (cmd == "PASS" && !passReply.isEmpty())
        return passReply;
    if (cmd == "PASS")
        return line.mid(5) == password ? "+OK logged in\r\n" : "-ERR wrong\r\n";
    if (cmd == "APOP") {
        const qsizetype open = greeting.indexOf('<');
        // The digest covers both angle brackets: in "+OK <1.2@h>" they stand at 4 and 10, so 7
        // bytes are taken.
        const QByteArray stamp = greeting.mid(open, greeting.indexOf('>') - open + 1);
        return line == "APOP " + user + ' ' + digest(stamp) ? "+OK\r\n" : "-ERR bad digest\r\n";
    }
    if (cmd == "STAT") {
        qint64 size = 0;
        for (const FakeMessage &m : messages)
            size += m.text.size();
        return "+OK " + QByteArray::number(messages.size()) + ' ' + QByteArray::number(size) +
               "\r\n";
    }
    if (cmd == "UIDL" || cmd == "LIST") {
        if ((cmd == "UIDL" && noUidl) || (cmd == "LIST" && noList))
            return "-ERR not supported\r\n";
        QByteArray out = "+OK\r\n";
        for (int i = 0; i < messages.size(); ++i) {
            if (m_deleted.contains(i + 1))
                continue;
            out += QByteArray::number(i + 1) + ' ' +
                   (cmd == "UIDL"
                        ? messages[i].uidl
                        : QByteArray::number(listSizeOverride >= 0 ? qsizetype(listSizeOverride)
                                                                   : messages[i].text.size())) +
                   "\r\n";
        }
        return out + ".\r\n";
    }
    if (cmd == "TOP " || cmd == "RETR") {
        const int n = number(line);
        if (!n || refusedUids.contains(messages[n - 1].uidl) || (cmd == "TOP " && noTop) ||
            (cmd == "RETR" && refuseRetr))
            return "-ERR no\r\n";
        const QByteArray text = messages[n - 1].text;
        if (cmd == "RETR")
            return "+OK " + QByteArray::number(text.size()) + " octets\r\n" + stuffed(text);
        // The header goes out whatever line count was asked for; the 4 keeps its last CR LF and
        // the blank line.
        const qsizetype end = text.indexOf("\r\n\r\n");
        return "+OK\r\n" + stuffed(end < 0 ? text : text.left(end + 4));
    }
    if (cmd == "DELE") {
        const int n = number(line);
        if (!n || refuseDele > 0) {
            --refuseDele;
            return "-ERR can't\r\n";
        }
        m_deleted.insert(n);
        return "+OK deleted\r\n";
    }
    if (cmd == "QUIT") {
        QList<FakeMessage> kept;
        for (int i = 0; i < messages.size(); ++i) {
            if (!m_deleted.contains(i + 1))
                kept.append(messages[i]);
        }
        messages = kept;
        // The marks are numbers in the old list; kept, they would hide other messages once the
        // rest are renumbered from 1.
        m_deleted.clear();
        return "+OK bye\r\n";
    }
    return "-ERR unknown command\r\n";
}
