#pragma once

#include "store/ItemPtr.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

class Item;

// Items in identity order: their creation serial within their store.
struct ItemIdentityLess
{
    bool operator()(const Item* ip_left, const Item* ip_right) const;
};

// A set of distinct, non-null item handles in identity order. Every item holds one per connected
// type, so it is compact: empty is two null words, one member is held inline, and from two members
// it keeps a balanced tree (back to inline when an erase leaves one). Tree members carry their
// item's serial, so ordering them never reads the items. Copies are independent; destroying a set
// never touches the items.
class ItemSet final
{
public:
    struct Member
    {
        quint64 m_serial;
        ::Item* mp_item;
        bool operator<(const Member& i_other) const { return m_serial < i_other.m_serial; }
    };
    using Tree = std::set<Member>;

    class Iterator final
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ItemPtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const ItemPtr*;
        using reference = ItemPtr;

        Iterator() = default;
        Iterator& operator++();
        Iterator operator++(int);
        ItemPtr operator*() const { return ItemPtr(mp_current); }
        ItemPtr Item() const { return ItemPtr(mp_current); }
        // Position and set: iterators of two different sets are never equal.
        bool operator==(const Iterator& i_other) const
        {
            return mp_set == i_other.mp_set && mp_current == i_other.mp_current;
        }
        bool operator!=(const Iterator& i_other) const { return !(*this == i_other); }

    private:
        friend class ItemSet;
        const ItemSet* mp_set = nullptr;
        ::Item* mp_current = nullptr;  // null at End
        Tree::const_iterator m_position;
    };

    using ItemList = std::vector<ItemPtr>;
    using Comparison = std::function<bool(const ItemPtr&, const ItemPtr&)>;

    ItemSet() = default;
    ItemSet(const ItemSet& i_other);
    ItemSet(ItemSet&& i_other) noexcept;
    ItemSet& operator=(const ItemSet& i_other);
    ItemSet& operator=(ItemSet&& i_other) noexcept;
    ~ItemSet();

    // Adds the handle unless present; a null handle is ignored.
    void Insert(ItemPtr i_item);
    void Erase(ItemPtr i_item);
    Iterator Find(ItemPtr i_item) const;
    bool Contains(ItemPtr i_item) const;
    size_t Size() const;
    bool Empty() const { return !mp_single && !mp_tree; }
    void Clear();

    Iterator Begin() const;
    Iterator End() const;
    // For range-based for.
    Iterator begin() const { return Begin(); }
    Iterator end() const { return End(); }

    // Union in place.
    void Add(const ItemSet& i_other);
    // The members present in both sets.
    ItemSet Common(const ItemSet& i_other) const;
    // The first member in identity order, or a null handle.
    operator ItemPtr() const;

    bool operator==(const ItemSet& i_other) const;
    bool operator!=(const ItemSet& i_other) const { return !(*this == i_other); }
    bool operator<(const ItemSet&) const = delete;

    // Filters by connection; each returns a new set of members of this set. The filters by name
    // throw TypeNotFoundException; those by name and value also NullTypeException for a value-less
    // type, and never create the item they look up.
    ItemSet Connected(const ItemSet& i_other) const;
    ItemSet Connected(ItemPtr i_item) const;
    ItemSet Connected(const std::string& i_typeName) const;
    ItemSet Connected(const std::string& i_typeName, const Value& i_value) const;
    ItemSet NotConnected(const ItemSet& i_other) const;
    ItemSet NotConnected(ItemPtr i_item) const;
    ItemSet NotConnected(const std::string& i_typeName) const;
    ItemSet NotConnected(const std::string& i_typeName, const Value& i_value) const;

    // The union of every member's connected items of the named type.
    ItemSet GetItems(const std::string& i_typeName) const;

    // Stable sorts into a list; equal keys keep identity order (reversed when descending). Text keys
    // compare by UTF-16 code units; numeric keys read as AsInt64 does. The "By" sorts key on the
    // member's first connected item of the named type and leave out members that have none.
    ItemList SortAlphabetic(bool i_ascending) const;
    ItemList SortAlphabeticBy(const std::string& i_typeName, bool i_ascending, bool i_caseSensitive) const;
    ItemList SortNumericBy(const std::string& i_typeName, bool i_ascending) const;
    ItemList Sort(const Comparison& i_comparison) const;

    // Removes every member (identity order); the set keeps the now invalid handles.
    void Remove() const;
    // Disconnects every member from its connected items of the named type.
    void Disconnect(const std::string& i_typeName) const;

private:
    void ReleaseTree();

    ::Item* mp_single = nullptr;
    Tree* mp_tree = nullptr;
};
