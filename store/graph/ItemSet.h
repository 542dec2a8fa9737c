#pragma once

#include "store/graph/ItemPtr.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

class Item;

// Items in identity order: their creation serial within their store.
struct ItemIdentityLess
{
    bool operator()(const Item* ip_left, const Item* ip_right) const;
};

// A set of distinct, non-null item handles in identity order. Every item holds one per connected
// type, so it is one word: null when empty, the member itself when it has one, else a sorted array
// of item numbers (four bytes each, see ItemRegion), which becomes a list of fixed-size sorted chunks
// once it is large (a search token held by tens of thousands of files), so that inserting and
// erasing anywhere stays cheap.
// Copies are independent; destroying a set never touches the items.
class ItemSet final
{
public:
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
        size_t m_chunk = 0;
        size_t m_index = 0;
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
    bool Empty() const { return m_word == 0; }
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

    // A set of the given distinct items, already in identity order.
    static ItemSet FromSorted(const std::vector<::Item*>& i_items);
    // Room for this many members without growing (a sorted array only).
    void Reserve(size_t i_count);

private:
    friend class TypeItemsMap;
    struct Flat;
    struct Chunk;
    struct Chunked;

    // The word's low bits: 0 for a single member, s_flatTag or s_chunkedTag for the containers.
    static const quintptr s_tagMask = 3;
    static const quintptr s_flatTag = 1;
    static const quintptr s_chunkedTag = 2;

    quintptr Tag() const { return m_word & s_tagMask; }
    ::Item* Single() const { return Tag() == 0 ? reinterpret_cast<::Item*>(m_word) : nullptr; }
    Flat* AsFlat() const { return reinterpret_cast<Flat*>(m_word & ~s_tagMask); }
    Chunked* AsChunked() const { return reinterpret_cast<Chunked*>(m_word & ~s_tagMask); }
    void SetFlat(Flat* ip_flat) { m_word = reinterpret_cast<quintptr>(ip_flat) | s_flatTag; }
    void SetChunked(Chunked* ip_chunked) { m_word = reinterpret_cast<quintptr>(ip_chunked) | s_chunkedTag; }
    static quintptr CopyWord(quintptr i_word);
    static void ReleaseWord(quintptr i_word);
    void Release();
    void InsertIntoFlat(::Item* ip_item);
    void InsertIntoChunked(::Item* ip_item);
    void EraseFromFlat(::Item* ip_item);
    void EraseFromChunked(::Item* ip_item);
    ::Item* Last() const;

    quintptr m_word = 0;
};
