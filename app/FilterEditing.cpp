// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterEditing.h"

#include "AppPaths.h"
#include "Charset.h"
#include "Engine.h"
#include "FilterLists.h"
#include "ListFormat.h"
#include "Translation.h"

// Keeps a private copy of the running filters for editing and testing, and hands it back in one
// step. The constructor ends with reset(), which fills the copy, so the object can be used at
// once; publish() carries the copy the other way and then runs the save callback. The two free
// functions turn an account selection into a filter's Accounts bytes and back.
FilterEditing::FilterEditing(FiltersClass &running, std::function<bool()> save,
                             FilterEnvironment env)
    : m_running(running), m_save(std::move(save)), m_env(std::move(env))
{
    reset();
}

std::unique_ptr<FilterEditing> FilterEditing::forProgram(Engine &engine)
{
    FilterEnvironment env;
    env.listFileDirs = DefaultListFileDirs(engine.paths());
    env.translate = [](const char *section, const QByteArray &text) {
        return Charset::toWin1251(Tr(section, Charset::fromWin1251(text)));
    };
    FiltersClass &running = engine.filters();
    const AppPaths &paths = engine.paths();
    return std::make_unique<FilterEditing>(
        running, [&running, &paths] { return SaveFilters(running, paths); }, std::move(env));
}

bool FilterEditing::publish()
{
    // The callback from forProgram() writes the running list, so the copy has to be assigned
    // first. If saving fails, the new filters stay in force.
    m_running.assign(m_copy);
    return m_save ? m_save() : true;
}

QList<QByteArray> FilterEditing::test(int index, const QByteArray &message) const
{
    if (index < 0 || index >= m_copy.count())
        return {};
    return TestFilter(m_copy.filter(index), message, m_env);
}

QByteArray AccountsFromTicks(const QList<QByteArray> &names, const QList<bool> &ticked)
{
    QByteArrayList chosen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Missing ticks count as unticked: names A, B, C with the single tick true give "A".
        if (i < ticked.size() && ticked[i])
            chosen.append(names[i]);
    }
    if (chosen.size() == names.size())
        return kAllAccounts;
    return chosen.join(',');
}

QList<bool> TicksFromAccounts(const QByteArray &accounts, const QList<QByteArray> &names)
{
    if (accounts == kAllAccounts)
        return QList<bool>(names.size(), true);
    QList<bool> ticked(names.size(), false);
    // split() on an empty value would yield one empty name.
    if (accounts.isEmpty())
        return ticked;
    for (const QByteArray &listed : accounts.split(',')) {
        const qsizetype at = names.indexOf(listed);
        if (at >= 0)
            ticked[at] = true;
    }
    return ticked;
}
