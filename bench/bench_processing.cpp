// Processing throughput: messages per second through the processing thread,
// RBL checking off, with 10,000 e-mail and 10,000 IP entries in the lists
// (none matching, so every lookup walks its whole list).
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "WhiteBlackLists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QByteArray message(int i)
{
    QByteArray m = "Received: from relay" + QByteArray::number(i) +
                   " (198.51.100.7) by mx (10.0.0.1)\r\nFrom: Sender <s" + QByteArray::number(i) +
                   "@example.org>\r\nTo: me@example.org\r\nSubject: message " +
                   QByteArray::number(i) + "\r\n\r\n";
    for (int l = 0; l < 60; ++l)
        m += "A line of body text of ordinary length, about seventy characters long\r\n";
    return m + ".\r\n";
}

void fillLists(int entries)
{
    IPList ip;
    EMailList mail;
    for (int i = 0; i < entries; ++i) {
        ip.append("172." + QByteArray::number(16 + i / 65536 % 16) + '.' +
                      QByteArray::number(i / 256 % 256) + '.' + QByteArray::number(i % 256) +
                      "/255.255.255.255",
                  "entry");
        mail.append({"nobody" + QByteArray::number(i) + "@nowhere.example", "c", i % 2});
    }
    WhiteBlackLists &l = WhiteBlackLists::instance();
    l.setWhiteIP(ip);
    l.setBlackIP(ip);
    l.setWhiteEMail(mail);
    l.setBlackEMail(mail);
}

double run(int messages, bool rblOn)
{
    GlobalSettings::instance().RBLCheckEnable = rblOn;
    QTemporaryDir dir;
    ExternalServersClass accounts;
    accounts.addRegisterHook(BindAccountStores);
    AccountSettings s;
    s.Name = "bench";
    s.Directory = dir.filePath(QStringLiteral("bench"));
    ExternalServersClass::CreateAccountDirectories(s.Directory);
    const int acc = accounts.AddAccount(s);
    for (int i = 0; i < messages; ++i)
        accounts.At(acc).Processing->AddMessage(message(i));
    accounts.At(acc).Processing->Sync();

    ProcessingThreads threads(accounts);
    QElapsedTimer t;
    t.start();
    threads.StartForAccount(acc);
    threads.RequestStop(acc);
    while (threads.HasThread(acc))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (accounts.At(acc).Inbox->Count() != messages)
        std::fprintf(stderr, "only %d of %d filed\n", accounts.At(acc).Inbox->Count(), messages);
    accounts.RemoveAll();
    return messages / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ProcessState::instance().Online = true;
    const int messages = argc > 1 ? std::atoi(argv[1]) : 500;
    std::printf("%d messages of %lld bytes, one account\n", messages,
                static_cast<long long>(message(0).size()));
    fillLists(0);
    std::printf("empty lists,           RBL off: %8.1f messages/s\n", run(messages, false));
    fillLists(10000);
    std::printf("10,000 + 10,000 lists, RBL off: %8.1f messages/s\n", run(messages, false));
    std::printf("10,000 + 10,000 lists, RBL on (no zones, IP lists walked): %8.1f messages/s\n",
                run(messages, true));
    return 0;
}
