/*
 * Gives back items in serial order without sorting them all at once: added items collect in one
 * vector, stretches of it are sorted as runs, and a heap of runs merges them. The calls go Add for
 * each item, Close once, then Next until it returns null; Clear makes it ready for reuse. With a
 * run length of 3, serials 5, 1, 4, 2, 3 become the runs 1 4 5 and 2 3, and Next yields 1 to 5.
 */
#include "store/IdentityOrderRuns.h"

#include "store/Item.h"

#include <algorithm>

void IdentityOrderRuns::Add(Item* ip_item)
{
    // The serial is copied beside the pointer, so sorting and merging never read the item.
    m_entries.emplace_back(ip_item->Serial(), ip_item);
    if (m_entries.size() - m_runStart >= kRunLength)
        EndRun();
}

void IdentityOrderRuns::EndRun()
{
    // An empty run must not be stored: Later reads the entry at m_next of each run it compares.
    if (m_runStart == m_entries.size())
        return;
    // Serials are unique: the first of the pair decides.
    std::sort(m_entries.begin() + std::ptrdiff_t(m_runStart), m_entries.end(),
              [](const Entry& i_left, const Entry& i_right) { return i_left.first < i_right.first; });
    m_runs.push_back({m_runStart, m_entries.size()});
    m_runStart = m_entries.size();
}

// Reversed on purpose: the standard heap keeps its greatest element on top, so "later" as "less"
// puts the smallest serial there.
bool IdentityOrderRuns::Later(const Run& i_left, const Run& i_right) const
{
    return m_entries[i_right.m_next].first < m_entries[i_left.m_next].first;
}

void IdentityOrderRuns::Close()
{
    EndRun();
    // A min-heap: the run whose next item comes first is on top.
    std::make_heap(m_runs.begin(), m_runs.end(),
                   [this](const Run& i_left, const Run& i_right) { return Later(i_left, i_right); });
}

Item* IdentityOrderRuns::Next()
{
    if (m_runs.empty())
        return nullptr;
    const auto l_later = [this](const Run& i_left, const Run& i_right) { return Later(i_left, i_right); };
    // The run leaves the heap before its m_next moves, because changing a key inside the heap
    // would break its order. It returns only while it has entries left.
    std::pop_heap(m_runs.begin(), m_runs.end(), l_later);
    Run& l_run = m_runs.back();
    Item* const lp_item = m_entries[l_run.m_next++].second;
    if (l_run.m_next == l_run.m_end)
        m_runs.pop_back();
    else
        std::push_heap(m_runs.begin(), m_runs.end(), l_later);
    return lp_item;
}

void IdentityOrderRuns::Clear()
{
    // Swapping with an empty vector gives up the capacity too, which clear() would keep.
    std::vector<Entry>().swap(m_entries);
    std::vector<Run>().swap(m_runs);
    m_runStart = 0;
}
