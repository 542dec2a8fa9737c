/*
 * Maps types to sets of items, keeping everything behind the one word of m_set. That word is
 * empty, or one type's set itself, or leads to a block of entries sorted by Serial(). Insert goes
 * over to the block when a second type arrives, and Remove goes back when one type is left. Sets
 * move between places by copying their word and zeroing the source, so that one ItemSet at a time
 * owns the contents.
 */
#include "store/TypeItemsMap.h"

#include "store/Item.h"
#include "store/Type.h"

#include <new>

// The entries of two or more types, in type identity order, in one block.
struct TypeItemsMap::Entries
{
    // Only the first m_size slots hold live entries; the rest, up to m_capacity, is raw memory.
    quint32 m_size;
    quint32 m_capacity;
    // The entries start right behind this header in the same allocation.
    Entry* Items() { return reinterpret_cast<Entry*>(this + 1); }
    Entry* End() { return Items() + m_size; }

    static Entries* Make(quint32 i_capacity)
    {
        Entries* const lp_entries = static_cast<Entries*>(::operator new(sizeof(Entries) + sizeof(Entry) * i_capacity));
        lp_entries->m_size = 0;
        lp_entries->m_capacity = i_capacity;
        return lp_entries;
    }
    static void Free(Entries* ip_entries)
    {
        for (Entry* lp_entry = ip_entries->Items(); lp_entry != ip_entries->End(); ++lp_entry)
            lp_entry->~Entry();
        ::operator delete(ip_entries);
    }
    // The first entry whose type does not come before the given one.
    Entry* LowerBound(const Type* ip_type)
    {
        // With serials 3, 7 and 9, asking for 7 stops at index 1, for 8 at index 2 and for 12 at
        // End(). The result is also where a missing type belongs, so callers must still compare
        // the type.
        Entry* lp_entry = Items();
        while (lp_entry != End() && lp_entry->mp_type->Serial() < ip_type->Serial())
            ++lp_entry;
        return lp_entry;
    }
};

Type* TypeItemsMap::SingleType() const
{
    // The last member: where sets grow, so the one most likely in the cache.
    return m_set.Last()->GetType();
}

void TypeItemsMap::Iterator::Settle()
{
    // Both stay null once the index is past the last set, and operator++ goes no further from
    // there.
    mp_currentType = nullptr;
    mp_currentSet = nullptr;
    if (mp_map->IsSingle()) {
        if (m_index == 0) {
            mp_currentType = mp_map->SingleType();
            mp_currentSet = &mp_map->m_set;
        }
    } else if (mp_map->IsMulti()) {
        Entries* const lp_entries = mp_map->AsEntries();
        if (m_index < lp_entries->m_size) {
            mp_currentType = lp_entries->Items()[m_index].mp_type;
            mp_currentSet = &lp_entries->Items()[m_index].m_set;
        }
    }
}

TypeItemsMap::Iterator& TypeItemsMap::Iterator::operator++()
{
    if (!mp_currentType)
        return *this;
    ++m_index;
    Settle();
    return *this;
}

TypeItemsMap::Iterator TypeItemsMap::Iterator::operator++(int)
{
    Iterator l_before = *this;
    ++*this;
    return l_before;
}

TypeItemsMap::TypeItemsMap(const TypeItemsMap& i_other)
{
    if (i_other.IsMulti()) {
        Entries* const lp_from = i_other.AsEntries();
        // Made to the exact size, so the next new type inserted into the copy has to grow the
        // block.
        Entries* const lp_to = Entries::Make(lp_from->m_size);
        for (Entry* lp_entry = lp_from->Items(); lp_entry != lp_from->End(); ++lp_entry)
            new (lp_to->Items() + lp_to->m_size++) Entry{lp_entry->mp_type, lp_entry->m_set};
        SetEntries(lp_to);
    } else {
        m_set = i_other.m_set;
    }
}

TypeItemsMap& TypeItemsMap::operator=(const TypeItemsMap& i_other)
{
    if (this == &i_other)
        return *this;
    // The copy is made before Clear, so this map is unchanged if copying throws. Its word is then
    // taken over and zeroed, so that its destructor does not release what this map now holds.
    TypeItemsMap l_copy(i_other);
    Clear();
    m_set.m_word = l_copy.m_set.m_word;
    l_copy.m_set.m_word = 0;
    return *this;
}

TypeItemsMap::~TypeItemsMap()
{
    Clear();
}

void TypeItemsMap::Clear()
{
    if (IsMulti()) {
        Entries::Free(AsEntries());
        // The word led to the block just freed, so it must be zero before m_set.Clear() treats it
        // as a set.
        m_set.m_word = 0;
    }
    m_set.Clear();
}

TypeItemsMap::Iterator TypeItemsMap::Begin() const
{
    Iterator l_iterator;
    l_iterator.mp_map = this;
    l_iterator.Settle();
    return l_iterator;
}

TypeItemsMap::Iterator TypeItemsMap::End() const
{
    Iterator l_iterator;
    l_iterator.mp_map = this;
    return l_iterator;
}

size_t TypeItemsMap::Size() const
{
    if (IsSingle())
        return 1;
    return IsMulti() ? AsEntries()->m_size : 0;
}

TypeItemsMap::Iterator TypeItemsMap::Find(const Type* ip_type) const
{
    // Starts as the end and becomes a hit by settling: at its initial index for the single form,
    // at the entry's index for the block.
    Iterator l_iterator = End();
    if (IsSingle()) {
        if (SingleType() == ip_type)
            l_iterator.Settle();
    } else if (IsMulti()) {
        Entries* const lp_entries = AsEntries();
        Entry* const lp_entry = lp_entries->LowerBound(ip_type);
        if (lp_entry != lp_entries->End() && lp_entry->mp_type == ip_type) {
            l_iterator.m_index = size_t(lp_entry - lp_entries->Items());
            l_iterator.Settle();
        }
    }
    return l_iterator;
}

const ItemSet* TypeItemsMap::FindSet(const Type* ip_type) const
{
    return const_cast<TypeItemsMap*>(this)->FindSet(ip_type);
}

ItemSet* TypeItemsMap::FindSet(const Type* ip_type)
{
    if (IsSingle())
        return SingleType() == ip_type ? &m_set : nullptr;
    if (!IsMulti())
        return nullptr;
    Entries* const lp_entries = AsEntries();
    // Compares pointers only and so reads no Type, while LowerBound loads Serial() from those it
    // passes.
    for (Entry* lp_entry = lp_entries->Items(); lp_entry != lp_entries->End(); ++lp_entry) {
        if (lp_entry->mp_type == ip_type)
            return &lp_entry->m_set;
    }
    return nullptr;
}

Item* TypeItemsMap::First(const Type* ip_type) const
{
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set ? static_cast<ItemPtr>(*lp_set).GetItem() : nullptr;
}

bool TypeItemsMap::Contains(const Type* ip_type, const Item* ip_item) const
{
    // An item is only ever in its own type's set: one type's set alone needs no type check, which
    // would read a member.
    if (IsSingle())
        return m_set.Contains(ItemPtr(const_cast<Item*>(ip_item)));
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set && lp_set->Contains(ItemPtr(const_cast<Item*>(ip_item)));
}

size_t TypeItemsMap::Count(const Type* ip_type) const
{
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set ? lp_set->Size() : 0;
}

ItemSet TypeItemsMap::Items(const Type* ip_type) const
{
    const ItemSet* const lp_set = FindSet(ip_type);
    return lp_set ? *lp_set : ItemSet();
}

void TypeItemsMap::Insert(Type* ip_type, Item* ip_item)
{
    if (ItemSet* const lp_set = FindSet(ip_type)) {
        lp_set->Insert(ItemPtr(ip_item));
        return;
    }
    if (Empty()) {
        // The single form stores no type and later asks a member for it, so ip_type has to be the
        // item's own type.
        m_set.Insert(ItemPtr(ip_item));
        return;
    }
    Entries* lp_entries;
    if (IsSingle()) {
        lp_entries = Entries::Make(2);
        // SingleType() reads a member of m_set, so it has to be called before the word is moved
        // away.
        new (lp_entries->Items()) Entry{SingleType(), ItemSet()};
        lp_entries->Items()[0].m_set.m_word = m_set.m_word;
        lp_entries->m_size = 1;
        m_set.m_word = 0;
    } else {
        lp_entries = AsEntries();
    }
    // Starting from the single form, capacities go 2, 3, 4, 6, 8.
    if (lp_entries->m_size == lp_entries->m_capacity) {
        // Grown by one or two: an item connects to few types.
        Entries* const lp_grown = Entries::Make(lp_entries->m_capacity + (lp_entries->m_capacity < 4 ? 1 : 2));
        for (Entry* lp_entry = lp_entries->Items(); lp_entry != lp_entries->End(); ++lp_entry) {
            new (lp_grown->Items() + lp_grown->m_size++) Entry{lp_entry->mp_type, ItemSet()};
            lp_grown->End()[-1].m_set.m_word = lp_entry->m_set.m_word;
            // Zeroed so that Free below destroys an empty set and leaves the moved contents alone.
            lp_entry->m_set.m_word = 0;
        }
        Entries::Free(lp_entries);
        lp_entries = lp_grown;
    }
    Entry* const lp_position = lp_entries->LowerBound(ip_type);
    // Shift the later entries up by one; their sets' words move as they are.
    for (Entry* lp_entry = lp_entries->End(); lp_entry != lp_position; --lp_entry) {
        // Works from the back, as each entry is built in the raw slot behind it. Putting serial 5
        // into 3, 7, 9 moves 9 to index 3, then 7 to index 2, and leaves index 1 raw for the new
        // entry.
        new (lp_entry) Entry{lp_entry[-1].mp_type, ItemSet()};
        lp_entry->m_set.m_word = lp_entry[-1].m_set.m_word;
        lp_entry[-1].m_set.m_word = 0;
        lp_entry[-1].~Entry();
    }
    new (lp_position) Entry{ip_type, ItemSet()};
    lp_position->m_set.Insert(ItemPtr(ip_item));
    ++lp_entries->m_size;
    // The block may be new or have moved by growing, so its address is stored again.
    SetEntries(lp_entries);
}

void TypeItemsMap::Remove(const Type* ip_type, Item* ip_item)
{
    if (IsSingle()) {
        // Only ever in its own type's set, so no type check.
        m_set.Erase(ItemPtr(ip_item));
        return;
    }
    if (!IsMulti())
        return;
    Entries* const lp_entries = AsEntries();
    Entry* const lp_found = lp_entries->LowerBound(ip_type);
    if (lp_found == lp_entries->End() || lp_found->mp_type != ip_type)
        return;
    lp_found->m_set.Erase(ItemPtr(ip_item));
    if (!lp_found->m_set.Empty())
        return;
    // Drop the entry: shift the later ones down.
    for (Entry* lp_entry = lp_found; lp_entry + 1 != lp_entries->End(); ++lp_entry) {
        lp_entry->mp_type = lp_entry[1].mp_type;
        lp_entry->m_set.m_word = lp_entry[1].m_set.m_word;
        // Zeroed at once, so the next step overwrites an empty set and destroying the last slot
        // does not release what was moved.
        lp_entry[1].m_set.m_word = 0;
    }
    --lp_entries->m_size;
    // m_size is already lowered, so End() is the vacated last slot.
    lp_entries->End()->~Entry();
    if (lp_entries->m_size == 1) {
        // Back to the single form.
        const quintptr l_word = lp_entries->Items()[0].m_set.m_word;
        // Zeroed before Free, which would otherwise release the remaining set. Until the word is
        // stored below, m_set still refers to the freed block and must not be used.
        lp_entries->Items()[0].m_set.m_word = 0;
        Entries::Free(lp_entries);
        m_set.m_word = l_word;
    }
}
