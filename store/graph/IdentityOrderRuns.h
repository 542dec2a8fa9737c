#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

class Item;

// Items gathered in any order and given back in identity order, with no sort of them all in one
// unit of work: they are gathered in runs, each sorted once full, and the runs are merged an item at
// a time. A run is long enough that the merge has few runs, short enough that sorting one is a small
// unit (well under a millisecond).
class IdentityOrderRuns final
{
    Q_DISABLE_COPY(IdentityOrderRuns)

public:
    static constexpr size_t kRunLength = 8192;

    IdentityOrderRuns() = default;

    // Sorts the open run when it is full: at most one run's sort per call.
    void Add(Item* ip_item);
    size_t Size() const { return m_size; }
    // Ends the gathering; Next gives the items from here on.
    void Close();
    // The next item in identity order; null when none is left.
    Item* Next();
    // Forgets everything and gives the memory back.
    void Clear();

private:
    // The serial beside the item: sorting and merging never read the items themselves.
    using Entry = std::pair<quint64, Item*>;
    // Each run in memory of its own: no list of a million grows by copying itself in one unit.
    struct Run
    {
        std::vector<Entry> m_entries;
        size_t m_next = 0;
    };

    void EndRun();
    bool Later(size_t i_left, size_t i_right) const;

    std::vector<Run> m_runs;
    // The runs not yet merged, as a heap on their next items.
    std::vector<size_t> m_heap;
    Run m_open;
    size_t m_size = 0;
};
