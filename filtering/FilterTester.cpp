// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterEvaluation.h"
#include "FilterSets.h"

namespace {

// The tester's account: every test before and after, in the editor's words.
class TesterNarrator final : public SetNarrator
{
public:
    // Holds env and lines by reference, so both must outlive the narrator; each callback appends
    // to the caller's list.
    TesterNarrator(const FilterEnvironment &env, bool regExp, QList<QByteArray> &lines)
        : m_env(env), m_regExp(regExp), m_lines(lines)
    {
    }

    void add(const QByteArray &line) { m_lines.append(line); }
    QByteArray tr(const char *text) const { return m_env.tr("FormFilters", text); }

    // FormatText fills the placeholders strictly in order, so a translation has to keep the order
    // set number, string, area.
    void beforeTest(int set, const QByteArray &text, int area, bool presence) override
    {
        add(FormatText(tr(presence ? "set %d: string \"%s\" must be present in %s"
                                   : "set %d: string \"%s\" must not be present in %s"),
                       {QByteArray::number(set), text, AreaName(area, m_env)}));
    }
    void afterTest(int, const QByteArray &text, int area, bool presence, bool found,
                   bool listLine) override
    {
        add(FormatText(tr(found ? "string \"%s\" is present" : "string \"%s\" is not present"),
                       {text}));
        // The last match is stored only when a regular expression matches. After a miss or a plain
        // search it would still be the text of some earlier match, so nothing is reported.
        if (!found || !m_regExp)
            return;
        // A string that must be absent was found here, which counts against the set, so that line
        // also names the area. For a list line the "found: " prefix stays untranslated.
        if (presence)
            add((listLine ? QByteArray("found: ") : tr("found: ")) + LastRegExpMatch());
        else
            add(FormatText(tr("found: %s in %s"), {LastRegExpMatch(), AreaName(area, m_env)}));
    }
    void emptyString(int set) override
    {
        add(FormatText(tr("set %d: empty string found. Set is ignored."),
                       {QByteArray::number(set)}));
    }
    void loading(const QByteArray &name) override { add("Loading strings from file " + name); }
    void invalidFile(const QByteArray &name) override { add("Invalid file format: " + name); }
    void method(bool isAnd) override { add(isAnd ? "Using method AND" : "Using method OR"); }
    void fileNotFound(int set, const QByteArray &name) override
    {
        add(FormatText(tr("set %d: file \"%s\" not found. Set is ignored."),
                       {QByteArray::number(set), name}));
    }
    void setAccepted(int set) override
    {
        add(FormatText("set %d: accepted.", {QByteArray::number(set)}));
    }

private:
    const FilterEnvironment &m_env;
    bool m_regExp;
    QList<QByteArray> &m_lines;
};

} // namespace

QList<QByteArray> TestFilter(const FilterInfo &filter, const QByteArray &message,
                             const FilterEnvironment &env)
{
    QList<QByteArray> lines;
    // The narrator writes straight into lines, which is why lines is declared first.
    TesterNarrator narrator(env, filter.RegExp, lines);
    // The pasted text is taken as it stands, not unfolded; decoding, when
    // asked for, happens once for all tests.
    MessageTexts texts(message);
    narrator.add(narrator.tr(filter.RegExp ? "Using RegExp search" : "Using plain search"));
    // Adds the lines for the individual tests while it runs, so the search mode has to be added
    // before it and the verdict after. Evaluation stops at the first accepted set, and later sets
    // then leave no lines.
    const bool accepted = EvaluateSets(filter, texts, filter.DecodeHeaders, env, narrator);
    narrator.add(narrator.tr(accepted ? "filter accepted" : "filter not accepted"));
    return lines;
}
