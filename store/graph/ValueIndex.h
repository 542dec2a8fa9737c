#pragma once

#include <QtGlobal>

#include <string_view>
#include <utility>
#include <vector>

class Item;
class TypeSnapshot;

// A type's items by value: at most one item per distinct value, matched by exact bytes. An open
// hash table of item pointers, each slot carrying a few bits of its value's hash in the pointer's
// alignment bits, so a million values cost a few words each, and a lookup reads the items of one
// or two probes only. An erased slot is marked, not refilled, so that erasing reads no other item;
// marks go when the table is rebuilt. Walks that need value order sort a copy.
//
// A table that grows, or is rebuilt to clear its marks, is not rebuilt in one call: the old table is
// kept beside the new one and every later change moves a few of its items over, so that no insert
// of the millionth value waits for a million others to move. Lookups meanwhile read both. The table
// it grows into is taken from the heap unzeroed shortly before it is needed, and each insert zeroes a
// few more of its slots: no change zeroes a large table whole, and the heap's pages, resident
// already, are reused rather than faulted in anew.
class ValueIndex final
{
    Q_DISABLE_COPY(ValueIndex)

public:
    ValueIndex() = default;
    ~ValueIndex() = default;

    static quint32 Hash(std::string_view i_bytes);

    Item* Find(std::string_view i_bytes, quint32 i_hash) const;
    // The item's value must not be in the index yet; i_hash is Hash of its value.
    void Insert(Item* ip_item, quint32 i_hash);
    void Erase(Item* ip_item);
    // Room for this many items in all without growing.
    void Reserve(size_t i_count);
    // Starts loading the slot a lookup of the hash reads first.
    void Prefetch(quint32 i_hash) const
    {
        if (!m_slots.Empty())
            __builtin_prefetch(&m_slots[Home(m_slots, i_hash)]);
    }
    size_t Size() const { return m_size; }
    // Every item, in no particular order.
    void GetAll(std::vector<Item*>& o_items) const;
    // Every item, in bytewise value order.
    void GetAllInValueOrder(std::vector<Item*>& o_items) const;
    // The item a slot holds, or null for an empty or erased one.
    static Item* ItemInSlot(quintptr i_slot) { return HoldsItem(i_slot) ? ItemOf(i_slot) : nullptr; }
    // Forgets every item (the store's destruction: its type frees them); snapshots being read stop.
    void Clear();
    // The most items one call has moved between slots: how long the longest change took.
    size_t MostMovedAtOnce() const { return m_mostMoved; }
    // The most slots one call has zeroed, or made whole to be zeroed by the system: tables of a few
    // thousand slots are made whole as they are needed, larger ones grown into are zeroed a few
    // slots a change before, and only a reservation or a shrink makes one whole.
    size_t MostZeroedAtOnce() const { return m_mostZeroed; }
    // The slots of the table new items go into.
    size_t Capacity() const { return m_slots.Size(); }
    // The slots of the table to grow into zeroed so far: memory held ahead of its need.
    size_t ZeroedAhead() const { return m_preparedZeroed; }

private:
    // Reads the tables in place, told before each write or free (see TypeSnapshot).
    friend class TypeSnapshot;

    // How a table's slots are had: zeroed by the heap at once; mapped fresh from the system, its pages
    // zeroed as they are first touched (for a table made at once, so that no change zeroes it whole);
    // or from the heap as they are, for the index to zero a few at a time.
    enum class Zeroing
    {
        kByHeap,
        kByMapping,
        kNone
    };
    class Slots final
    {
        Q_DISABLE_COPY(Slots)

    public:
        Slots() = default;
        Slots(size_t i_count, Zeroing i_zeroing);
        ~Slots();
        void Swap(Slots& io_other)
        {
            std::swap(mp_slots, io_other.mp_slots);
            std::swap(m_count, io_other.m_count);
            std::swap(m_zeroing, io_other.m_zeroing);
        }
        size_t Size() const { return m_count; }
        bool Empty() const { return m_count == 0; }
        quintptr* Data() { return mp_slots; }
        quintptr& operator[](size_t i_index) { return mp_slots[i_index]; }
        const quintptr& operator[](size_t i_index) const { return mp_slots[i_index]; }
        const quintptr* begin() const { return mp_slots; }
        const quintptr* end() const { return mp_slots + m_count; }

    private:
        quintptr* mp_slots = nullptr;
        size_t m_count = 0;
        Zeroing m_zeroing = Zeroing::kByHeap;
    };

    // Items sit in 16-byte aligned pool slots: the low four bits of a slot hold the hash's low bits,
    // so a probe reads another item's value once in sixteen only, and the table can fill to seven
    // eighths before it grows.
    static const quintptr s_tagMask = 15;
    // An erased slot: no item, but probes go on past it.
    static const quintptr s_erased = 1;
    static bool HoldsItem(quintptr i_slot) { return i_slot > s_tagMask; }
    static quintptr Tag(quint32 i_hash) { return i_hash & s_tagMask; }
    static Item* ItemOf(quintptr i_slot) { return reinterpret_cast<Item*>(i_slot & ~s_tagMask); }
    static quintptr Slot(Item* ip_item, quint32 i_hash) { return reinterpret_cast<quintptr>(ip_item) | Tag(i_hash); }
    static quint32 HashOf(const Item* ip_item);
    // Any size of table: the hash scaled to it, so its top bits place and its low bits tag.
    static size_t Home(const Slots& i_slots, quint32 i_hash)
    {
        return size_t((quint64(i_hash) * i_slots.Size()) >> 32);
    }
    static size_t Next(const Slots& i_slots, size_t i_slot) { return i_slot + 1 == i_slots.Size() ? 0 : i_slot + 1; }
    static size_t Previous(const Slots& i_slots, size_t i_slot) { return (i_slot == 0 ? i_slots.Size() : i_slot) - 1; }
    static Item* FindIn(const Slots& i_slots, std::string_view i_bytes, quint32 i_hash);
    // The slot holding the item, or none.
    static bool Locate(const Slots& i_slots, const Item* ip_item, quint32 i_hash, size_t& o_slot);
    void Place(quintptr i_slot, quint32 i_hash);
    // The size the table grows to next.
    size_t GrownCapacity() const;
    // Zeroes a few more slots of the table to grow into, once the table is filled far enough.
    void PrepareSome();
    // Zeroes the table to grow into up to that slot.
    void ZeroPrepared(size_t i_end);
    // Starts moving every item into a new table of this size: the one prepared when it is that
    // large, else one made now, as i_zeroing has it.
    void BeginMove(size_t i_capacity, Zeroing i_zeroing = Zeroing::kByMapping);
    // Moves the items of the next few slots of the old table.
    void MoveSome();
    void FinishMove();
    void CountMoved(size_t i_moved);
    void CountZeroed(size_t i_zeroed);
    // Before a slot of either table changes, or a table is freed.
    void BeforeWrite(const Slots& i_table, size_t i_slot) const
    {
        if (!m_snapshots.empty())
            TellWrite(i_table, i_slot);
    }
    void TellWrite(const Slots& i_table, size_t i_slot) const;
    void BeforeFree(const Slots& i_table, bool i_mayHoldItems) const;

    Slots m_slots;  // sixteen slots or more, or empty
    // The table being emptied into m_slots, and the next of its slots to move.
    Slots m_moving;
    size_t m_nextToMove = 0;
    // The table to grow into, zeroed up to m_preparedZeroed; empty until the table fills far enough.
    Slots m_prepared;
    size_t m_preparedZeroed = 0;
    size_t m_size = 0;    // in both tables
    size_t m_erased = 0;  // slots of m_slots marked erased
    size_t m_mostMoved = 0;
    size_t m_mostZeroed = 0;
    // Snapshots with slots of these tables still to read.
    std::vector<TypeSnapshot*> m_snapshots;
};
