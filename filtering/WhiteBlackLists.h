// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The four lists (the engine holds them). The main thread replaces a list as a whole; a
// reader takes a snapshot and keeps walking the list it got, old or new, while
// a replacement happens.
#include "EMailList.h"
#include "IPList.h"

#include <QMutex>
#include <QString>
#include <memory>

struct ListsSnapshot
{
    std::shared_ptr<const IPList> whiteIP, blackIP;
    std::shared_ptr<const EMailList> whiteEMail, blackEMail;
};

class WhiteBlackLists
{
public:
    WhiteBlackLists();

    ListsSnapshot snapshot() const;
    void setWhiteIP(IPList list);
    void setBlackIP(IPList list);
    void setWhiteEMail(EMailList list);
    void setBlackEMail(EMailList list);
    // Four empty lists.
    void clear();

    // "WhiteList.db", "BlackList.db", "EMailWhiteList.db", "EMailBlackList.db"
    // in dbDir; a missing file is an empty list. A file that cannot be read is
    // an empty list too, and is never written over in this run.
    void load(const QString &dbDir);
    // Rewrites the files of the lists replaced since the last load or save
    // (main thread); false with the failed files named in *error.
    bool save(const QString &dbDir, QString *error = nullptr);

    static const QString kWhiteIPFile, kBlackIPFile, kWhiteEMailFile, kBlackEMailFile;

private:
    mutable QMutex m_mutex; // guards the pointers, never a walk
    ListsSnapshot m_lists;
    ListsSnapshot m_stored; // the lists the files hold (main thread only)
};
