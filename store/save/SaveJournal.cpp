/*
 * Records removals and connection changes as they are reported, and answers how items stood at an
 * earlier moment. OnRemoved and OnConnectionChanged fill the maps, and the queries weigh them
 * against the live graph. Where a pair has no record, the live connection is the answer, so a
 * change that went unreported would be taken for the earlier state.
 */
#include "store/save/SaveJournal.h"

#include "store/graph/Item.h"
#include "store/graph/ItemSet.h"
#include "store/graph/TypeItemsMap.h"

#include <functional>

SaveJournal::SaveJournal(quint64 i_firstNewSerial)
    : m_firstNewSerial(i_firstNewSerial)
{}

bool SaveJournal::Existed(const Item* ip_item) const
{
    return ip_item->Serial() < m_firstNewSerial;
}

void SaveJournal::OnRemoved(Item* ip_item)
{
    // One made and removed since was never there.
    if (Existed(ip_item))
        m_removed[ip_item->GetType()].push_back(ip_item);
}

SaveJournal::Pair SaveJournal::Key(const Item* ip_first, const Item* ip_second)
{
    // One order for both ways of naming a pair. Otherwise a change told as (a, b) and the next
    // told as (b, a) would both count as first changes, and the second would record the wrong
    // earlier state.
    return ip_first < ip_second ? Pair(ip_first, ip_second) : Pair(ip_second, ip_first);
}

size_t SaveJournal::PairHash::operator()(const Pair& i_pair) const
{
    const std::hash<const Item*> l_hash;
    return l_hash(i_pair.first) * 31 + l_hash(i_pair.second);
}

void SaveJournal::OnConnectionChanged(Item* ip_first, Item* ip_second, bool i_connectedNow)
{
    // Neither end was there: nothing of the save's moment.
    if (!Existed(ip_first) && !Existed(ip_second))
        return;
    // The first change of a pair tells how it was: the opposite of what it is now. Later ones
    // change nothing of that.
    if (!m_wereConnected.emplace(Key(ip_first, ip_second), !i_connectedNow).second)
        return;
    // Reached once a pair, so neither list holds a partner twice. Both ends are noted because the
    // links may be asked for from either.
    m_partners[ip_first].push_back(ip_second);
    m_partners[ip_second].push_back(ip_first);
}

const std::vector<Item*>& SaveJournal::RemovedOf(const Type* ip_type) const
{
    static const std::vector<Item*> s_none;
    const auto l_removed = m_removed.find(ip_type);
    return l_removed == m_removed.end() ? s_none : l_removed->second;
}

const std::vector<Item*>& SaveJournal::ChangedPartners(const Item* ip_item) const
{
    static const std::vector<Item*> s_none;
    const auto l_partners = m_partners.find(ip_item);
    return l_partners == m_partners.end() ? s_none : l_partners->second;
}

bool SaveJournal::WereConnected(const Item* ip_first, const Item* ip_second) const
{
    if (!Existed(ip_first) || !Existed(ip_second))
        return false;
    const auto l_pair = m_wereConnected.find(Key(ip_first, ip_second));
    if (l_pair != m_wereConnected.end())
        return l_pair->second;
    return ip_first->IsConnectedTo(ip_second);
}

bool SaveJournal::HadConnected(const Item* ip_item, const Type* ip_type) const
{
    if (!IsTouched(ip_item))
        return ip_item->HasLiveConnected(ip_type);
    const TypeItemsMap::Iterator l_entry = ip_item->Connections().Find(ip_type);
    if (l_entry != ip_item->Connections().End()) {
        for (const ItemPtr& l_other : *l_entry.Set()) {
            if (WereConnected(ip_item, l_other.GetItem()))
                return true;
        }
    }
    // Finds the connections cut since, which the live ones no longer show. A pair disconnected
    // after the start was recorded as !false, so it counts as connected here.
    for (const Item* const lp_partner : ChangedPartners(ip_item)) {
        if (lp_partner->GetType() == ip_type && WereConnected(ip_item, lp_partner))
            return true;
    }
    return false;
}
