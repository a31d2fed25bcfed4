// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessagesCache.h"

std::optional<MessFileInfo> MESSAGES_CACHE_CLASS::find(const QString &path) const
{
    const auto it = m_entries.constFind(key(path));
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

void MESSAGES_CACHE_CLASS::insert(const QString &path, const MessFileInfo &info)
{
    m_entries.insert(key(path), info);
}

void MESSAGES_CACHE_CLASS::remove(const QString &path)
{
    m_entries.remove(key(path));
}

MESSAGES_CACHE_CLASS &MESSAGES_CACHE_CLASS::instance()
{
    // Never destroyed: stores still commit while static objects go away at exit.
    static MESSAGES_CACHE_CLASS *cache = new MESSAGES_CACHE_CLASS;
    return *cache;
}
