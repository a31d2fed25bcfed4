// SPDX-License-Identifier: GPL-3.0-or-later
#include "WhiteBlackLists.h"

#include <QMutexLocker>

// Keeps four immutable lists behind shared pointers that are swapped under one mutex. A setter
// builds its new list before locking, so the lock covers just the swap, and snapshot() copies all
// four pointers together. load() publishes through the setters and records the resulting pointers
// in m_stored, which save() compares by address to pick the files to write.
const QString WhiteBlackLists::kWhiteIPFile = QStringLiteral("WhiteList.db");
const QString WhiteBlackLists::kBlackIPFile = QStringLiteral("BlackList.db");
const QString WhiteBlackLists::kWhiteEMailFile = QStringLiteral("EMailWhiteList.db");
const QString WhiteBlackLists::kBlackEMailFile = QStringLiteral("EMailBlackList.db");

WhiteBlackLists::WhiteBlackLists()
{
    // Leaves no pointer in m_lists null, so a snapshot can be dereferenced even before load().
    clear();
}

void WhiteBlackLists::clear()
{
    // Each setter locks separately: a snapshot taken midway can mix emptied and old lists.
    setWhiteIP({});
    setBlackIP({});
    setWhiteEMail({});
    setBlackEMail({});
}

ListsSnapshot WhiteBlackLists::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_lists;
}

void WhiteBlackLists::setWhiteIP(IPList list)
{
    auto p = std::make_shared<const IPList>(std::move(list));
    // Declared after p, so destroyed first: the mutex is released before p drops the old list.
    QMutexLocker lock(&m_mutex);
    m_lists.whiteIP.swap(p); // the old list dies outside the lock with its last reader
}

void WhiteBlackLists::setBlackIP(IPList list)
{
    auto p = std::make_shared<const IPList>(std::move(list));
    QMutexLocker lock(&m_mutex);
    m_lists.blackIP.swap(p);
}

void WhiteBlackLists::setWhiteEMail(EMailList list)
{
    // Must come before the move, since the shared list is const.
    list.buildIndex();
    auto p = std::make_shared<const EMailList>(std::move(list));
    QMutexLocker lock(&m_mutex);
    m_lists.whiteEMail.swap(p);
}

void WhiteBlackLists::setBlackEMail(EMailList list)
{
    list.buildIndex();
    auto p = std::make_shared<const EMailList>(std::move(list));
    QMutexLocker lock(&m_mutex);
    m_lists.blackEMail.swap(p);
}

void WhiteBlackLists::load(const QString &dbDir)
{
    const QString d = dbDir + QLatin1Char('/');
    setWhiteIP(LoadIPList(d + kWhiteIPFile));
    setBlackIP(LoadIPList(d + kBlackIPFile));
    setWhiteEMail(LoadEMailList(d + kWhiteEMailFile));
    setBlackEMail(LoadEMailList(d + kBlackEMailFile));
    m_stored = snapshot();
}

bool WhiteBlackLists::save(const QString &dbDir, QString *error)
{
    const ListsSnapshot s = snapshot();
    const QString d = dbDir + QLatin1Char('/');
    QStringList errors;
    QString e;
    // Every file is tried even when one fails. A list still the very object
    // loaded or saved last is what its file holds: it is left alone.
    const auto saveOne = [&](auto &stored, const auto &now, const QString &file, auto saver) {
        // m_stored keeps its lists alive, so a new list can't reuse an old address and pass as
        // unchanged.
        if (stored == now)
            return;
        // A failure leaves the old pointer: if only blackIP fails, the next save retries just that
        // file.
        if (saver(d + file, *now, &e))
            stored = now;
        else
            errors.append(e);
    };
    saveOne(m_stored.blackEMail, s.blackEMail, kBlackEMailFile, SaveEMailList);
    saveOne(m_stored.whiteEMail, s.whiteEMail, kWhiteEMailFile, SaveEMailList);
    saveOne(m_stored.whiteIP, s.whiteIP, kWhiteIPFile, SaveIPList);
    saveOne(m_stored.blackIP, s.blackIP, kBlackIPFile, SaveIPList);
    if (error)
        *error = errors.join(QLatin1Char('\n'));
    return errors.isEmpty();
}

