/*
 * Sorts items by serial in small steps: Add fills an open run, EndRun sorts and stores it, and
 * Next merges the stored runs through a heap of run indexes. Call Add for each item, then Close
 * once, then Next until it gives null; Clear readies the object for another round.
 */
#include "store/graph/IdentityOrderRuns.h"

#include "store/graph/Item.h"

#include <algorithm>

void IdentityOrderRuns::Add(Item* ip_item)
{
    if (m_open.m_entries.empty())
        m_open.m_entries.reserve(kRunLength);
    m_open.m_entries.emplace_back(ip_item->Serial(), ip_item);
    // Next does not lower this: it counts the items gathered since the last Clear.
    ++m_size;
    if (m_open.m_entries.size() >= kRunLength)
        EndRun();
}

void IdentityOrderRuns::EndRun()
{
    if (m_open.m_entries.empty())
        return;
    // Serials are unique: the first of the pair decides.
    std::sort(m_open.m_entries.begin(), m_open.m_entries.end(),
              [](const Entry& i_left, const Entry& i_right) { return i_left.first < i_right.first; });
    m_runs.push_back(std::move(m_open));
    m_open = Run();
}

bool IdentityOrderRuns::Later(size_t i_left, size_t i_right) const
{
    const Run& l_left = m_runs[i_left];
    const Run& l_right = m_runs[i_right];
    // With next serials 7 on the left and 3 on the right this is true, so the heap keeps 3 on top.
    // Neither run may be used up.
    return l_right.m_entries[l_right.m_next].first < l_left.m_entries[l_left.m_next].first;
}

void IdentityOrderRuns::Close()
{
    EndRun();
    m_heap.clear();
    for (size_t l_run = 0; l_run < m_runs.size(); ++l_run)
        m_heap.push_back(l_run);
    // A min-heap: the run whose next item comes first is on top.
    std::make_heap(m_heap.begin(), m_heap.end(),
                   [this](size_t i_left, size_t i_right) { return Later(i_left, i_right); });
}

Item* IdentityOrderRuns::Next()
{
    if (m_heap.empty())
        return nullptr;
    const auto l_later = [this](size_t i_left, size_t i_right) { return Later(i_left, i_right); };
    std::pop_heap(m_heap.begin(), m_heap.end(), l_later);
    // pop_heap has moved this run's index to the back, outside the heap, so advancing m_next
    // cannot upset the order of the rest.
    Run& l_run = m_runs[m_heap.back()];
    Item* const lp_item = l_run.m_entries[l_run.m_next++].second;
    if (l_run.m_next == l_run.m_entries.size()) {
        // A merged run's memory goes as soon as it is used up, a run at a time.
        std::vector<Entry>().swap(l_run.m_entries);
        l_run.m_next = 0;
        m_heap.pop_back();
    } else {
        std::push_heap(m_heap.begin(), m_heap.end(), l_later);
    }
    return lp_item;
}

void IdentityOrderRuns::Clear()
{
    std::vector<Run>().swap(m_runs);
    std::vector<size_t>().swap(m_heap);
    m_open = Run();
    m_size = 0;
}
