#include "WhiteBlackLists.h"

#include <QMutexLocker>

const QString WhiteBlackLists::kWhiteIPFile = QStringLiteral("WhiteList.db");
const QString WhiteBlackLists::kBlackIPFile = QStringLiteral("BlackList.db");
const QString WhiteBlackLists::kWhiteEMailFile = QStringLiteral("EMailWhiteList.db");
const QString WhiteBlackLists::kBlackEMailFile = QStringLiteral("EMailBlackList.db");

WhiteBlackLists::WhiteBlackLists()
{
    clear();
}

void WhiteBlackLists::clear()
{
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
    auto p = std::make_shared<const EMailList>(std::move(list));
    QMutexLocker lock(&m_mutex);
    m_lists.whiteEMail.swap(p);
}

void WhiteBlackLists::setBlackEMail(EMailList list)
{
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
}

bool WhiteBlackLists::save(const QString &dbDir, QString *error) const
{
    const ListsSnapshot s = snapshot();
    const QString d = dbDir + QLatin1Char('/');
    QStringList errors;
    QString e;
    // Every file is tried even when one fails.
    if (!SaveIPList(d + kWhiteIPFile, *s.whiteIP, &e))
        errors.append(e);
    if (!SaveIPList(d + kBlackIPFile, *s.blackIP, &e))
        errors.append(e);
    if (!SaveEMailList(d + kWhiteEMailFile, *s.whiteEMail, &e))
        errors.append(e);
    if (!SaveEMailList(d + kBlackEMailFile, *s.blackEMail, &e))
        errors.append(e);
    if (error)
        *error = errors.join(QLatin1Char('\n'));
    return errors.isEmpty();
}

WhiteBlackLists &WhiteBlackLists::instance()
{
    static WhiteBlackLists lists;
    return lists;
}
