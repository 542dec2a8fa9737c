#include "store/graph/SlicedCollection.h"

#include "store/graph/Item.h"
#include "store/graph/ItemSet.h"
#include "store/base/SliceBudget.h"
#include "store/graph/Type.h"

#include <algorithm>

SlicedCollection::SlicedCollection(Data* ip_store)
    : mp_store(ip_store)
    , m_operation(ip_store)
{}

SlicedCollection::~SlicedCollection() = default;

std::vector<std::function<void(int)>> SlicedCollection::TakeWhenDone()
{
    std::vector<std::function<void(int)>> l_whenDone;
    l_whenDone.swap(m_whenDone);
    return l_whenDone;
}

void SlicedCollection::Mark(Item* ip_item, std::vector<Item*>& io_pending)
{
    // Taken out before its connections are followed, so cycles end and nothing is walked twice.
    if (!ip_item->m_candidate)
        return;
    ip_item->m_candidate = 0;
    if (ip_item->GetType()->GetPrimacy() == PrimacyLeaf)
        return;
    io_pending.push_back(ip_item);
}

void SlicedCollection::FollowConnections(const Item* ip_item, std::vector<Item*>& io_pending)
{
    const TypeItemsMap& l_connections = ip_item->Connections();
    for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
        // Roots are roots by themselves; the walk never enters one.
        if (l_entry.GetType()->GetPrimacy() == PrimacyRoot)
            continue;
        for (const ItemPtr& l_other : *l_entry.Set())
            Mark(l_other.GetItem(), io_pending);
    }
}

void SlicedCollection::OnConnected(Item* ip_first, Item* ip_second)
{
    if (m_phase == Phase::NotStarted || m_phase == Phase::Ended)
        return;
    for (Item* const lp_end : {ip_first, ip_second}) {
        if (lp_end->m_candidate)
            Mark(lp_end, m_pending);
        else if (m_phase == Phase::Sort && lp_end->Serial() < m_firstNewSerial && MaySortLater(lp_end) &&
                 m_connectedUnsortedKnown.insert(lp_end).second)
            // Once each: a popular item touched by every connection made meanwhile is still one entry.
            m_connectedUnsorted.push_back(lp_end);
    }
}

bool SlicedCollection::Run(SliceBudget& io_budget)
{
    if (m_phase == Phase::NotStarted)
        Start();
    while (m_phase != Phase::Ended) {
        if (!io_budget.Spend())
            return false;
        switch (m_phase) {
        case Phase::Sort: {
            Item* const lp_item = NextItem(false);
            if (!lp_item) {
                m_removals.Close();
                m_phase = Phase::RemoveDoomed;
                break;
            }
            if (lp_item->IsRemoved() || lp_item->Serial() >= m_firstNewSerial)
                break;
            const bool l_doomed = IsOwnerless(lp_item);
            lp_item->m_candidate = l_doomed ? 0 : 1;
            if (l_doomed)
                m_removals.Add(lp_item);
            break;
        }
        case Phase::RemoveDoomed:
            if (Item* const lp_doomed = m_removals.Next()) {
                if (lp_doomed->IsRemoved())
                    break;
                if (IsOwnerless(lp_doomed)) {
                    RemoveOne(lp_doomed);
                    break;
                }
                // Given an owner since the sort judged it: it stays, and so does what it reaches.
                lp_doomed->m_candidate = 1;
                Mark(lp_doomed, m_pending);
                break;
            }
            m_removals.Clear();
            std::unordered_set<const Item*>().swap(m_connectedUnsortedKnown);
            m_phase = Phase::MarkFromRoots;
            BeginWalk();
            break;
        case Phase::MarkFromRoots:
            if (m_nextConnectedUnsorted < m_connectedUnsorted.size()) {
                Mark(m_connectedUnsorted[m_nextConnectedUnsorted++], m_pending);
                break;
            }
            if (FollowOnePending())
                break;
            if (Item* const lp_root = NextItem(true)) {
                Mark(lp_root, m_pending);
                break;
            }
            std::vector<Item*>().swap(m_connectedUnsorted);
            m_phase = Phase::Sweep;
            BeginWalk();
            break;
        case Phase::Sweep: {
            Item* const lp_item = NextItem(false);
            if (!lp_item) {
                m_removals.Close();
                m_phase = Phase::RemoveUnreached;
                break;
            }
            if (lp_item->m_candidate && !lp_item->IsRemoved())
                m_removals.Add(lp_item);
            break;
        }
        case Phase::RemoveUnreached: {
            // What connections made reachable since the sweep is marked before anything more goes.
            if (FollowOnePending())
                break;
            Item* const lp_item = m_removals.Next();
            if (lp_item == nullptr) {
                m_removals.Clear();
                m_phase = Phase::FreeRemoved;
                break;
            }
            if (lp_item->m_candidate)
                RemoveOne(lp_item);
            break;
        }
        case Phase::FreeRemoved:
            // Only while this collection's operation is the only one open; else its end frees them.
            if (!mp_store->FreeOneRemovedItem())
                m_phase = Phase::Ended;
            break;
        case Phase::NotStarted:
        case Phase::Ended: break;
        }
    }
    return true;
}

void SlicedCollection::Start()
{
    m_phase = Phase::Sort;
    m_firstNewSerial = mp_store->UpcomingItemSerial();
    Data::TypeMap l_types;
    mp_store->GetTypes(l_types);
    m_types.reserve(l_types.size());
    for (const auto& l_type : l_types) {
        m_typePositions.emplace(l_type.second, m_types.size());
        m_types.push_back(l_type.second);
    }
    BeginWalk();
}

void SlicedCollection::BeginWalk()
{
    // The last walk read its snapshot to the end: it holds no memory.
    m_nextType = 0;
}

Item* SlicedCollection::NextItem(bool i_rootsOnly)
{
    for (;;) {
        if (Item* const lp_item = m_typeItems.Next())
            return lp_item;
        if (m_nextType == m_types.size())
            return nullptr;
        Type* const lp_type = m_types[m_nextType++];
        if (i_rootsOnly && lp_type->GetPrimacy() != PrimacyRoot)
            continue;
        // Taken when the walk reaches the type: items made later are not this collection's, and
        // those removed meanwhile stay allocated until it ends.
        m_typeItems.Take(lp_type);
    }
}

bool SlicedCollection::MaySortLater(const Item* ip_item) const
{
    // The type being walked now (the last one taken) may still hold the item ahead of the walk.
    const auto l_position = m_typePositions.find(ip_item->GetType());
    return l_position == m_typePositions.end() || l_position->second + 1 >= m_nextType;
}

bool SlicedCollection::IsOwnerless(Item* ip_item)
{
    const Type* const lp_type = ip_item->GetType();
    if (lp_type != mp_ownersOf) {
        m_owners.clear();
        mp_store->GetTypeOwningTypes(ip_item->GetType(), m_owners);
        mp_ownersOf = lp_type;
    }
    return std::any_of(m_owners.begin(), m_owners.end(),
                       [ip_item](const Type* ip_owner) { return !ip_item->HasLiveConnected(ip_owner); });
}

void SlicedCollection::RemoveOne(Item* ip_item)
{
    // A removal handler, or other code between slices, may have removed it already.
    if (ip_item->IsRemoved())
        return;
    ip_item->Remove();
    ++m_removedCount;
}

bool SlicedCollection::FollowOnePending()
{
    if (m_pending.empty())
        return false;
    Item* const lp_item = m_pending.back();
    m_pending.pop_back();
    if (!lp_item->IsRemoved())
        FollowConnections(lp_item, m_pending);
    return true;
}
