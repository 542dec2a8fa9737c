#pragma once

#include "peers/admission/TurnBudget.h"

#include <algorithm>
#include <deque>
#include <list>
#include <utility>

namespace TestSupport {

// A plain model of the turn's line: the addresses in the order they came to wait, each with its
// readers in order; taking one sends its address to the back while others of it wait. Header-only,
// for the random test and the fuzz target alike.
class TurnLineModel final
{
public:
    using Reader = TurnBudget::Reader;

    bool IsWaiting(Reader i_reader) const { return Find(i_reader) != m_line.end(); }

    int Count() const
    {
        int l_count = 0;
        for (const auto& l_address : m_line)
            l_count += int(l_address.second.size());
        return l_count;
    }

    // Addresses with a reader waiting.
    int AddressCount() const { return int(m_line.size()); }

    // What a visit may handle of turns of i_turn messages: the line of addresses (the one visited
    // counted) gone round within TurnBudget::kRoundTurns turns, at least one, at most i_most.
    int VisitMessages(int i_turn, int i_most) const
    {
        return std::max(1, std::min(i_most, i_turn * TurnBudget::kRoundTurns / (AddressCount() + 1)));
    }

    void Wait(Reader i_reader, quint32 i_address)
    {
        if (IsWaiting(i_reader))
            return;
        const auto l_address =
            std::find_if(m_line.begin(), m_line.end(), [&](const auto& i_entry) { return i_entry.first == i_address; });
        if (l_address == m_line.end())
            m_line.push_back({i_address, {i_reader}});
        else
            l_address->second.push_back(i_reader);
    }

    void Forget(Reader i_reader)
    {
        const auto l_address = Find(i_reader);
        if (l_address == m_line.end())
            return;
        l_address->second.erase(std::find(l_address->second.begin(), l_address->second.end(), i_reader));
        if (l_address->second.empty())
            m_line.erase(l_address);
    }

    Reader TakeNext()
    {
        if (m_line.empty())
            return nullptr;
        auto l_front = m_line.front();
        m_line.pop_front();
        const Reader l_reader = l_front.second.front();
        l_front.second.pop_front();
        if (!l_front.second.empty())
            m_line.push_back(l_front);
        return l_reader;
    }

private:
    using Line = std::list<std::pair<quint32, std::deque<Reader>>>;

    Line::iterator Find(Reader i_reader)
    {
        return std::find_if(m_line.begin(), m_line.end(), [&](const auto& i_entry) {
            return std::find(i_entry.second.begin(), i_entry.second.end(), i_reader) != i_entry.second.end();
        });
    }
    Line::const_iterator Find(Reader i_reader) const { return const_cast<TurnLineModel*>(this)->Find(i_reader); }

    Line m_line;
};

}
