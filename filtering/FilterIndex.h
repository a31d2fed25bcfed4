// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Evaluation's fast string tests: every plain string of a filter list (and
// every regular expression that is only text) in one multi-string matcher per
// letter case, run once per header area and variant a message asks for; the
// other regular expressions compiled once, skipped when a text they need is
// absent, and run once per area for all filters that share them.
#include "FilterSets.h"
#include "RegExp.h"

#include <memory>
#include <optional>
#include <vector>

class FilterIndex;
struct FilterIndexProbe;

// The index of filters, made on first use and again after a string it holds
// was found changed (the list is matched against it string by string, as the
// evaluation reaches each one).
std::shared_ptr<const FilterIndex> FilterIndexFor(const FiltersClass &filters);

// One message's tests against an index. A filter whose strings no longer are
// the indexed ones is tested directly, and the index is made again for the
// next message.
class IndexedMessage
{
public:
    IndexedMessage(const FiltersClass &filters, MessageTexts &texts);
    ~IndexedMessage();
    Q_DISABLE_COPY_MOVE(IndexedMessage)

    // The tester for filter n of the list.
    StringTester &tester(int n, const FilterInfo &filter);

private:
    class Tester;
    struct Slot;

    bool find(int variant, int area, bool cc, const FilterIndexProbe &probe);
    // The lines of file found in the area; null when the area is missing.
    const quint64 *listFound(int variant, int area, bool cc, const ListFile &file);
    Slot &slot(int variant, int area, bool cc);

    const FiltersClass &m_filters;
    MessageTexts &m_texts;
    std::shared_ptr<const FilterIndex> m_index;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<Tester> m_tester;
    std::optional<DirectStringTester> m_direct;
    bool m_stale = false;
};
