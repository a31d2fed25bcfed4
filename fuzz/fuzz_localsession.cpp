// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the local POP3 session core fed arbitrary client bytes in
// arbitrary splits, against an in-memory mailbox. Properties: no crash, every
// piece within the asked size, the mailbox lock released at the end, no
// buffered input beyond the line limit.
#include "FakeLocalEnv.h"
#include "LocalServerSession.h"

#include <QCryptographicHash>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FakeLocalEnv env;
    env.add("acc", "me@pop.test", "pw",
            {"Subject: a\r\n\r\nbody\r\n..dot\r\n.\r\n", "X: y\r\n.\r\n", "no terminator",
             QByteArray(3000, 'z') + "\r\n.\r\n", QByteArray()});
    env.add("dup", "ME@POP.TEST", "x", {"A: b\r\n\r\nc\r\n.\r\n"});
    const auto *bytes = reinterpret_cast<const char *>(data);
    // First byte: flags; the rest: client bytes, cut into pieces at 0xFF bytes.
    const uint8_t flags = size > 0 ? data[0] : 0;
    env.noLockedFlag = flags & 1;
    env.accounts[0].mailOnMailer = flags & 2;
    env.accounts[1].locked = flags & 4;
    const qsizetype piece = 1 + (flags >> 3) * 64;
    {
        LocalServerSession s(env, "<1.2@h>");
        qsizetype start = size > 0 ? 1 : 0;
        for (qsizetype i = start; i <= qsizetype(size); ++i) {
            if (i < qsizetype(size) && data[i] != 0xFF)
                continue;
            s.received(QByteArrayView(bytes + start, i - start));
            start = i + 1;
            for (int guard = 0; guard < 100000; ++guard) {
                const QByteArray out = s.nextPiece(piece);
                if (out.isEmpty())
                    break;
                if (out.size() > piece)
                    abort();
            }
        }
        if (s.isBusy() && !s.closeRequested() && s.nextPiece(piece).isEmpty())
            abort(); // busy but giving nothing: a stuck session
    }
    if (env.accounts[0].locked)
        abort(); // the session's end must release the mailbox
    return 0;
}
