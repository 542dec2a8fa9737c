// Garbage collection: what no owner holds and no root reaches goes.

#include "store/Data.h"

#include "store/Item.h"
#include "store/Type.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace {

// Removes the items still present, in identity order; the count of those removed here.
int RemoveInIdentityOrder(std::vector<Item*>& io_items)
{
    std::sort(io_items.begin(), io_items.end(), ItemIdentityLess());
    int l_count = 0;
    for (Item* const lp_item : io_items) {
        // A removal handler may have removed it already; it stays allocated until the collection ends.
        if (lp_item->IsRemoved())
            continue;
        lp_item->Remove();
        ++l_count;
    }
    return l_count;
}

}  // namespace

int Data::RemoveDisconnectedItems()
{
    // The candidates belong to the running collection; a handler asking for another one meanwhile
    // would empty them under it.
    if (m_collecting)
        return 0;
    const QScopedValueRollback<bool> l_collecting(m_collecting, true);
    Operation l_operation(this);
    m_candidates.clear();

    // Ownership is judged once, on the store as it stands now.
    std::vector<Item*> l_doomed;
    std::vector<Item*> l_items;
    std::set<Type*> l_owners;
    for (const auto& l_type : m_types) {
        Type* const lp_type = l_type.second.get();
        l_owners.clear();
        GetTypeOwningTypes(lp_type, l_owners);
        lp_type->GetItemList(l_items);
        for (Item* const lp_item : l_items) {
            const bool l_orphaned = std::any_of(l_owners.begin(), l_owners.end(), [lp_item](const Type* ip_owner) {
                return !lp_item->HasLiveConnected(ip_owner);
            });
            if (l_orphaned)
                l_doomed.push_back(lp_item);
            else
                m_candidates.insert(lp_item);
        }
    }
    int l_count = RemoveInIdentityOrder(l_doomed);

    for (const auto& l_type : m_types) {
        Type* const lp_type = l_type.second.get();
        if (lp_type->GetPrimacy() != PrimacyRoot)
            continue;
        lp_type->GetItemList(l_items);
        for (Item* const lp_item : l_items)
            MarkItemConnections(lp_item);
    }

    std::vector<Item*> l_unreached(m_candidates.begin(), m_candidates.end());
    m_candidates.clear();
    l_count += RemoveInIdentityOrder(l_unreached);
    return l_count;
}

void Data::GetTypeOwningTypes(Type* ip_type, std::set<Type*>& io_owners) const
{
    Type::RelationMap l_relations;
    ip_type->GetRelatedTypes(l_relations);
    for (const auto& l_relation : l_relations) {
        if (l_relation.second.m_ownedBy)
            io_owners.insert(l_relation.first);
    }
}

void Data::MarkItemConnections(Item* ip_item)
{
    // A work list rather than recursion: a long chain of items must not run the stack out.
    std::vector<Item*> l_pending(1, ip_item);
    while (!l_pending.empty()) {
        Item* const lp_item = l_pending.back();
        l_pending.pop_back();
        // Taken out before its connections are followed, so cycles end and nothing is walked twice.
        if (m_candidates.erase(lp_item) == 0)
            continue;
        if (lp_item->GetType()->GetPrimacy() == PrimacyLeaf)
            continue;
        const TypeItemsMap& l_connections = lp_item->Connections();
        for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
            // Roots are roots by themselves; the walk never enters one.
            if (l_entry.GetType()->GetPrimacy() == PrimacyRoot)
                continue;
            for (const ItemPtr& l_other : *l_entry.Set()) {
                if (m_candidates.count(l_other.GetItem()) != 0)
                    l_pending.push_back(l_other.GetItem());
            }
        }
    }
}
