/*
 * Holds a set of items in ascending serial order behind a single word, whose tag bits tell how to
 * read the rest: nothing, one item's pointer, a flat array or a list of chunks. Insert and Erase
 * move a set between these forms as it grows and shrinks, and FromSorted builds the fitting one in
 * a single pass. Lookups and iterators switch on the tag and lean on the sorted order. The filters
 * and Common gather members in that order and hand them to FromSorted. Remove and Disconnect
 * change the store, walking a private copy of the set inside one store operation.
 */
#include "store/graph/ItemSet.h"

#include "store/graph/Data.h"
#include "store/graph/Item.h"
#include "store/memory/ItemRegion.h"
#include "store/memory/SmallBlockPool.h"
#include "store/base/ToQString.h"
#include "store/graph/Type.h"

#include <algorithm>
#include <utility>

bool ItemIdentityLess::operator()(const Item* ip_left, const Item* ip_right) const
{
    return ip_left->Serial() < ip_right->Serial();
}

namespace {

// Whether any connected item of the item, of any type, is in the set.
bool HasConnectionIn(const Item* ip_item, const ItemSet& i_items)
{
    // Stops at the first hit; otherwise it costs one lookup in the set for each connection of the
    // item.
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
    // Uses the set's conversion to its first member, which is null for an empty set. One member
    // speaks for all, so a set must not mix items of several stores.
    const ItemPtr l_first = i_items;
    return l_first.IsNull() ? &d : l_first.GetItem()->GetData();
}

// The members for which the predicate holds, in a new set.
template <typename Predicate>
ItemSet Filter(const ItemSet& i_items, Predicate i_keep)
{
    // The walk is in identity order, so what is kept is already sorted, as FromSorted needs.
    std::vector<Item*> l_kept;
    for (const ItemPtr& l_member : i_items) {
        if (i_keep(l_member.GetItem()))
            l_kept.push_back(l_member.GetItem());
    }
    return ItemSet::FromSorted(l_kept);
}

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
    // Reversing the whole list turns equal keys round too. With serials 1 and 2 under key a and 3
    // under key b, ascending gives 1, 2, 3 and descending 3, 2, 1.
    if (!i_ascending)
        std::reverse(l_list.begin(), l_list.end());
    return l_list;
}

}  // namespace

// ---- Storage ----

namespace {

// A member of an array or chunk: the item's number in the item region, half a pointer's size.
using Member = quint32;

Member MemberOf(const Item* ip_item)
{
    return ItemRegion::Number(ip_item);
}

::Item* ItemOf(Member i_member)
{
    return ItemRegion::At(i_member);
}

// The items of a run of members, appended to the list.
void AppendItems(const Member* ip_begin, const Member* ip_end, std::vector<::Item*>& io_items)
{
    for (const Member* lp_member = ip_begin; lp_member != ip_end; ++lp_member)
        io_items.push_back(ItemOf(*lp_member));
}

// The members of the items, written from ip_out on.
void CopyMembers(std::vector<::Item*>::const_iterator i_begin, std::vector<::Item*>::const_iterator i_end,
                 Member* ip_out)
{
    std::transform(i_begin, i_end, ip_out, MemberOf);
}

}  // namespace

// A sorted array of members with room to grow, in one small block.
struct ItemSet::Flat
{
    quint32 m_size;
    quint32 m_capacity;
    // The members lie directly behind the header in the same block, which is why Bytes counts
    // both.
    Member* Items() { return reinterpret_cast<Member*>(this + 1); }

    // A capacity of 10 takes 8 + 4 * 10 = 48 bytes.
    static size_t Bytes(quint32 i_capacity) { return sizeof(Flat) + sizeof(Member) * i_capacity; }
    static Flat* Make(quint32 i_capacity)
    {
        // The member slots are left unwritten: the caller fills them and then m_size tells how
        // many count.
        Flat* const lp_flat = static_cast<Flat*>(SmallBlockPool::Allocate(Bytes(i_capacity)));
        lp_flat->m_size = 0;
        lp_flat->m_capacity = i_capacity;
        return lp_flat;
    }
    // The block's size is worked out again from m_capacity, so that field must keep the value Make
    // gave it.
    static void Free(Flat* ip_flat) { SmallBlockPool::Free(ip_flat, Bytes(ip_flat->m_capacity)); }
};

namespace {

// Large sets are chunks of at most this many members; arrays grow into chunks past g_flatLimit and go
// back to an array below g_flatFloor. Either is at most a kilobyte, the largest pooled block.
const quint32 g_chunkCapacity = 255;
// Eight bytes of header and 254 members of four bytes make 1,024 bytes. A chunk's header is one
// count shorter, which gives it room for a 255th member.
const quint32 g_flatLimit = 254;
static_assert(2 * sizeof(quint32) + sizeof(Member) * g_flatLimit <= SmallBlockPool::s_largestPooled,
              "an array must come from the pools");
// Lies well below g_flatLimit, so that a set whose size wavers around either bound is not rebuilt
// at every change.
const size_t g_flatFloor = 128;
// Runs up to this long are scanned for a pointer rather than searched by serial.
const ptrdiff_t g_scanLimit = 256;

bool SerialLess(const Item* ip_left, const Item* ip_right)
{
    return ip_left->Serial() < ip_right->Serial();
}

// The first position whose member does not come before the item.
Member* LowerBound(Member* ip_begin, Member* ip_end, const Item* ip_item)
{
    return std::lower_bound(ip_begin, ip_end, ip_item, [](Member i_member, const Item* ip_wanted) {
        return SerialLess(ItemOf(i_member), ip_wanted);
    });
}

// The member's position, or the end. Short runs are scanned for the pointer itself: cheaper than a
// binary search that reads a scattered item at every step.
Member* FindMember(Member* ip_begin, Member* ip_end, const Item* ip_item)
{
    if (ip_end - ip_begin <= g_scanLimit)
        return std::find(ip_begin, ip_end, MemberOf(ip_item));
    Member* const lp_position = LowerBound(ip_begin, ip_end, ip_item);
    // The search only tells where the item would stand, so the member found there must still be
    // compared.
    return lp_position != ip_end && *lp_position == MemberOf(ip_item) ? lp_position : ip_end;
}

}  // namespace

// A run of members in ascending serial order, of which the first m_size slots are in use.
struct ItemSet::Chunk
{
    quint32 m_size = 0;
    Member m_items[g_chunkCapacity];
    static_assert(sizeof(quint32) + sizeof(Member) * g_chunkCapacity <= SmallBlockPool::s_largestPooled,
                  "a chunk must come from the pools");

    // From the small-block pools: a token's chunks are most of the memory of a large share.
    static void* operator new(size_t i_bytes) { return SmallBlockPool::Allocate(i_bytes); }
    static void operator delete(void* ip_chunk, size_t i_bytes) { SmallBlockPool::Free(ip_chunk, i_bytes); }
};

// The large form: chunks that follow one another in serial order. m_chunks and m_lastSerials run
// in parallel, one entry for each chunk, and must change together; m_size is the total over the
// chunks.
struct ItemSet::Chunked
{
    size_t m_size = 0;
    std::vector<Chunk*> m_chunks;  // none empty
    // The serial of each chunk's last member: finding a chunk reads no scattered item.
    std::vector<quint64> m_lastSerials;

    ~Chunked()
    {
        for (Chunk* const lp_chunk : m_chunks)
            delete lp_chunk;
    }
    // The chunk an item belongs in: the first whose last member does not come before it, else the last.
    size_t ChunkFor(const ::Item* ip_item) const
    {
        // The last entry is left out of the search, so an item past every chunk lands in the last
        // one. With last serials 10, 20 and 30, serial 15 gives chunk 1 and serial 40 gives chunk
        // 2. There must be at least one chunk.
        const auto l_found = std::lower_bound(m_lastSerials.begin(), m_lastSerials.end() - 1, ip_item->Serial());
        return size_t(l_found - m_lastSerials.begin());
    }
    // To be called whenever a chunk's last member has changed; the chunk must not be empty.
    void Refresh(size_t i_chunk)
    {
        const Chunk* const lp_chunk = m_chunks[i_chunk];
        m_lastSerials[i_chunk] = ItemOf(lp_chunk->m_items[lp_chunk->m_size - 1])->Serial();
    }
    // Takes ownership of the chunk, which must already be filled, since its last member's serial
    // is read here.
    void InsertChunk(size_t i_at, Chunk* ip_chunk)
    {
        m_chunks.insert(m_chunks.begin() + i_at, ip_chunk);
        m_lastSerials.insert(m_lastSerials.begin() + i_at, ItemOf(ip_chunk->m_items[ip_chunk->m_size - 1])->Serial());
    }
    void EraseChunk(size_t i_at)
    {
        delete m_chunks[i_at];
        m_chunks.erase(m_chunks.begin() + i_at);
        m_lastSerials.erase(m_lastSerials.begin() + i_at);
    }
};

// Copies the storage a word refers to, never the items, so that two sets share no block.
quintptr ItemSet::CopyWord(quintptr i_word)
{
    const quintptr l_tag = i_word & s_tagMask;
    if (l_tag == s_flatTag) {
        Flat* const lp_from = reinterpret_cast<Flat*>(i_word & ~s_tagMask);
        // The copy gets no spare room: its capacity is the number of members, not the capacity of
        // the source.
        Flat* const lp_to = Flat::Make(lp_from->m_size);
        lp_to->m_size = lp_from->m_size;
        std::copy(lp_from->Items(), lp_from->Items() + lp_from->m_size, lp_to->Items());
        return reinterpret_cast<quintptr>(lp_to) | s_flatTag;
    }
    if (l_tag == s_chunkedTag) {
        const Chunked* const lp_from = reinterpret_cast<Chunked*>(i_word & ~s_tagMask);
        Chunked* const lp_to = new Chunked;
        lp_to->m_size = lp_from->m_size;
        lp_to->m_chunks.reserve(lp_from->m_chunks.size());
        for (const Chunk* const lp_chunk : lp_from->m_chunks)
            lp_to->m_chunks.push_back(new Chunk(*lp_chunk));
        lp_to->m_lastSerials = lp_from->m_lastSerials;
        return reinterpret_cast<quintptr>(lp_to) | s_chunkedTag;
    }
    // An empty set or a lone item's pointer owns no storage, so the word itself is the whole copy.
    return i_word;
}

// Frees the array or the chunks only. The items belong to their types and are not touched, nor
// read, so a set may be released after its items are gone.
void ItemSet::ReleaseWord(quintptr i_word)
{
    const quintptr l_tag = i_word & s_tagMask;
    if (l_tag == s_flatTag)
        Flat::Free(reinterpret_cast<Flat*>(i_word & ~s_tagMask));
    else if (l_tag == s_chunkedTag)
        delete reinterpret_cast<Chunked*>(i_word & ~s_tagMask);
}

void ItemSet::Release()
{
    ReleaseWord(m_word);
    // Without this the destructor or the next assignment would free the same storage again.
    m_word = 0;
}

ItemSet::Iterator& ItemSet::Iterator::operator++()
{
    // An iterator at the end stays there. Elsewhere it steps by position, so inserting into or
    // erasing from the set during a walk would make it skip or repeat members.
    if (!mp_current)
        return *this;
    const quintptr l_tag = mp_set->Tag();
    if (l_tag == s_flatTag) {
        Flat* const lp_flat = mp_set->AsFlat();
        mp_current = ++m_index < lp_flat->m_size ? ItemOf(lp_flat->Items()[m_index]) : nullptr;
    } else if (l_tag == s_chunkedTag) {
        const Chunked* const lp_chunked = mp_set->AsChunked();
        // The next chunk can be read at index 0 without a further test because no chunk is ever
        // empty.
        if (++m_index >= lp_chunked->m_chunks[m_chunk]->m_size) {
            m_index = 0;
            ++m_chunk;
        }
        mp_current =
            m_chunk < lp_chunked->m_chunks.size() ? ItemOf(lp_chunked->m_chunks[m_chunk]->m_items[m_index]) : nullptr;
    } else {
        mp_current = nullptr;
    }
    return *this;
}

ItemSet::Iterator ItemSet::Iterator::operator++(int)
{
    Iterator l_before = *this;
    ++*this;
    return l_before;
}

ItemSet::ItemSet(const ItemSet& i_other)
    : m_word(CopyWord(i_other.m_word))
{}

ItemSet::ItemSet(ItemSet&& i_other) noexcept
    : m_word(i_other.m_word)
{
    // The storage now has one owner: the source is left as an empty set.
    i_other.m_word = 0;
}

ItemSet& ItemSet::operator=(const ItemSet& i_other)
{
    if (this == &i_other)
        return *this;
    // Copied before the old storage is released, so that a copy that throws leaves this set as it
    // was.
    const quintptr l_word = CopyWord(i_other.m_word);
    Release();
    m_word = l_word;
    return *this;
}

ItemSet& ItemSet::operator=(ItemSet&& i_other) noexcept
{
    if (this == &i_other)
        return *this;
    // This comes after the test for self-assignment, since releasing first would destroy the very
    // storage to be taken over.
    Release();
    m_word = i_other.m_word;
    i_other.m_word = 0;
    return *this;
}

ItemSet::~ItemSet()
{
    Release();
}

// Builds a set in the form that suits its size. The items must be non-null, in ascending serial
// order and without duplicates: nothing here checks or sorts them, and the searches would miss
// members if they were not.
ItemSet ItemSet::FromSorted(const std::vector<::Item*>& i_items)
{
    ItemSet l_set;
    if (i_items.size() == 1) {
        l_set.m_word = reinterpret_cast<quintptr>(i_items.front());
    } else if (i_items.size() > 1 && i_items.size() < g_flatLimit) {
        Flat* const lp_flat = Flat::Make(quint32(i_items.size()));
        lp_flat->m_size = quint32(i_items.size());
        CopyMembers(i_items.begin(), i_items.end(), lp_flat->Items());
        l_set.SetFlat(lp_flat);
    } else if (!i_items.empty()) {
        // Exactly g_flatLimit items already become chunks. InsertIntoFlat counts on it: it passes
        // that many and goes straight on to InsertIntoChunked.
        Chunked* const lp_chunked = new Chunked;
        lp_chunked->m_size = i_items.size();
        // Every chunk but the last is filled: 600 items give chunks of 255, 255 and 90.
        for (size_t l_start = 0; l_start < i_items.size(); l_start += g_chunkCapacity) {
            Chunk* const lp_chunk = new Chunk;
            lp_chunk->m_size = quint32(std::min<size_t>(g_chunkCapacity, i_items.size() - l_start));
            CopyMembers(i_items.begin() + l_start, i_items.begin() + l_start + lp_chunk->m_size, lp_chunk->m_items);
            lp_chunked->m_chunks.push_back(lp_chunk);
            lp_chunked->m_lastSerials.push_back(ItemOf(lp_chunk->m_items[lp_chunk->m_size - 1])->Serial());
        }
        l_set.SetChunked(lp_chunked);
    }
    return l_set;
}

// Makes room in an array for i_count members in all, to spare repeated growing. It is only a hint:
// it does nothing for an empty or chunked set, or for a count that an array would not be used for.
void ItemSet::Reserve(size_t i_count)
{
    if (Empty() || i_count < 2 || i_count >= g_flatLimit || Tag() == s_chunkedTag)
        return;
    if (Tag() == s_flatTag && AsFlat()->m_capacity >= i_count)
        return;
    // A lone member moves into an array here too, so an array may hold a single member for a
    // while.
    Flat* const lp_flat = Flat::Make(quint32(i_count));
    lp_flat->m_size = 0;
    // There is always room: an array gets here only when i_count exceeds its capacity, and a lone
    // member only when i_count is at least 2.
    for (const ItemPtr& l_member : *this)
        lp_flat->Items()[lp_flat->m_size++] = MemberOf(l_member.GetItem());
    // Only now, because the walk above read the old storage.
    Release();
    SetFlat(lp_flat);
}

::Item* ItemSet::Last() const
{
    if (Tag() == s_flatTag)
        return ItemOf(AsFlat()->Items()[AsFlat()->m_size - 1]);
    if (Tag() == s_chunkedTag) {
        const Chunk* const lp_chunk = AsChunked()->m_chunks.back();
        return ItemOf(lp_chunk->m_items[lp_chunk->m_size - 1]);
    }
    return Single();
}

// Adds the item at its place in serial order. A null handle or an item already present changes
// nothing.
void ItemSet::Insert(ItemPtr i_item)
{
    ::Item* const lp_item = i_item.GetItem();
    if (!lp_item)
        return;
    if (m_word == 0) {
        m_word = reinterpret_cast<quintptr>(lp_item);
        return;
    }
    if (Tag() == s_flatTag) {
        InsertIntoFlat(lp_item);
        return;
    }
    if (Tag() == s_chunkedTag) {
        InsertIntoChunked(lp_item);
        return;
    }
    ::Item* const lp_single = Single();
    if (lp_single == lp_item)
        return;
    // The second member ends the pointer form. The array is made for exactly two, in order: serial
    // 7 added to a set holding 9 gives 7, 9.
    Flat* const lp_flat = Flat::Make(2);
    lp_flat->m_size = 2;
    const bool l_before = SerialLess(lp_item, lp_single);
    lp_flat->Items()[0] = MemberOf(l_before ? lp_item : lp_single);
    lp_flat->Items()[1] = MemberOf(l_before ? lp_single : lp_item);
    SetFlat(lp_flat);
}

void ItemSet::InsertIntoFlat(::Item* ip_item)
{
    Flat* lp_flat = AsFlat();
    // An array in use has at least one member, so the one before the end can be read.
    Member* const lp_end = lp_flat->Items() + lp_flat->m_size;
    // Members mostly arrive in identity order (new items, copies of sorted walks): append.
    Member* const lp_position =
        SerialLess(ItemOf(lp_end[-1]), ip_item) ? lp_end : LowerBound(lp_flat->Items(), lp_end, ip_item);
    // Tested before any growing, so that adding a present member never moves the storage.
    if (lp_position != lp_end && *lp_position == MemberOf(ip_item))
        return;
    if (lp_flat->m_size == g_flatLimit) {
        // Large: into chunks, then in there.
        std::vector<::Item*> l_items;
        l_items.reserve(lp_flat->m_size);
        AppendItems(lp_flat->Items(), lp_end, l_items);
        Release();
        *this = FromSorted(l_items);
        // The 254 members now fill one chunk but for a single slot, which this item takes. lp_flat
        // and the position found in it are no longer valid here.
        InsertIntoChunked(ip_item);
        return;
    }
    // Kept as an offset because growing frees the array that lp_position points into.
    const size_t l_offset = size_t(lp_position - lp_flat->Items());
    if (lp_flat->m_size == lp_flat->m_capacity) {
        // Small sets (most of them: a file's search tokens) grow by one, so that they end with no
        // room unused: growing into the next pooled block costs little. Larger ones by a quarter.
        const quint32 l_step = lp_flat->m_capacity < 32 ? 1u : lp_flat->m_capacity / 4;
        // A capacity of 31 becomes 32, 32 becomes 40, and 240 becomes 254, since 300 is cut to the
        // limit.
        const quint32 l_capacity = std::min(g_flatLimit, lp_flat->m_capacity + l_step);
        Flat* const lp_grown = Flat::Make(l_capacity);
        lp_grown->m_size = lp_flat->m_size;
        std::copy(lp_flat->Items(), lp_flat->Items() + lp_flat->m_size, lp_grown->Items());
        Flat::Free(lp_flat);
        SetFlat(lp_grown);
        lp_flat = lp_grown;
    }
    Member* const lp_items = lp_flat->Items();
    // Shifts the tail up by one, starting from its end because source and target overlap.
    std::copy_backward(lp_items + l_offset, lp_items + lp_flat->m_size, lp_items + lp_flat->m_size + 1);
    lp_items[l_offset] = MemberOf(ip_item);
    ++lp_flat->m_size;
}

void ItemSet::InsertIntoChunked(::Item* ip_item)
{
    Chunked* const lp_chunked = AsChunked();
    const quint64 l_serial = ip_item->Serial();
    // Strictly greater: an item equal to the last member goes on to the search below and is found
    // there as a duplicate.
    if (l_serial > lp_chunked->m_lastSerials.back()) {
        // Past the end, as members mostly arrive: no search.
        Chunk* const lp_last = lp_chunked->m_chunks.back();
        if (lp_last->m_size == g_chunkCapacity) {
            // A fresh chunk, so that sets grown by appending stay full.
            Chunk* const lp_fresh = new Chunk;
            lp_fresh->m_items[0] = MemberOf(ip_item);
            lp_fresh->m_size = 1;
            lp_chunked->m_chunks.push_back(lp_fresh);
            lp_chunked->m_lastSerials.push_back(l_serial);
        } else {
            lp_last->m_items[lp_last->m_size++] = MemberOf(ip_item);
            lp_chunked->m_lastSerials.back() = l_serial;
        }
        ++lp_chunked->m_size;
        return;
    }
    const size_t l_chunkIndex = lp_chunked->ChunkFor(ip_item);
    Chunk* lp_chunk = lp_chunked->m_chunks[l_chunkIndex];
    Member* lp_position = LowerBound(lp_chunk->m_items, lp_chunk->m_items + lp_chunk->m_size, ip_item);
    // A duplicate must be caught before the split, which would otherwise halve a full chunk for
    // nothing.
    if (lp_position != lp_chunk->m_items + lp_chunk->m_size && *lp_position == MemberOf(ip_item))
        return;
    size_t l_into = l_chunkIndex;
    const bool l_split = lp_chunk->m_size == g_chunkCapacity;
    if (l_split) {
        // Split in halves and insert into the half it belongs to.
        Chunk* const lp_upper = new Chunk;
        // A full chunk of 255 leaves 127 members below and moves 128 to the new upper chunk.
        const quint32 l_half = g_chunkCapacity / 2;
        lp_upper->m_size = g_chunkCapacity - l_half;
        std::copy(lp_chunk->m_items + l_half, lp_chunk->m_items + g_chunkCapacity, lp_upper->m_items);
        lp_chunk->m_size = l_half;
        lp_chunked->InsertChunk(l_chunkIndex + 1, lp_upper);
        const size_t l_offset = size_t(lp_position - lp_chunk->m_items);
        // An offset of 200 becomes place 73 of the upper chunk. An offset of exactly 127 lies
        // between the halves and stays with the lower one, as its new last member.
        if (l_offset > l_half) {
            lp_chunk = lp_upper;
            lp_position = lp_upper->m_items + (l_offset - l_half);
            l_into = l_chunkIndex + 1;
        }
    }
    // Settled before the shift, since m_size grows below.
    const bool l_atEnd = lp_position == lp_chunk->m_items + lp_chunk->m_size;
    std::copy_backward(lp_position, lp_chunk->m_items + lp_chunk->m_size, lp_chunk->m_items + lp_chunk->m_size + 1);
    *lp_position = MemberOf(ip_item);
    ++lp_chunk->m_size;
    ++lp_chunked->m_size;
    // The lower half lost its old last member to the upper chunk. With the old serial left in
    // place, ChunkFor would look for the upper chunk's members in the lower one.
    if (l_split)
        lp_chunked->Refresh(l_chunkIndex);
    if (l_atEnd)
        lp_chunked->Refresh(l_into);
}

// Takes the item out if it is there. The item must still be allocated, since finding its chunk
// reads its serial.
void ItemSet::Erase(ItemPtr i_item)
{
    ::Item* const lp_item = i_item.GetItem();
    if (!lp_item || m_word == 0)
        return;
    if (Tag() == s_flatTag)
        EraseFromFlat(lp_item);
    else if (Tag() == s_chunkedTag)
        EraseFromChunked(lp_item);
    else if (Single() == lp_item)
        m_word = 0;
}

void ItemSet::EraseFromFlat(::Item* ip_item)
{
    Flat* const lp_flat = AsFlat();
    Member* const lp_items = lp_flat->Items();
    Member* const lp_end = lp_items + lp_flat->m_size;
    Member* const lp_position = FindMember(lp_items, lp_end, ip_item);
    if (lp_position == lp_end)
        return;
    std::copy(lp_position + 1, lp_end, lp_position);
    --lp_flat->m_size;
    // Reached when the array held one member, as Reserve can leave it.
    if (lp_flat->m_size == 0) {
        Release();
    } else if (lp_flat->m_size == 1) {
        ::Item* const lp_last = ItemOf(lp_items[0]);
        // The remaining member was read out first because its slot goes with the block. From here
        // on the word is the item's pointer itself.
        Flat::Free(lp_flat);
        m_word = reinterpret_cast<quintptr>(lp_last);
    } else if (lp_flat->m_capacity > 8 && lp_flat->m_size * 4 < lp_flat->m_capacity) {
        // Give memory back after mass disconnections.
        Flat* const lp_shrunk = Flat::Make(lp_flat->m_size * 2);
        // The new array is half full, which leaves room to grow again. From a capacity of 40, ten
        // members stay put (40 is not below 40), while nine move to a capacity of 18.
        lp_shrunk->m_size = lp_flat->m_size;
        std::copy(lp_items, lp_items + lp_flat->m_size, lp_shrunk->Items());
        Flat::Free(lp_flat);
        SetFlat(lp_shrunk);
    }
}

void ItemSet::EraseFromChunked(::Item* ip_item)
{
    Chunked* const lp_chunked = AsChunked();
    const size_t l_chunkIndex = lp_chunked->ChunkFor(ip_item);
    Chunk* const lp_chunk = lp_chunked->m_chunks[l_chunkIndex];
    Member* const lp_end = lp_chunk->m_items + lp_chunk->m_size;
    Member* const lp_position = FindMember(lp_chunk->m_items, lp_end, ip_item);
    if (lp_position == lp_end)
        return;
    // Noted now, because after the shift the position no longer tells it.
    const bool l_wasLast = lp_position + 1 == lp_end;
    std::copy(lp_position + 1, lp_end, lp_position);
    --lp_chunk->m_size;
    --lp_chunked->m_size;
    if (lp_chunk->m_size == 0) {
        // Keeps the rule that no chunk is empty. The last chunk cannot vanish this way, since a
        // set falls back to an array once it has fewer than 128 members.
        lp_chunked->EraseChunk(l_chunkIndex);
    } else if (l_chunkIndex + 1 < lp_chunked->m_chunks.size() &&
               lp_chunk->m_size + lp_chunked->m_chunks[l_chunkIndex + 1]->m_size <= g_chunkCapacity / 2) {
        // Two thin neighbours become one, so that a thinned set does not keep a chunk per member.
        Chunk* const lp_next = lp_chunked->m_chunks[l_chunkIndex + 1];
        // Only the following chunk is considered, and only when both together hold at most 127
        // members: 60 and 67 are joined, 60 and 68 are not. The joined chunk is then at most half
        // full, so it does not split again soon.
        std::copy(lp_next->m_items, lp_next->m_items + lp_next->m_size, lp_chunk->m_items + lp_chunk->m_size);
        lp_chunk->m_size += lp_next->m_size;
        // The joined chunk ends where its neighbour ended. This also covers the case in which the
        // erased item was this chunk's last member.
        lp_chunked->m_lastSerials[l_chunkIndex] = lp_chunked->m_lastSerials[l_chunkIndex + 1];
        lp_chunked->EraseChunk(l_chunkIndex + 1);
    } else if (l_wasLast) {
        lp_chunked->Refresh(l_chunkIndex);
    }
    if (lp_chunked->m_size < g_flatFloor) {
        std::vector<::Item*> l_items;
        l_items.reserve(lp_chunked->m_size);
        for (const Chunk* const lp_left : lp_chunked->m_chunks)
            AppendItems(lp_left->m_items, lp_left->m_items + lp_left->m_size, l_items);
        // The members were gathered beforehand, since this frees the chunks they were read from.
        Release();
        *this = FromSorted(l_items);
    }
}

ItemSet::Iterator ItemSet::Find(ItemPtr i_item) const
{
    ::Item* const lp_item = i_item.GetItem();
    // Starts as the end, which is what a null or absent item gives. On a hit the position is
    // filled in as well, so the caller can walk on from the member found.
    Iterator l_iterator = End();
    if (!lp_item || m_word == 0)
        return l_iterator;
    if (Tag() == s_flatTag) {
        Flat* const lp_flat = AsFlat();
        Member* const lp_end = lp_flat->Items() + lp_flat->m_size;
        Member* const lp_position = FindMember(lp_flat->Items(), lp_end, lp_item);
        if (lp_position != lp_end) {
            l_iterator.m_index = size_t(lp_position - lp_flat->Items());
            l_iterator.mp_current = lp_item;
        }
    } else if (Tag() == s_chunkedTag) {
        const Chunked* const lp_chunked = AsChunked();
        // No other chunk can hold the item, so one chunk is scanned at most.
        const size_t l_chunkIndex = lp_chunked->ChunkFor(lp_item);
        Chunk* const lp_chunk = lp_chunked->m_chunks[l_chunkIndex];
        Member* const lp_end = lp_chunk->m_items + lp_chunk->m_size;
        Member* const lp_position = FindMember(lp_chunk->m_items, lp_end, lp_item);
        if (lp_position != lp_end) {
            l_iterator.m_chunk = l_chunkIndex;
            l_iterator.m_index = size_t(lp_position - lp_chunk->m_items);
            l_iterator.mp_current = lp_item;
        }
    } else if (Single() == lp_item) {
        l_iterator.mp_current = lp_item;
    }
    return l_iterator;
}

bool ItemSet::Contains(ItemPtr i_item) const
{
    return Find(i_item).mp_current != nullptr;
}

size_t ItemSet::Size() const
{
    if (Tag() == s_flatTag)
        return AsFlat()->m_size;
    if (Tag() == s_chunkedTag)
        return AsChunked()->m_size;
    return m_word ? 1 : 0;
}

void ItemSet::Clear()
{
    Release();
}

// An array or chunk in use always has a first member, so it is read without a test.
ItemSet::Iterator ItemSet::Begin() const
{
    Iterator l_iterator;
    l_iterator.mp_set = this;
    if (Tag() == s_flatTag)
        l_iterator.mp_current = ItemOf(AsFlat()->Items()[0]);
    else if (Tag() == s_chunkedTag)
        l_iterator.mp_current = ItemOf(AsChunked()->m_chunks.front()->m_items[0]);
    else
        l_iterator.mp_current = Single();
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
    // Adding a set to itself brings nothing new, and the loops below would be walking the very set
    // they change.
    if (this == &i_other || i_other.Empty())
        return;
    if (Empty()) {
        *this = i_other;
        return;
    }
    // The two ranges overlap, or there is just one item: each finds its own place.
    if (i_other.Size() == 1 || SerialLess(i_other.Begin().mp_current, Last())) {
        for (const ItemPtr& l_item : i_other)
            Insert(l_item);
        return;
    }
    // Everything comes after: an append.
    if (Tag() == s_flatTag || Tag() == 0)
        Reserve(Size() + i_other.Size());
    // The first item may equal the last member, and Insert then drops it: adding 5, 9 to 1, 5
    // gives 1, 5, 9. When the total is too large for an array, Reserve did nothing and these
    // inserts move the set into chunks.
    for (const ItemPtr& l_item : i_other)
        Insert(l_item);
}

ItemSet ItemSet::Common(const ItemSet& i_other) const
{
    std::vector<::Item*> l_common;
    Iterator l_mine = Begin();
    Iterator l_theirs = i_other.Begin();
    // Both walks advance in serial order, always the one that is behind, so the cost is at most
    // the sum of the sizes. For 1, 4, 6 and 4, 5, 6 it skips 1, takes 4, skips 5 and takes 6.
    while (l_mine.mp_current && l_theirs.mp_current) {
        ::Item* const lp_mine = l_mine.mp_current;
        ::Item* const lp_theirs = l_theirs.mp_current;
        if (lp_mine == lp_theirs) {
            l_common.push_back(lp_mine);
            ++l_mine;
            ++l_theirs;
        } else if (SerialLess(lp_mine, lp_theirs)) {
            ++l_mine;
        } else {
            ++l_theirs;
        }
    }
    return FromSorted(l_common);
}

ItemSet::operator ItemPtr() const
{
    return ItemPtr(Begin().mp_current);
}

bool ItemSet::operator==(const ItemSet& i_other) const
{
    // Beyond saving work, this keeps the comparison below from running past the end of the other
    // set.
    if (Size() != i_other.Size())
        return false;
    // Both sides are sorted, so equal sets agree member by member even when one is an array and
    // the other is chunked.
    return std::equal(Begin(), End(), i_other.Begin(),
                      [](const ItemPtr& i_left, const ItemPtr& i_right) { return i_left == i_right; });
}

ItemSet ItemSet::Connected(const ItemSet& i_other) const
{
    // Walk the smaller side; both ways give the same members.
    if (Size() < i_other.Size())
        return Filter(*this, [&i_other](const Item* ip_member) { return HasConnectionIn(ip_member, i_other); });
    // One member may be reached from several items of the other set, and in any order, so Insert
    // sorts and removes duplicates here instead of FromSorted.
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
    // Nothing is connected to a null handle.
    if (i_item.IsNull())
        return ItemSet();
    const Item* const lp_item = i_item.GetItem();
    return Filter(*this, [lp_item](const Item* ip_member) { return ip_member->IsConnectedTo(lp_item); });
}

ItemSet ItemSet::Connected(const std::string& i_typeName) const
{
    // Looked up once for the whole set, in the store of its first member.
    const Type* const lp_type = StoreOf(*this)->GetType(i_typeName);
    return Filter(*this, [lp_type](const Item* ip_member) { return ip_member->ConnectedCount(lp_type) != 0; });
}

ItemSet ItemSet::Connected(const std::string& i_typeName, const Value& i_value) const
{
    // If HasItem gives a null handle, no member qualifies and the result is empty.
    return Connected(StoreOf(*this)->GetType(i_typeName)->HasItem(i_value));
}

ItemSet ItemSet::NotConnected(const ItemSet& i_other) const
{
    // Walks this set whatever the sizes: a member without connections could not be reached from
    // the other side.
    return Filter(*this, [&i_other](const Item* ip_member) { return !HasConnectionIn(ip_member, i_other); });
}

ItemSet ItemSet::NotConnected(ItemPtr i_item) const
{
    // No member is connected to a null handle, so all of them qualify.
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

// Unites the connected items of all members; one shared by two members appears once. An unrelated
// type throws from the first member that meets it, while an empty set returns without looking the
// name up.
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
    // Each text is made once for its member, not at every comparison. QString compares by
    // character code, so "Zebra" comes before "apple".
    for (const ItemPtr& l_member : *this)
        l_keyed.emplace_back(l_member.AsString(), l_member);
    return SortByKey(l_keyed, i_ascending);
}

ItemSet::ItemList ItemSet::SortAlphabeticBy(const std::string& i_typeName, bool i_ascending, bool i_caseSensitive) const
{
    std::vector<std::pair<QString, ItemPtr>> l_keyed;
    for (const ItemPtr& l_member : *this) {
        const ItemPtr l_key = l_member[i_typeName];
        // Members with no connected item of the type are left out, so the list can be shorter than
        // the set. With several, the first in identity order supplies the key.
        if (l_key.IsNull())
            continue;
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
        // Numbers put 9 before 10, where a sort by text would put "10" first.
        l_keyed.emplace_back(l_key.AsInt64(), l_member);
    }
    return SortByKey(l_keyed, i_ascending);
}

ItemSet::ItemList ItemSet::Sort(const Comparison& i_comparison) const
{
    ItemList l_list(Begin(), End());
    // The comparison must be a strict ordering, true only when the left comes before the right.
    // Members it does not tell apart stay in identity order.
    std::stable_sort(l_list.begin(), l_list.end(), i_comparison);
    return l_list;
}

void ItemSet::Remove() const
{
    if (Empty())
        return;
    // Removing items can change the set this was called on, so the walk uses a copy.
    const ItemSet l_copy = *this;
    Data* const lp_store = StoreOf(l_copy);
    // Members a handler removes earlier in the walk stay allocated until it ends, and are skipped.
    Data::Operation l_operation(lp_store);
    for (const ItemPtr& l_member : l_copy)
        l_member.GetItem()->Remove();
}

void ItemSet::Disconnect(const std::string& i_typeName) const
{
    if (Empty())
        return;
    const ItemSet l_copy = *this;
    Data* const lp_store = StoreOf(l_copy);
    // Resolved before anything is changed, so that a lookup that throws leaves every link in
    // place.
    Type* const lp_type = lp_store->GetType(i_typeName);
    // Declared after the copy and so ended before it. The copy's destructor then frees only its
    // own storage and reads no item.
    Data::Operation l_operation(lp_store);
    for (const ItemPtr& l_member : l_copy)
        l_member.GetItem()->Disconnect(lp_type);
}
