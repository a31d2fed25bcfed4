// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginClass.h"

namespace {
// Indexed by PluginEntry, so the order must follow the enum; the assertion below checks only the
// count.
constexpr const char *kNames[] = {
    "_GetApiVersion", "_InitializePlugin", "_GetCaption",     "_GetIcon",
    "_PluginClass",   "_SetAccounts",      "_BeginCheck",     "_EndCheck",
    "_Filtering",     "_OnFilterEvent",    "_ProcessMessage", "_About",
    "_Config",        "_SetBackInterface", "_SystemEvent",
};
static_assert(std::size(kNames) == size_t(PluginEntry::Count));
} // namespace

const char *entryName(PluginEntry which)
{
    return kNames[size_t(which)];
}

QFunctionPointer PluginClass::entry(PluginEntry which)
{
    const size_t i = size_t(which);
    // A missing name is remembered as null and not searched again. Before loading nothing is
    // marked, so a later call still resolves.
    if (!m_lookedUp[i] && loaded) {
        m_entries[i] = module.resolve(kNames[i]);
        m_lookedUp[i] = true;
    }
    return m_entries[i];
}
