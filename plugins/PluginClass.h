// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record of one module whose loading was attempted.
#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

// Entry points of a module, in the order of the entry cache.
enum class PluginEntry
{
    GetApiVersion,
    InitializePlugin,
    GetCaption,
    GetIcon,
    PluginClass,
    SetAccounts,
    BeginCheck,
    EndCheck,
    Filtering,
    OnFilterEvent,
    ProcessMessage,
    About,
    Config,
    SetBackInterface,
    SystemEvent,
    Count
};

class PluginClass
{
public:
    explicit PluginClass(const QString &path) : module(path) {}
    PluginClass(const PluginClass &) = delete;
    PluginClass &operator=(const PluginClass &) = delete;

    // Looks the entry point up on first use and keeps it; null when missing.
    QFunctionPointer entry(PluginEntry which);

    QLibrary module;
    bool loaded = false; // the library is mapped (it stays so until the end)
    QByteArray caption;
    std::array<QString, 2> icons; // image files, empty until found
    std::array<bool, 2> iconsRead = {false, false};
    bool initialised = false;
    // A hardware fault inside one of its calls: its memory may be in any
    // state, so it is not called again in this run (any thread reads it).
    std::atomic<bool> faulted{false};
    int32_t pluginClass = 0;

private:
    static constexpr size_t kEntries = size_t(PluginEntry::Count);
    std::array<QFunctionPointer, kEntries> m_entries{};
    std::array<bool, kEntries> m_lookedUp{};
};

// The exported name of an entry point, e.g. "_Filtering".
const char *entryName(PluginEntry which);
