/*
 * Keeps a set of items per type in a map one word wide. That word is empty, or is itself the set
 * of a single type, or leads to a block holding the entries of two or more types. The single form
 * records no type and reads it back from an item of the set, so each item must be filed under its
 * own type. Insert and Remove move the map between these forms, and a set that Remove empties
 * loses its entry. Lookups compare registry indexes, while entries are placed by type serial, so
 * walks follow declaration order.
 */
#include "store/graph/TypeItemsMap.h"

#include "store/graph/Item.h"
#include "store/memory/SmallBlockPool.h"
#include "store/graph/Type.h"

#include <new>
#include <utility>

// The entries of two or more types, in type identity order, in one block of exactly their size:
// the count, the types' registry indexes, then their sets (one word each). The indexes take two
// bytes each while they fit, as they do in any store of fewer than 65,536 types.
struct TypeItemsMap::Entries
{
    // The top bit of the count word. A block has one entry per type and fewer than 2^20 types can
    // be alive, so the count never reaches this bit.
    static const quint32 s_wideFlag = 1u << 31;
    quint32 m_sizeAndWidth;

    quint32 Size() const { return m_sizeAndWidth & ~s_wideFlag; }
    bool IsWide() const { return (m_sizeAndWidth & s_wideFlag) != 0; }
    quint32 TypeIndexAt(size_t i_index)
    {
        return IsWide() ? reinterpret_cast<quint32*>(this + 1)[i_index] : reinterpret_cast<quint16*>(this + 1)[i_index];
    }
    void SetTypeIndexAt(size_t i_index, quint32 i_typeIndex)
    {
        if (IsWide())
            reinterpret_cast<quint32*>(this + 1)[i_index] = i_typeIndex;
        else
            reinterpret_cast<quint16*>(this + 1)[i_index] = quint16(i_typeIndex);
    }
    ItemSet* Sets() { return reinterpret_cast<ItemSet*>(reinterpret_cast<char*>(this) + SetsOffset(Size(), IsWide())); }
    // Goes through the global table, whose slot a type's destructor sets to null, so the types
    // named in a block must still be alive.
    Type* TypeAt(size_t i_index) { return g_typesByIndex[TypeIndexAt(i_index)]; }

    // Index 65535 still fits two bytes; 65536 makes the whole block wide.
    static bool NeedsWide(quint32 i_typeIndex) { return i_typeIndex > 0xFFFF; }
    static size_t SetsOffset(size_t i_size, bool i_wide)
    {
        const size_t l_indexes = sizeof(Entries) + (i_wide ? sizeof(quint32) : sizeof(quint16)) * i_size;
        // Rounds up to a multiple of the set size so that the sets are aligned. With eight-byte
        // sets, three narrow indexes end at 4 + 6 = 10 and the sets start at 16; two end at 8 and
        // need no padding.
        return (l_indexes + sizeof(ItemSet) - 1) / sizeof(ItemSet) * sizeof(ItemSet);
    }
    static size_t Bytes(size_t i_size, bool i_wide) { return SetsOffset(i_size, i_wide) + sizeof(ItemSet) * i_size; }

    // Room for the given count, the sets empty, the types still to be filled in.
    static Entries* Make(quint32 i_size, bool i_wide)
    {
        Entries* const lp_entries = static_cast<Entries*>(SmallBlockPool::Allocate(Bytes(i_size, i_wide)));
        // Must be written before Sets() is used, which works out its offset from the count and the
        // width.
        lp_entries->m_sizeAndWidth = i_size | (i_wide ? s_wideFlag : 0);
        for (quint32 l_index = 0; l_index < i_size; ++l_index)
            new (lp_entries->Sets() + l_index) ItemSet();
        return lp_entries;
    }
    static void Free(Entries* ip_entries)
    {
        // Sets whose word was swapped out are empty by now, so only what is still in the block is
        // released.
        for (quint32 l_index = 0; l_index < ip_entries->Size(); ++l_index)
            ip_entries->Sets()[l_index].~ItemSet();
        SmallBlockPool::Free(ip_entries, Bytes(ip_entries->Size(), ip_entries->IsWide()));
    }
    // The first position whose type does not come before the given one.
    quint32 LowerBound(const Type* ip_type)
    {
        // Compares serials, not registry indexes: a freed index is handed out again, so a later
        // type may have a lower index than an earlier one.
        const quint64 l_serial = ip_type->Serial();
        quint32 l_index = 0;
        while (l_index < Size() && TypeAt(l_index)->Serial() < l_serial)
            ++l_index;
        return l_index;
    }
    // The position of the type, or the count.
    quint32 IndexOf(const Type* ip_type)
    {
        // An index belongs to one live type at a time, so matching it is enough and no type has to
        // be read through the table.
        const quint32 l_wanted = ip_type->RegistryIndex();
        const quint32 l_size = Size();
        quint32 l_index = 0;
        while (l_index < l_size && TypeIndexAt(l_index) != l_wanted)
            ++l_index;
        return l_index;
    }
};

// Valid only in the single form, where the set has at least one item to ask.
Type* TypeItemsMap::SingleType() const
{
    // The last member: where sets grow, so the one most likely in the cache.
    return m_set.Last()->GetType();
}

void TypeItemsMap::Iterator::Settle()
{
    // Both stay null when the index is past the last entry, which is how a finished walk is
    // recognised.
    mp_currentType = nullptr;
    mp_currentSet = nullptr;
    if (mp_map->IsSingle()) {
        if (m_index == 0) {
            mp_currentType = mp_map->SingleType();
            mp_currentSet = &mp_map->m_set;
        }
    } else if (mp_map->IsMulti()) {
        Entries* const lp_entries = mp_map->AsEntries();
        if (m_index < lp_entries->Size()) {
            mp_currentType = lp_entries->TypeAt(m_index);
            mp_currentSet = lp_entries->Sets() + m_index;
        }
    }
}

TypeItemsMap::Iterator& TypeItemsMap::Iterator::operator++()
{
    // At the end it stays put, so further increments don't move the index.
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
        Entries* const lp_to = Entries::Make(lp_from->Size(), lp_from->IsWide());
        for (quint32 l_index = 0; l_index < lp_from->Size(); ++l_index) {
            lp_to->SetTypeIndexAt(l_index, lp_from->TypeIndexAt(l_index));
            // Copies the set itself, so the two maps share no block.
            lp_to->Sets()[l_index] = lp_from->Sets()[l_index];
        }
        SetEntries(lp_to);
    } else {
        m_set = i_other.m_set;
    }
}

TypeItemsMap& TypeItemsMap::operator=(const TypeItemsMap& i_other)
{
    if (this == &i_other)
        return *this;
    // The copy is complete before the old content goes. Its word is then taken over and zeroed, so
    // that its destructor doesn't free what this map now holds.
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
        // The word still refers to the freed block; without this reset the set's own Clear would
        // take it for set content.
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
    return IsMulti() ? AsEntries()->Size() : 0;
}

TypeItemsMap::Iterator TypeItemsMap::Find(const Type* ip_type) const
{
    Iterator l_iterator = End();
    if (IsSingle()) {
        // A fresh iterator stands at index 0, the only position of the single form.
        if (SingleType() == ip_type)
            l_iterator.Settle();
    } else if (IsMulti()) {
        Entries* const lp_entries = AsEntries();
        const quint32 l_index = lp_entries->IndexOf(ip_type);
        if (l_index < lp_entries->Size()) {
            l_iterator.m_index = l_index;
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
    const quint32 l_index = lp_entries->IndexOf(ip_type);
    return l_index < lp_entries->Size() ? lp_entries->Sets() + l_index : nullptr;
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

// May replace the block, so iterators and set pointers obtained earlier must not be used
// afterwards.
void TypeItemsMap::Insert(Type* ip_type, Item* ip_item)
{
    if (ItemSet* const lp_set = FindSet(ip_type)) {
        lp_set->Insert(ItemPtr(ip_item));
        return;
    }
    if (Empty()) {
        m_set.Insert(ItemPtr(ip_item));
        return;
    }
    // A new type: a block one entry larger, the new entry in its place. An item connects to few
    // types, so the exact size costs little copying.
    quint32 l_oldSize = 1;
    Entries* lp_old = nullptr;
    quint32 l_position;
    quint32 l_singleIndex = 0;
    bool l_wide = Entries::NeedsWide(ip_type->RegistryIndex());
    if (IsSingle()) {
        Type* const lp_single = SingleType();
        // Read now, while the set still has its items; the loop below moves them out and the type
        // could no longer be found.
        l_singleIndex = lp_single->RegistryIndex();
        l_wide = l_wide || Entries::NeedsWide(l_singleIndex);
        l_position = lp_single->Serial() < ip_type->Serial() ? 1 : 0;
    } else {
        lp_old = AsEntries();
        l_oldSize = lp_old->Size();
        // Width is never reduced when a block is rebuilt; it is chosen anew only when growing from
        // the single form.
        l_wide = l_wide || lp_old->IsWide();
        l_position = lp_old->LowerBound(ip_type);
    }
    Entries* const lp_entries = Entries::Make(l_oldSize + 1, l_wide);
    for (quint32 l_from = 0, l_to = 0; l_from < l_oldSize; ++l_from, ++l_to) {
        // Leaves the gap for the new entry. With serials 2, 5, 9 and a new 7, the position is 2:
        // the first two stay at 0 and 1, and 9 goes to 3.
        if (l_to == l_position)
            ++l_to;
        // The sets' words move as they are.
        if (lp_old) {
            lp_entries->SetTypeIndexAt(l_to, lp_old->TypeIndexAt(l_from));
            // Swapping with an empty set leaves zero behind, so freeing the old block doesn't
            // touch the moved items.
            std::swap(lp_entries->Sets()[l_to].m_word, lp_old->Sets()[l_from].m_word);
        } else {
            lp_entries->SetTypeIndexAt(l_to, l_singleIndex);
            std::swap(lp_entries->Sets()[l_to].m_word, m_set.m_word);
        }
    }
    lp_entries->SetTypeIndexAt(l_position, ip_type->RegistryIndex());
    lp_entries->Sets()[l_position].Insert(ItemPtr(ip_item));
    if (lp_old)
        Entries::Free(lp_old);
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
    const quint32 l_found = lp_entries->IndexOf(ip_type);
    if (l_found == lp_entries->Size())
        return;
    ItemSet& l_set = lp_entries->Sets()[l_found];
    l_set.Erase(ItemPtr(ip_item));
    if (!l_set.Empty())
        return;
    // Drop the entry: the rest into a block one smaller, or back to the single form.
    const quint32 l_newSize = lp_entries->Size() - 1;
    if (l_newSize == 1) {
        // Of two entries the survivor is the other one. Its word is taken and zeroed before the
        // block is freed, or the set would be destroyed along with it.
        const quintptr l_word = lp_entries->Sets()[l_found == 0 ? 1 : 0].m_word;
        lp_entries->Sets()[l_found == 0 ? 1 : 0].m_word = 0;
        Entries::Free(lp_entries);
        m_set.m_word = l_word;
        return;
    }
    Entries* const lp_smaller = Entries::Make(l_newSize, lp_entries->IsWide());
    // Closes the gap: with three entries and the middle one dropped, 0 stays at 0 and 2 moves to
    // 1. The emptied set stays behind and goes with the old block.
    for (quint32 l_from = 0, l_to = 0; l_from < lp_entries->Size(); ++l_from) {
        if (l_from == l_found)
            continue;
        lp_smaller->SetTypeIndexAt(l_to, lp_entries->TypeIndexAt(l_from));
        std::swap(lp_smaller->Sets()[l_to].m_word, lp_entries->Sets()[l_from].m_word);
        ++l_to;
    }
    Entries::Free(lp_entries);
    SetEntries(lp_smaller);
}
