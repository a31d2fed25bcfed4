// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterEvaluation.h"

#include "FilterIndex.h"
#include "FilterSets.h"

namespace {

// The connector log's account of a filter's sets: only what was satisfied.
class LogNarrator final : public SetNarrator
{
public:
    // Keeps references and copies nothing, so the environment, prefix and filter name must outlive
    // the narrator; Evaluate holds all three in variables that do.
    LogNarrator(const FilterEnvironment &env, const QByteArray &prefix, const QByteArray &filter)
        : m_env(env), m_prefix(prefix), m_filter(filter)
    {
    }

    void line(const QByteArray &text) const
    {
        if (m_env.log)
            m_env.log(m_prefix, text);
    }
    // Nothing is formatted when nobody reads the log.
    void formatted(const char *format, const QList<QByteArray> &args) const
    {
        if (m_env.log)
            line(FormatText(m_env.tr("Other", format), args));
    }

    bool explainsEachTest() const override { return false; }
    void satisfied(int set, const QByteArray &text, int area, bool presence) override
    {
        // formatted checks the log too, but its arguments, AreaName among them, would be built
        // before that check.
        if (!m_env.log)
            return;
        formatted(presence ? "filter \"%s\": set %d: string \"%s\" present in %s"
                           : "filter \"%s\": set %d: string \"%s\" not present in %s",
                  {m_filter, QByteArray::number(set), text, AreaName(area, m_env)});
    }
    void emptyString(int set) override
    {
        formatted("filter \"%s\": set %d: empty string found. Set is ignored.",
                  {m_filter, QByteArray::number(set)});
    }
    void loading(const QByteArray &name) override
    {
        if (m_env.log)
            line("Loading strings from file " + name);
    }
    void invalidFile(const QByteArray &name) override
    {
        if (m_env.log)
            line("Invalid file format: " + name);
    }
    void method(bool isAnd) override { line(isAnd ? "Using method AND" : "Using method OR"); }
    void fileNotFound(int set, const QByteArray &name) override
    {
        formatted("filter \"%s\": set %d: file \"%s\" not found. Set is ignored.",
                  {m_filter, QByteArray::number(set), name});
    }
    void setAccepted(int set) override
    {
        if (!m_env.log)
            return;
        formatted("filter \"%s\": set %d: accepted.", {m_filter, QByteArray::number(set)});
    }

private:
    const FilterEnvironment &m_env;
    const QByteArray &m_prefix;
    const QByteArray &m_filter;
};

// Thresholds are computed in 64 bits: 100000 M does not fit in 32.
qint64 unitFactor(int unit)
{
    // The units are 0 for bytes, 1 for 1024 bytes and 2 for 1024 times 1024. The 64-bit result
    // makes the caller's product 64-bit as well: 100000 times 1048576 is 104857600000.
    switch (unit) {
    case 0:
        return 1;
    case 2:
        return 1048576;
    default: // 1, and values the editor cannot produce: the default unit
        return 1024;
    }
}

QByteArray unitLetter(int unit)
{
    return unit == 0 ? "b" : unit == 2 ? "M" : "k";
}

// Tells whether a comma-separated account list names this account, ignoring letter case. Entries
// are compared whole and untrimmed, so a blank after a comma counts as part of the name.
bool appliesToAccount(const QByteArray &accounts, const QByteArray &name)
{
    if (accounts == kAllAccounts)
        return true;
    const QByteArray lower = LowerWin1251(name);
    for (const QByteArray &entry : accounts.split(',')) {
        if (LowerWin1251(entry) == lower)
            return true;
    }
    return false;
}

bool insideTimeLimit(const FilterInfo &f, const FilterEnvironment &env)
{
    QTime now = env.now ? env.now() : QTime::currentTime();
    // Without this, 17:00:00.500 would fall after an EndTime of 17:00:00; both limits belong to
    // the allowed time.
    now = QTime(now.hour(), now.minute(), now.second()); // whole seconds, as stored
    return now >= f.BeginTime && now <= f.EndTime;
}

} // namespace

// Goes through the filters in list order and returns at the first whose conditions all hold, so
// the order of the list decides which action wins. A failed condition moves on to the next filter.
// The tests on settings and sizes come before the search of the header text.
int Evaluate(const FiltersClass &filters, const QByteArray &accountName, const QByteArray &header,
             qint64 size, const FilterEnvironment &env)
{
    MessageTexts texts(UnfoldHeader(header));
    // Made once per message and shared by all filters. tester is given n, so the index must be the
    // filter's place in this same list.
    IndexedMessage search(filters, texts);
    const QByteArray prefix = "<" + accountName + ">:";
    for (int n = 0; n < filters.count(); ++n) {
        const FilterInfo &f = filters.filter(n);
        if (!f.Enabled)
            continue;
        if (f.TimeLimit && !insideTimeLimit(f, env))
            continue;
        if (!appliesToAccount(f.Accounts, accountName))
            continue;
        // A filter with no size limit and no used set has no condition left to fail and would
        // catch every message, so it is passed over.
        if (!f.UseMaxSize && !f.UseMinSize && f.usedSets() == 0)
            continue;
        const QByteArray name = filters.name(n);
        LogNarrator log(env, prefix, name);
        if (f.UseMaxSize) {
            // The size must be above the limit: with 100 k the limit is 102400, so a message of
            // 102400 bytes is passed over and one of 102401 goes on.
            if (qint64(f.MaxSize) * unitFactor(f.MaxSizeUnit) >= size)
                continue;
            log.line(FormatText(env.tr("Other", "filter \"%s\": size"), {name}) + " > " +
                     QByteArray::number(f.MaxSize) + unitLetter(f.MaxSizeUnit));
        }
        if (f.UseMinSize) {
            // The mirror case: with 10 k the message must be smaller than 10240 bytes. When both
            // limits are used, the size must lie strictly between MaxSize and MinSize.
            if (qint64(f.MinSize) * unitFactor(f.MinSizeUnit) <= size)
                continue;
            log.line(FormatText(env.tr("Other", "filter \"%s\": size"), {name}) + " < " +
                     QByteArray::number(f.MinSize) + unitLetter(f.MinSizeUnit));
        }
        // Without used sets the size tests alone decide, and EvaluateSets is not called.
        if (f.usedSets() > 0 && !EvaluateSets(f, texts, env, log, search.tester(n, f)))
            continue;
        log.formatted("filter \"%s\": accepted", {name});
        // An action only a hand-edited file can hold deletes nothing.
        return f.Action == FilterInfo::DeleteFromServer ? CaughtDelete : CaughtLeave;
    }
    return NotCaught;
}
