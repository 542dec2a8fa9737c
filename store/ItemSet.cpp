/*
 * Stores distinct items ordered by serial and builds filters, unions and sorted lists on top of
 * that order. A set has either an inline member or a tree of at least two, never both; Insert and
 * Erase switch between the forms, and the other methods rely on a tree never being empty. Filters
 * walk the members and collect matches in a new set, while sorts pair each member with its key and
 * return a vector. Remove and Disconnect change the items themselves, so they walk a copy within
 * one Data::Operation.
 */
#include "store/ItemSet.h"

#include "store/Data.h"
#include "store/Item.h"
#include "store/ToQString.h"
#include "store/Type.h"

#include <algorithm>
#include <utility>

bool ItemIdentityLess::operator()(const Item* ip_left, const Item* ip_right) const
{
    // Reads both items, so neither pointer may be null or refer to a freed item.
    return ip_left->Serial() < ip_right->Serial();
}

namespace {

// Whether any connected item of the item, of any type, is in the set.
bool HasConnectionIn(const Item* ip_item, const ItemSet& i_items)
{
    const TypeItemsMap& l_connections = ip_item->Connections();
    for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
        for (const ItemPtr& l_connected : *l_entry.Set()) {
            if (i_items.Contains(l_connected))
                return true;
        }
    }
    return false;
}

// The store that a set's type names are looked up in: its members' own store, or the program's.
Data* StoreOf(const ItemSet& i_items)
{
    // The conversion takes the first member, which stands for all: members are expected to share
    // one store. Only an empty set falls back to the global d.
    const ItemPtr l_first = i_items;
    return l_first.IsNull() ? &d : l_first.GetItem()->GetData();
}

// The members for which the predicate holds, in a new set.
template <typename Predicate>
ItemSet Filter(const ItemSet& i_items, Predicate i_keep)
{
    ItemSet l_result;
    for (const ItemPtr& l_member : i_items) {
        if (i_keep(l_member.GetItem()))
            l_result.Insert(l_member);
    }
    return l_result;
}

// Sorts on keys worked out beforehand, so each is made once per member and not at every
// comparison. Descending is the ascending list turned round, ties included: for serials 1, 2, 3
// with keys b, a, b, ascending gives 2, 1, 3 and descending 3, 1, 2.
template <typename Key>
ItemSet::ItemList SortByKey(std::vector<std::pair<Key, ItemPtr>>& io_keyed, bool i_ascending)
{
    // The members arrive in identity order; a stable sort keeps it within equal keys.
    std::stable_sort(io_keyed.begin(), io_keyed.end(),
                     [](const std::pair<Key, ItemPtr>& i_left, const std::pair<Key, ItemPtr>& i_right) {
                         return i_left.first < i_right.first;
                     });
    ItemSet::ItemList l_list;
    l_list.reserve(io_keyed.size());
    for (const std::pair<Key, ItemPtr>& l_entry : io_keyed)
        l_list.push_back(l_entry.second);
    if (!i_ascending)
        std::reverse(l_list.begin(), l_list.end());
    return l_list;
}

}  // namespace

ItemSet::Iterator& ItemSet::Iterator::operator++()
{
    // Advancing an iterator at End leaves it there.
    if (!mp_current)
        return *this;
    if (!mp_set->mp_tree) {
        mp_current = nullptr;
        return *this;
    }
    // m_position points into the set's tree, so the set must not lose this member during a walk,
    // nor shrink to one member, which deletes the tree.
    ++m_position;
    mp_current = m_position == mp_set->mp_tree->end() ? nullptr : m_position->mp_item;
    return *this;
}

ItemSet::Iterator ItemSet::Iterator::operator++(int)
{
    Iterator l_before = *this;
    ++*this;
    return l_before;
}

ItemSet::ItemSet(const ItemSet& i_other)
    : mp_single(i_other.mp_single)
    , mp_tree(i_other.mp_tree ? new Tree(*i_other.mp_tree) : nullptr)
{}

ItemSet::ItemSet(ItemSet&& i_other) noexcept
    : mp_single(i_other.mp_single)
    , mp_tree(i_other.mp_tree)
{
    // The source must forget the tree, or both sets would delete it. It is left as a valid empty
    // set.
    i_other.mp_single = nullptr;
    i_other.mp_tree = nullptr;
}

ItemSet& ItemSet::operator=(const ItemSet& i_other)
{
    if (this == &i_other)
        return *this;
    // The copy is made before the old tree is released: if allocation throws, this set is
    // unchanged.
    Tree* const lp_tree = i_other.mp_tree ? new Tree(*i_other.mp_tree) : nullptr;
    ReleaseTree();
    mp_single = i_other.mp_single;
    mp_tree = lp_tree;
    return *this;
}

ItemSet& ItemSet::operator=(ItemSet&& i_other) noexcept
{
    // Without this check, moving a set onto itself would delete its own tree and then take over
    // the dangling pointer.
    if (this == &i_other)
        return *this;
    ReleaseTree();
    mp_single = i_other.mp_single;
    mp_tree = i_other.mp_tree;
    i_other.mp_single = nullptr;
    i_other.mp_tree = nullptr;
    return *this;
}

ItemSet::~ItemSet()
{
    ReleaseTree();
}

void ItemSet::ReleaseTree()
{
    delete mp_tree;
    mp_tree = nullptr;
}

// Grows the set from empty to inline to tree. Duplicates are dropped in each form: by pointer for
// the inline member, by serial in the tree.
void ItemSet::Insert(ItemPtr i_item)
{
    ::Item* const lp_item = i_item.GetItem();
    if (!lp_item)
        return;
    const Member l_member = {lp_item->Serial(), lp_item};
    // The tree holds at least two members, so rbegin can be read. Past the last member, the hint
    // at the end spares the search from the root.
    if (mp_tree) {
        // Members mostly arrive in identity order (new items, copies of sorted walks): append.
        if (*mp_tree->rbegin() < l_member)
            mp_tree->emplace_hint(mp_tree->end(), l_member);
        else
            mp_tree->insert(l_member);
        return;
    }
    if (!mp_single) {
        mp_single = lp_item;
        return;
    }
    if (mp_single == lp_item)
        return;
    mp_tree = new Tree;
    mp_tree->insert(Member{mp_single->Serial(), mp_single});
    mp_tree->insert(l_member);
    // Clearing the inline member keeps the two forms exclusive; Size and the walks look at the
    // tree first.
    mp_single = nullptr;
}

void ItemSet::Erase(ItemPtr i_item)
{
    ::Item* const lp_item = i_item.GetItem();
    if (!lp_item)
        return;
    if (!mp_tree) {
        if (mp_single == lp_item)
            mp_single = nullptr;
        return;
    }
    mp_tree->erase(Member{lp_item->Serial(), lp_item});
    // Erasing an absent item leaves two or more members, so a size of one means that a pair has
    // just lost one. The survivor is read before the tree holding it is deleted.
    if (mp_tree->size() == 1) {
        mp_single = mp_tree->begin()->mp_item;
        ReleaseTree();
    }
}

// Returns End for a null or absent item. Otherwise the iterator stands on the member and can be
// advanced from there.
ItemSet::Iterator ItemSet::Find(ItemPtr i_item) const
{
    ::Item* const lp_item = i_item.GetItem();
    Iterator l_iterator = End();
    if (!lp_item)
        return l_iterator;
    if (!mp_tree) {
        if (mp_single == lp_item)
            l_iterator.mp_current = lp_item;
        return l_iterator;
    }
    const Tree::const_iterator l_position = mp_tree->find(Member{lp_item->Serial(), lp_item});
    if (l_position != mp_tree->end()) {
        // The tree position is needed as well as the item, since operator++ steps from it.
        l_iterator.m_position = l_position;
        l_iterator.mp_current = lp_item;
    }
    return l_iterator;
}

bool ItemSet::Contains(ItemPtr i_item) const
{
    ::Item* const lp_item = i_item.GetItem();
    if (!lp_item)
        return false;
    if (!mp_tree)
        return mp_single == lp_item;
    return mp_tree->count(Member{lp_item->Serial(), lp_item}) != 0;
}

size_t ItemSet::Size() const
{
    if (mp_tree)
        return mp_tree->size();
    return mp_single ? 1 : 0;
}

void ItemSet::Clear()
{
    ReleaseTree();
    mp_single = nullptr;
}

ItemSet::Iterator ItemSet::Begin() const
{
    // For an empty set mp_current stays null, which makes Begin equal to End.
    Iterator l_iterator;
    l_iterator.mp_set = this;
    if (mp_tree) {
        l_iterator.m_position = mp_tree->begin();
        l_iterator.mp_current = l_iterator.m_position->mp_item;
    } else {
        l_iterator.mp_current = mp_single;
    }
    return l_iterator;
}

ItemSet::Iterator ItemSet::End() const
{
    Iterator l_iterator;
    l_iterator.mp_set = this;
    return l_iterator;
}

void ItemSet::Add(const ItemSet& i_other)
{
    // Adding a set to itself changes nothing, and skipping it avoids inserting into the set being
    // walked.
    if (this == &i_other)
        return;
    for (const ItemPtr& l_item : i_other)
        Insert(l_item);
}

// Walks both sets side by side in serial order and advances whichever is behind, so each is passed
// once. For 2, 5, 9 and 5, 7, 9: 2 is skipped, 5 is kept, 7 is skipped, 9 is kept. Both sets
// should come from one store, as serials order items only within their store.
ItemSet ItemSet::Common(const ItemSet& i_other) const
{
    ItemSet l_result;
    Iterator l_mine = Begin();
    Iterator l_theirs = i_other.Begin();
    const ItemIdentityLess l_less;
    while (l_mine != End() && l_theirs != i_other.End()) {
        ::Item* const lp_mine = l_mine.Item().GetItem();
        ::Item* const lp_theirs = l_theirs.Item().GetItem();
        if (lp_mine == lp_theirs) {
            l_result.Insert(ItemPtr(lp_mine));
            ++l_mine;
            ++l_theirs;
        } else if (l_less(lp_mine, lp_theirs)) {
            ++l_mine;
        } else {
            ++l_theirs;
        }
    }
    return l_result;
}

ItemSet::operator ItemPtr() const
{
    if (mp_tree)
        return ItemPtr(mp_tree->begin()->mp_item);
    return ItemPtr(mp_single);
}

bool ItemSet::operator==(const ItemSet& i_other) const
{
    // Equal sizes are required before the pairwise walk, which has no end check for the other set.
    // Both walks are in serial order, so equal sets match position by position.
    if (Size() != i_other.Size())
        return false;
    return std::equal(Begin(), End(), i_other.Begin(),
                      [](const ItemPtr& i_left, const ItemPtr& i_right) { return i_left == i_right; });
}

ItemSet ItemSet::Connected(const ItemSet& i_other) const
{
    // Walk the smaller side; both ways give the same members.
    if (Size() < i_other.Size())
        return Filter(*this, [&i_other](const Item* ip_member) { return HasConnectionIn(ip_member, i_other); });
    // From the other side the members are reached through the connections of its items. One
    // connected to several of them turns up repeatedly, and Insert keeps it once.
    ItemSet l_result;
    for (const ItemPtr& l_theirs : i_other) {
        const TypeItemsMap& l_connections = l_theirs.GetItem()->Connections();
        for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
            for (const ItemPtr& l_connected : *l_entry.Set()) {
                if (Contains(l_connected))
                    l_result.Insert(l_connected);
            }
        }
    }
    return l_result;
}

ItemSet ItemSet::Connected(ItemPtr i_item) const
{
    if (i_item.IsNull())
        return ItemSet();
    const Item* const lp_item = i_item.GetItem();
    return Filter(*this, [lp_item](const Item* ip_member) { return ip_member->IsConnectedTo(lp_item); });
}

ItemSet ItemSet::Connected(const std::string& i_typeName) const
{
    // The name is looked up once, before the walk, so an unknown type is reported even when the
    // set is empty.
    const Type* const lp_type = StoreOf(*this)->GetType(i_typeName);
    return Filter(*this, [lp_type](const Item* ip_member) { return ip_member->ConnectedCount(lp_type) != 0; });
}

ItemSet ItemSet::Connected(const std::string& i_typeName, const Value& i_value) const
{
    // If the lookup finds no item, nothing can be connected to it and the result is empty.
    return Connected(StoreOf(*this)->GetType(i_typeName)->HasItem(i_value));
}

ItemSet ItemSet::NotConnected(const ItemSet& i_other) const
{
    return Filter(*this, [&i_other](const Item* ip_member) { return !HasConnectionIn(ip_member, i_other); });
}

ItemSet ItemSet::NotConnected(ItemPtr i_item) const
{
    // Nothing is connected to a null item, so every member qualifies, the complement of the empty
    // set that Connected returns.
    if (i_item.IsNull())
        return *this;
    const Item* const lp_item = i_item.GetItem();
    return Filter(*this, [lp_item](const Item* ip_member) { return !ip_member->IsConnectedTo(lp_item); });
}

ItemSet ItemSet::NotConnected(const std::string& i_typeName) const
{
    const Type* const lp_type = StoreOf(*this)->GetType(i_typeName);
    return Filter(*this, [lp_type](const Item* ip_member) { return ip_member->ConnectedCount(lp_type) == 0; });
}

ItemSet ItemSet::NotConnected(const std::string& i_typeName, const Value& i_value) const
{
    return NotConnected(StoreOf(*this)->GetType(i_typeName)->HasItem(i_value));
}

// The name is resolved member by member, so an empty set returns an empty result without looking
// the type up.
ItemSet ItemSet::GetItems(const std::string& i_typeName) const
{
    ItemSet l_result;
    for (const ItemPtr& l_member : *this)
        l_result.Add(l_member.GetItems(i_typeName));
    return l_result;
}

ItemSet::ItemList ItemSet::SortAlphabetic(bool i_ascending) const
{
    std::vector<std::pair<QString, ItemPtr>> l_keyed;
    l_keyed.reserve(Size());
    for (const ItemPtr& l_member : *this)
        l_keyed.emplace_back(l_member.AsString(), l_member);
    return SortByKey(l_keyed, i_ascending);
}

ItemSet::ItemList ItemSet::SortAlphabeticBy(const std::string& i_typeName, bool i_ascending, bool i_caseSensitive) const
{
    std::vector<std::pair<QString, ItemPtr>> l_keyed;
    for (const ItemPtr& l_member : *this) {
        const ItemPtr l_key = l_member[i_typeName];
        if (l_key.IsNull())
            continue;
        // Without case sensitivity, "Beta" and "beta" get the same key and stay in identity order
        // when ascending.
        l_keyed.emplace_back(i_caseSensitive ? l_key.AsString() : l_key.AsString().toLower(), l_member);
    }
    return SortByKey(l_keyed, i_ascending);
}

ItemSet::ItemList ItemSet::SortNumericBy(const std::string& i_typeName, bool i_ascending) const
{
    std::vector<std::pair<qint64, ItemPtr>> l_keyed;
    for (const ItemPtr& l_member : *this) {
        const ItemPtr l_key = l_member[i_typeName];
        if (l_key.IsNull())
            continue;
        // Keys are compared as numbers, so 9 comes before 10, which a text sort would reverse.
        l_keyed.emplace_back(l_key.AsInt64(), l_member);
    }
    return SortByKey(l_keyed, i_ascending);
}

ItemSet::ItemList ItemSet::Sort(const Comparison& i_comparison) const
{
    ItemList l_list(Begin(), End());
    // The comparison must be a strict weak ordering, as std::stable_sort requires. Members it
    // ranks as equal stay in identity order.
    std::stable_sort(l_list.begin(), l_list.end(), i_comparison);
    return l_list;
}

void ItemSet::Remove() const
{
    if (Empty())
        return;
    // This set may be one that an item holds for its connections and that shrinks as members are
    // removed; the copy keeps the walk independent of it.
    const ItemSet l_copy = *this;
    Data* const lp_store = StoreOf(l_copy);
    // Members a handler removes earlier in the walk stay allocated until it ends, and are skipped.
    Data::Operation l_operation(lp_store);
    for (const ItemPtr& l_member : l_copy)
        l_member.GetItem()->Remove();
}

void ItemSet::Disconnect(const std::string& i_typeName) const
{
    // Returns before the type lookup, so an empty set accepts an unknown type name without an
    // exception.
    if (Empty())
        return;
    // Copied for the same reason as in Remove: disconnecting may alter the very set this was
    // called on.
    const ItemSet l_copy = *this;
    Data* const lp_store = StoreOf(l_copy);
    Type* const lp_type = lp_store->GetType(i_typeName);
    Data::Operation l_operation(lp_store);
    for (const ItemPtr& l_member : l_copy)
        l_member.GetItem()->Disconnect(lp_type);
}
