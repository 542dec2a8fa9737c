#pragma once

#include "peers/admission/UnsentByteShares.h"

#include <QString>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace TestSupport {

// A plain model of who may give way when unsent bytes pass their bound: max-min levels worked out
// afresh from the holdings, addresses first, then names within an address's whole share. Header-only,
// for the random test and the fuzz target alike.
class UnsentSharesModel final
{
public:
    using Holding = UnsentByteShares::Holding;

    // Whether the demand stands above the max-min level of the demands sharing the room.
    static bool Above(std::vector<qint64> i_demands, qint64 i_room, qint64 i_demand)
    {
        std::sort(i_demands.begin(), i_demands.end());
        qint64 l_sum = 0;
        for (const qint64 l_demand : i_demands)
            l_sum += l_demand;
        if (l_sum <= i_room || i_demand <= 0)
            return false;
        qint64 l_room = i_room;
        for (size_t l_index = 0; l_index < i_demands.size(); ++l_index) {
            const qint64 l_ways = qint64(i_demands.size() - l_index);
            if (i_demands[l_index] * l_ways >= l_room)
                return i_demand * l_ways > l_room;
            l_room -= i_demands[l_index];
        }
        return i_demand > l_room;
    }

    // The level as a whole number: the largest x with the sum of min(demand, x) within the room.
    static qint64 WholeLevel(const std::vector<qint64>& i_demands, qint64 i_room)
    {
        qint64 l_low = 0;
        qint64 l_high = 0;
        for (const qint64 l_demand : i_demands)
            l_high = std::max(l_high, l_demand);
        const auto Fits = [&](qint64 i_level) {
            qint64 l_sum = 0;
            for (const qint64 l_demand : i_demands)
                l_sum += std::min(l_demand, i_level);
            return l_sum <= i_room;
        };
        if (Fits(l_high))
            return l_high;
        while (l_high - l_low > 1) {
            const qint64 l_middle = l_low + (l_high - l_low) / 2;
            (Fits(l_middle) ? l_low : l_high) = l_middle;
        }
        return l_low;
    }

    explicit UnsentSharesModel(qint64 i_bound)
        : m_bound(i_bound)
    {}

    qint64 Total(const std::vector<Holding>& i_holdings) const
    {
        qint64 l_total = 0;
        for (const Holding& l_holding : i_holdings)
            l_total += l_holding.m_bytes;
        return l_total;
    }

    std::map<quint32, qint64> ByAddress(const std::vector<Holding>& i_holdings) const
    {
        std::map<quint32, qint64> l_held;
        for (const Holding& l_holding : i_holdings)
            l_held[l_holding.m_address] += l_holding.m_bytes;
        return l_held;
    }

    static qint64 NameHeld(const std::vector<Holding>& i_all, const Holding& i_of)
    {
        qint64 l_held = 0;
        for (const Holding& l_holding : i_all)
            if (l_holding.m_address == i_of.m_address && l_holding.m_name == i_of.m_name)
                l_held += l_holding.m_bytes;
        return l_held;
    }

    // Whether the holding, among all, may give way: not kept, its address above the address level and
    // its name above the level of the names sharing that address's whole share.
    bool MayGo(const std::vector<Holding>& i_all, const Holding& i_holding) const
    {
        if (i_holding.m_kept || i_holding.m_bytes <= 0)
            return false;
        std::vector<qint64> l_addresses;
        for (const auto& l_address : ByAddress(i_all))
            l_addresses.push_back(l_address.second);
        const qint64 l_addressHeld = ByAddress(i_all).at(i_holding.m_address);
        if (!Above(l_addresses, m_bound, l_addressHeld))
            return false;
        std::map<QString, qint64> l_names;
        for (const Holding& l_holding : i_all)
            if (l_holding.m_address == i_holding.m_address)
                l_names[l_holding.m_name] += l_holding.m_bytes;
        std::vector<qint64> l_demands;
        for (const auto& l_name : l_names)
            l_demands.push_back(l_name.second);
        return Above(l_demands, WholeLevel(l_addresses, m_bound), l_names.at(i_holding.m_name));
    }

    // What is wrong with the holders chosen to give way, in their order; empty when nothing is: each
    // may go when chosen, its address holds at least what any other address with one that may go
    // holds, its name's others that may go hold no more than it; past the last the total is within the
    // bound or none may go; before it the total was still past the bound.
    QString Check(std::vector<Holding> i_holdings, const std::vector<UnsentByteShares::Holder>& i_chosen) const
    {
        for (size_t l_step = 0; l_step < i_chosen.size(); ++l_step) {
            const auto l_found = std::find_if(i_holdings.begin(), i_holdings.end(), [&](const Holding& i_holding) {
                return i_holding.m_holder == i_chosen[l_step];
            });
            const QString l_where = QStringLiteral("step %1: ").arg(l_step);
            if (l_found == i_holdings.end())
                return l_where + QStringLiteral("chose one not held, or twice");
            if (Total(i_holdings) <= m_bound)
                return l_where + QStringLiteral("chose one with the total within the bound");
            if (!MayGo(i_holdings, *l_found))
                return l_where + QStringLiteral("chose one at or below its share, or kept");
            const std::map<quint32, qint64> l_byAddress = ByAddress(i_holdings);
            for (const Holding& l_other : i_holdings) {
                if (!MayGo(i_holdings, l_other))
                    continue;
                if (l_byAddress.at(l_other.m_address) > l_byAddress.at(l_found->m_address))
                    return l_where + QStringLiteral("an address further above its share stayed");
                if (l_other.m_address != l_found->m_address)
                    continue;
                if (NameHeld(i_holdings, l_other) > NameHeld(i_holdings, *l_found))
                    return l_where + QStringLiteral("a name further above its share stayed");
                if (l_other.m_name == l_found->m_name && l_other.m_bytes > l_found->m_bytes)
                    return l_where + QStringLiteral("a larger holder of the same name stayed");
            }
            i_holdings.erase(l_found);
        }
        if (Total(i_holdings) > m_bound)
            for (const Holding& l_holding : i_holdings)
                if (MayGo(i_holdings, l_holding))
                    return QStringLiteral("the total stays past the bound while one may go");
        return QString();
    }

private:
    const qint64 m_bound;
};

}
