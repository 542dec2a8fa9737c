/*
 * Finds shared files by search token through two kinds of hash table: one from item addresses to
 * numbers, one from token hashes to a single number or a list of them. A file or folder is
 * numbered first, then its number is entered under each token given; a look-up goes from the hash
 * to the entries and checks the token's text before it trusts one. Adds and removals also move
 * slots of a grown table, free retired lists and advance a renewal, so that long work is spread
 * over many calls. Any of them can shift entries or renumber everything, so numbers and Postings
 * must be fetched again afterwards.
 */
#include "shares/ShareTokenIndex.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

using Number = ShareTokenIndex::Number;

constexpr size_t kFirstSlots = 64;

// Tables fill to four fifths and then grow by half: with a home spread over any size, rather than
// a power of two, a table is never more than twice as large as its contents.
bool IsFull(size_t i_count, size_t i_slots)
{
    // With 64 slots the table counts as full at 51 entries, since 52 * 5 = 260 exceeds 256, while
    // 50 still pass. A table of no slots is full too, which makes the first add allocate one. The
    // slots left free are what ends every probe loop.
    return (i_count + 1) * 5 > i_slots * 4;
}

size_t GrownSize(size_t i_slots)
{
    // Sizes run 0, 64, 96, 144 and so on.
    return std::max(kFirstSlots, i_slots + i_slots / 2);
}

size_t NextSlot(size_t i_slot, size_t i_slots)
{
    return i_slot + 1 == i_slots ? 0 : i_slot + 1;
}
// Numbers are renewed once this many more are issued than live, and more than live.
constexpr size_t kSparseSlack = 1024;
// Numbers looked at, live or gone, per change while they are renewed: each live one costs making its
// tokens again.
constexpr size_t kNumbersRenewedPerChange = 16;
// Lists left by a renewal freed per change.
constexpr size_t kRetiredFreedPerChange = 64;
// A longer list keeps a gone number until the numbers are renewed: unsharing a root then costs no
// search and move in the list of every word of its paths, once for each of its files.
constexpr size_t kErasedAtOnce = 256;
// Slots of a table being left that each change moves on: a grown table never waits for them all.
constexpr size_t kSlotsMovedPerChange = 16;

// Whether a slot whose home is i_home lies, along the probe, at or before i_free when seen from
// i_slot: backward-shift deletion may then move it into the freed slot.
bool MayMoveInto(size_t i_free, size_t i_slot, size_t i_home)
{
    // No wrap between the two slots. With i_free 3 and i_slot 5, a home of 2 may move, and so may
    // a home of 60, whose probe wrapped past the end; a home of 4 may not, because a probe
    // starting there would never look at slot 3.
    if (i_free <= i_slot)
        return i_home <= i_free || i_home > i_slot;
    // The probe wrapped between the two. With i_free 62 and i_slot 1, a home of 61 may move, but
    // homes 63 and 0 lie after the freed slot and must stay.
    return i_home <= i_free && i_home > i_slot;
}

}

bool ShareTokenIndex::Postings::Holds(Number i_file, Number i_folder) const
{
    // A single number is compared only under the flag of its kind, since a file and a folder can
    // have the same number.
    if (m_singleFile ? m_single == i_file : mp_files != nullptr && mp_files->Contains(i_file))
        return true;
    if (i_folder == kNone)
        return false;
    return m_singleFolder ? m_single == i_folder : mp_folders != nullptr && mp_folders->Contains(i_folder);
}

// ---- Numbers ----

size_t ShareTokenIndex::Numbers::Home(const Item* ip_item, size_t i_size)
{
    // Uses the upper half of the product as a fraction of the table: a half of 0x80000000 with 96
    // slots gives slot 48. The result is below i_size for every address, whatever the size, so no
    // remainder is needed.
    const quint64 l_mixed = (quint64(quintptr(ip_item)) >> 4) * 0x9E3779B97F4A7C15ull;
    return size_t(((l_mixed >> 32) * quint64(i_size)) >> 32);
}

Number ShareTokenIndex::Numbers::Find(const Item* ip_item) const
{
    if (ip_item == nullptr)
        return kNone;
    // During a move an item is in one table or the other, so both are probed.
    for (const ZeroedTable<Number>* const lp_slots : {&m_slots, &m_oldSlots}) {
        const ZeroedTable<Number>& l_slots = *lp_slots;
        const size_t l_size = l_slots.Size();
        if (l_size == 0)
            continue;
        for (size_t l_slot = Home(ip_item, l_size); l_slots[l_slot] != kFreeSlot; l_slot = NextSlot(l_slot, l_size)) {
            const Number l_stored = l_slots[l_slot];
            // The mark has to be ruled out before m_items is read, because it is no number plus
            // one and would index far out of range.
            if (l_stored != kLeftSlot && m_items[l_stored - 1] == ip_item)
                return l_stored - 1;
        }
    }
    return kNone;
}

// Finishes any earlier move first, as there is room for only one table being left. On the first
// add both tables are empty and this just allocates 64 slots.
void ShareTokenIndex::Numbers::Grow()
{
    // Moving a few numbers per change empties the table left long before the new one fills.
    MoveSome(m_oldSlots.Size());
    // m_live counts the numbers of both tables, so the new one keeps room for those still to come.
    // From 64 slots to 96, the old table is empty after four changes of 16 slots, while the new
    // one takes 25 more adds before it is full.
    m_oldSlots = std::move(m_slots);
    m_slots = ZeroedTable<Number>(GrownSize(m_oldSlots.Size()));
    m_moved = 0;
}

void ShareTokenIndex::Numbers::Place(Number i_number)
{
    // Reads the item's address from m_items for its home, so the item must be stored there before
    // its number is placed. The loop relies on a free slot, which Add ensures by growing first.
    const size_t l_size = m_slots.Size();
    size_t l_slot = Home(m_items[i_number], l_size);
    while (m_slots[l_slot] != kFreeSlot)
        l_slot = NextSlot(l_slot, l_size);
    m_slots[l_slot] = i_number + 1;
}

void ShareTokenIndex::Numbers::MoveSome(size_t i_slots)
{
    if (m_oldSlots.Empty())
        return;
    size_t l_movedNow = 0;
    for (size_t l_looked = 0; l_looked < i_slots && m_moved < m_oldSlots.Size(); ++l_looked, ++m_moved) {
        Number& l_stored = m_oldSlots[m_moved];
        if (l_stored == kFreeSlot || l_stored == kLeftSlot)
            continue;
        Place(l_stored - 1);
        // The mark, rather than a free slot, keeps probes of the old table going to numbers
        // further along that have not moved yet.
        l_stored = kLeftSlot;
        ++l_movedNow;
    }
    m_mostMoved = std::max(m_mostMoved, l_movedNow);
    if (m_moved == m_oldSlots.Size())
        m_oldSlots = ZeroedTable<Number>();
}

// Does not look for the item first: adding it twice would give it two numbers, so callers check
// with Find.
Number ShareTokenIndex::Numbers::Add(Item* ip_item)
{
    MoveSome(kSlotsMovedPerChange);
    // Growing has to come before the number is issued and placed, since Place writes only to
    // m_slots.
    if (IsFull(m_live, m_slots.Size()))
        Grow();
    const Number l_number = Number(m_items.size());
    m_items.push_back(ip_item);
    Place(l_number);
    ++m_live;
    return l_number;
}

Number ShareTokenIndex::Numbers::Remove(const Item* ip_item)
{
    MoveSome(kSlotsMovedPerChange);
    if (ip_item == nullptr)
        return kNone;
    Number l_number = kNone;
    const size_t l_size = m_slots.Size();
    size_t l_free = l_size == 0 ? 0 : Home(ip_item, l_size);
    // m_slots never holds kLeftSlot, because removal closes gaps there instead of marking them, so
    // every stored value can be used as a number plus one.
    while (l_size > 0 && m_slots[l_free] != kFreeSlot && m_items[m_slots[l_free] - 1] != ip_item)
        l_free = NextSlot(l_free, l_size);
    if (l_size > 0 && m_slots[l_free] != kFreeSlot) {
        l_number = m_slots[l_free] - 1;
        // The slots after it that its place would have been on the way to move back.
        m_slots[l_free] = kFreeSlot;
        for (size_t l_slot = NextSlot(l_free, l_size); m_slots[l_slot] != kFreeSlot;
             l_slot = NextSlot(l_slot, l_size)) {
            // An entry that may not move is passed over, not a reason to stop: one further along
            // may still belong in the freed slot. Each move opens a new gap, and the walk goes on
            // with that until it meets a free slot.
            if (!MayMoveInto(l_free, l_slot, Home(m_items[m_slots[l_slot] - 1], l_size)))
                continue;
            m_slots[l_free] = m_slots[l_slot];
            m_slots[l_slot] = kFreeSlot;
            l_free = l_slot;
        }
    } else if (!m_oldSlots.Empty()) {
        // The table being left only loses numbers: a removed one leaves its mark for the probes.
        const size_t l_oldSize = m_oldSlots.Size();
        for (size_t l_slot = Home(ip_item, l_oldSize); m_oldSlots[l_slot] != kFreeSlot;
             l_slot = NextSlot(l_slot, l_oldSize)) {
            const Number l_stored = m_oldSlots[l_slot];
            if (l_stored == kLeftSlot || m_items[l_stored - 1] != ip_item)
                continue;
            l_number = l_stored - 1;
            m_oldSlots[l_slot] = kLeftSlot;
            break;
        }
    }
    if (l_number == kNone)
        return kNone;
    // The place in m_items stays, emptied, so the number is not issued again. Lists that still
    // hold it then lead to null and not to another item.
    m_items[l_number] = nullptr;
    --m_live;
    return l_number;
}

// ---- Tokens ----

ShareTokenIndex::ShareTokenIndex(TokenSource i_fileTokens, TokenSource i_folderTokens)
    : m_fileTokens(std::move(i_fileTokens))
    , m_folderTokens(std::move(i_folderTokens))
{}

quint32 ShareTokenIndex::HashOf(std::string_view i_token)
{
    // Folds the hash to 32 bits and clears the two lowest for the entry's kind: a folded value
    // ending in binary 0111 is kept as 0100. Widening to quint64 keeps the shift by 32 defined
    // where size_t has only 32 bits.
    const size_t l_hash = std::hash<std::string_view>{}(i_token);
    return quint32(quint64(l_hash) ^ (quint64(l_hash) >> 32)) & ~3u;
}

bool ShareTokenIndex::Confirms(const Entry& i_entry, std::string_view i_token) const
{
    const EntryKind l_kind = EntryKind(i_entry.m_hashAndKind & 3u);
    const Item* const lp_item = l_kind == SingleFile ? m_files.At(i_entry.m_value) : m_folders.At(i_entry.m_value);
    // An item that has gone can no longer yield its tokens, so its leftover entry confirms
    // nothing.
    if (lp_item == nullptr)
        return false;
    Tokens l_tokens;
    (l_kind == SingleFile ? m_fileTokens : m_folderTokens)(lp_item, l_tokens);
    // The binary search depends on the token source giving its tokens sorted.
    return std::binary_search(l_tokens.begin(), l_tokens.end(), i_token,
                              [](std::string_view i_left, std::string_view i_right) { return i_left < i_right; });
}

void ShareTokenIndex::Insert(Entry i_entry)
{
    // Writes to m_entries without looking for the token, so callers make sure that it is new there
    // and that a slot is free.
    const size_t l_size = m_entries.Size();
    size_t l_slot = HomeOf(i_entry.m_hashAndKind, l_size);
    while (m_entries[l_slot].m_hashAndKind != Free)
        l_slot = NextSlot(l_slot, l_size);
    m_entries[l_slot] = i_entry;
    ++m_entryCount;
}

void ShareTokenIndex::Erase(size_t i_slot)
{
    // Closes the gap in the same way as Numbers::Remove and works on m_entries only. It can bring
    // another entry into i_slot, so references and slot numbers taken before the call no longer
    // fit.
    const size_t l_size = m_entries.Size();
    size_t l_free = i_slot;
    m_entries[l_free] = Entry();
    for (size_t l_slot = NextSlot(l_free, l_size); m_entries[l_slot].m_hashAndKind != Free;
         l_slot = NextSlot(l_slot, l_size)) {
        if (!MayMoveInto(l_free, l_slot, HomeOf(m_entries[l_slot].m_hashAndKind, l_size)))
            continue;
        m_entries[l_free] = m_entries[l_slot];
        m_entries[l_slot] = Entry();
        l_free = l_slot;
    }
    --m_entryCount;
}

void ShareTokenIndex::GrowEntries()
{
    // Moving a few tokens per change empties the table left long before the new one fills.
    FinishMove();
    m_oldEntries = std::move(m_entries);
    m_entries = EntryTable(GrownSize(m_oldEntries.Size()));
    m_moved = 0;
}

void ShareTokenIndex::MoveSome(size_t i_slots)
{
    if (m_oldEntries.Empty())
        return;
    size_t l_movedNow = 0;
    for (size_t l_looked = 0; l_looked < i_slots && m_moved < m_oldEntries.Size(); ++l_looked, ++m_moved) {
        Entry& l_entry = m_oldEntries[m_moved];
        if (l_entry.m_hashAndKind == Free)
            continue;
        // Insert counts the entry again, so the total over both tables stays the same through a
        // move.
        --m_entryCount;
        Insert(l_entry);
        l_entry = {Free, kLeft};
        ++l_movedNow;
    }
    m_mostMoved = std::max(m_mostMoved, l_movedNow);
    if (m_moved == m_oldEntries.Size())
        m_oldEntries = EntryTable();
}

void ShareTokenIndex::FinishMove()
{
    MoveSome(m_oldEntries.Size());
}

void ShareTokenIndex::Add(std::string_view i_token, EntryKind i_kind, Number i_number)
{
    // Moving and growing come before the search, because lp_single points into a table and must
    // stay valid until the end.
    MoveSome(kSlotsMovedPerChange);
    if (IsFull(m_entryCount, m_entries.Size()))
        GrowEntries();
    const quint32 l_hash = HashOf(i_token);
    Entry* lp_single = nullptr;
    for (EntryTable* const lp_table : {&m_entries, &m_oldEntries}) {
        EntryTable& l_table = *lp_table;
        const size_t l_size = l_table.Size();
        if (l_size == 0)
            continue;
        for (size_t l_slot = HomeOf(l_hash, l_size); !EndsProbe(l_table[l_slot]); l_slot = NextSlot(l_slot, l_size)) {
            Entry& l_entry = l_table[l_slot];
            if (l_entry.m_hashAndKind == Free || (l_entry.m_hashAndKind & ~3u) != l_hash)
                continue;
            // The text decides for a list, as two tokens can share a hash.
            if ((l_entry.m_hashAndKind & 3u) == Shared) {
                Posting& l_posting = m_postings[l_entry.m_value];
                if (l_posting.m_token != i_token)
                    continue;
                (i_kind == SingleFile ? l_posting.m_files : l_posting.m_folders).Insert(i_number, m_blocks);
                return;
            }
            // A confirmed single entry does not end the search: a list of the same token may lie
            // further along or in the other table, and that is where the number belongs.
            if (lp_single == nullptr && Confirms(l_entry, i_token))
                lp_single = &l_entry;
        }
    }
    if (lp_single == nullptr) {
        Insert({l_hash | i_kind, i_number});
        return;
    }
    // A second file or folder of the token: the token gets its text and a list.
    Number l_posting = Number(m_postings.size());
    // Entries refer to postings by index, so a freed place can be used again without touching any
    // other entry.
    if (!m_freePostings.empty()) {
        l_posting = m_freePostings.back();
        m_freePostings.pop_back();
    } else {
        m_postings.emplace_back();
    }
    Posting& l_new = m_postings[l_posting];
    l_new.m_token.assign(i_token.data(), i_token.size());
    Entry& l_entry = *lp_single;
    ((l_entry.m_hashAndKind & 3u) == SingleFile ? l_new.m_files : l_new.m_folders).Insert(l_entry.m_value, m_blocks);
    (i_kind == SingleFile ? l_new.m_files : l_new.m_folders).Insert(i_number, m_blocks);
    // Overwrites the value only after the old number has gone into the list. If file 7 held the
    // token alone and folder 2 now joins it, the posting gets files {7} and folders {2}, and the
    // entry names the posting. The entry stays in its slot, even in the table being left, and the
    // token count does not change.
    l_entry = {l_hash | Shared, l_posting};
}

void ShareTokenIndex::Remove(std::string_view i_token, EntryKind i_kind, Number i_number)
{
    MoveSome(kSlotsMovedPerChange);
    // Without a current table there is no old one either, so nothing is held.
    if (m_entries.Empty())
        return;
    const quint32 l_hash = HashOf(i_token);
    // Erasing shifts the slots after it back: each change looks again from the token's home.
    for (bool l_changed = true; l_changed;) {
        l_changed = false;
        for (EntryTable* const lp_table : {&m_entries, &m_oldEntries}) {
            EntryTable& l_table = *lp_table;
            const size_t l_size = l_table.Size();
            if (l_size == 0)
                continue;
            // The table being left only loses tokens: an erased one leaves its mark.
            const auto l_erase = [&](size_t i_slot) {
                // In the current table the gap is closed. In the old one entries stay where they
                // are, since MoveSome walks it by position and a mark is enough for probes.
                if (lp_table == &m_entries) {
                    Erase(i_slot);
                    return;
                }
                l_table[i_slot] = {Free, kLeft};
                --m_entryCount;
            };
            for (size_t l_slot = HomeOf(l_hash, l_size); !EndsProbe(l_table[l_slot]);
                 l_slot = NextSlot(l_slot, l_size)) {
                Entry& l_entry = l_table[l_slot];
                if (l_entry.m_hashAndKind == Free || (l_entry.m_hashAndKind & ~3u) != l_hash)
                    continue;
                const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
                // A single entry has no text, so hash, kind and number identify it here.
                if (l_kind == i_kind && l_entry.m_value == i_number) {
                    l_erase(l_slot);
                    l_changed = true;
                    break;
                }
                if (l_kind != Shared)
                    continue;
                Posting& l_posting = m_postings[l_entry.m_value];
                PostingList& l_numbers = i_kind == SingleFile ? l_posting.m_files : l_posting.m_folders;
                // The length is tested before Erase is tried, which is what keeps the cost of long
                // lists down: at 256 numbers the number is still erased, at 257 it stays until a
                // renewal.
                if (l_posting.m_token != i_token || l_numbers.Size() > kErasedAtOnce ||
                    !l_numbers.Erase(i_number, m_blocks))
                    continue;
                // A list that shrinks to one number stays a list; the posting goes only when both
                // of its lists are empty.
                if (l_posting.m_files.Empty() && l_posting.m_folders.Empty()) {
                    l_posting.m_files.Free(m_blocks);
                    l_posting.m_folders.Free(m_blocks);
                    l_posting = Posting();
                    // The index must be read before the entry is erased, because Erase may shift
                    // another entry into this slot.
                    m_freePostings.push_back(l_entry.m_value);
                    l_erase(l_slot);
                }
                l_changed = true;
                break;
            }
            if (l_changed)
                break;
        }
    }
}

Number ShareTokenIndex::AddFolder(Item* ip_folder, const Tokens& i_tokens)
{
    // A folder already held keeps its number, and the tokens given are then ignored.
    const Number l_known = m_folders.Find(ip_folder);
    if (l_known != kNone)
        return l_known;
    const Number l_number = m_folders.Add(ip_folder);
    for (const std::string& l_token : i_tokens)
        Add(l_token, SingleFolder, l_number);
    RenewSome();
    // The successor may have taken this index's place, under new numbers.
    return m_folders.Find(ip_folder);
}

void ShareTokenIndex::AddFile(Item* ip_file, Number i_folder, const Tokens& i_ownTokens)
{
    if (m_files.Find(ip_file) != kNone)
        return;
    const Number l_number = m_files.Add(ip_file);
    // Runs parallel to the file numbers, so that FolderOf can index it directly.
    while (m_fileFolders.size() <= l_number)
        m_fileFolders.push_back(kNone);
    // Stored before RenewSome, which may renumber everything and would leave i_folder stale.
    m_fileFolders[l_number] = i_folder;
    for (const std::string& l_token : i_ownTokens)
        Add(l_token, SingleFile, l_number);
    RenewSome();
}

void ShareTokenIndex::RemoveFile(const Item* ip_file, const Tokens& i_tokens)
{
    const Number l_number = m_files.Find(ip_file);
    if (l_number == kNone)
        return;
    for (const std::string& l_token : i_tokens)
        Remove(l_token, SingleFile, l_number);
    m_files.Remove(ip_file);
    m_fileFolders[l_number] = kNone;
    // The successor may hold the file already, under another number, and would bring it back when
    // it takes over. If the file has not been moved there yet, this call does nothing.
    if (mp_successor != nullptr)
        mp_successor->RemoveFile(ip_file, i_tokens);
    // With nothing live, numbers left in long lists need no renewal and are dropped at once. A
    // successor skips this, as it can be empty while it is still being filled.
    if (m_renews && m_files.Live() == 0 && m_folders.Live() == 0) {
        Clear();
        return;
    }
    RenewSome();
}

void ShareTokenIndex::RemoveFolder(const Item* ip_folder, const Tokens& i_tokens)
{
    const Number l_number = m_folders.Find(ip_folder);
    if (l_number == kNone)
        return;
    for (const std::string& l_token : i_tokens)
        Remove(l_token, SingleFolder, l_number);
    m_folders.Remove(ip_folder);
    // As with files, a copy already moved to the successor has to go too.
    if (mp_successor != nullptr)
        mp_successor->RemoveFolder(ip_folder, i_tokens);
    if (m_renews && m_files.Live() == 0 && m_folders.Live() == 0) {
        Clear();
        return;
    }
    RenewSome();
}

template <typename Visit>
bool ShareTokenIndex::VisitEntriesOf(quint32 i_hash, Visit&& i_visit) const
{
    // The table being left still holds what has not moved yet.
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries}) {
        const EntryTable& l_table = *lp_table;
        const size_t l_size = l_table.Size();
        if (l_size == 0)
            continue;
        for (size_t l_slot = HomeOf(i_hash, l_size); !EndsProbe(l_table[l_slot]); l_slot = NextSlot(l_slot, l_size)) {
            const Entry& l_entry = l_table[l_slot];
            // Only the hash is compared here, so i_visit has to check the token itself.
            if (l_entry.m_hashAndKind != Free && (l_entry.m_hashAndKind & ~3u) == i_hash && i_visit(l_entry))
                return true;
        }
    }
    return false;
}

bool ShareTokenIndex::HoldsOwn(std::string_view i_token, EntryKind i_kind, Number i_number) const
{
    bool l_single = false;
    bool l_listed = false;
    const bool l_hasList = VisitEntriesOf(HashOf(i_token), [&](const Entry& i_entry) {
        if ((i_entry.m_hashAndKind & 3u) == Shared) {
            const Posting& l_posting = m_postings[i_entry.m_value];
            if (l_posting.m_token != i_token)
                return false;
            l_listed = (i_kind == SingleFile ? l_posting.m_files : l_posting.m_folders).Contains(i_number);
            return true;
        }
        // The item's own token of that hash: the one asked about, as Find would confirm it.
        if ((i_entry.m_hashAndKind & 3u) == i_kind && i_entry.m_value == i_number)
            l_single = true;
        return false;
    });
    // A list of the token settles the question. Only without one does the single entry count, and
    // that one was matched by hash and number alone.
    return l_hasList ? l_listed : l_single;
}

Number ShareTokenIndex::RenewFolder(Item* ip_folder, Number i_folder)
{
    const Number l_known = mp_successor->FolderNumber(ip_folder);
    if (l_known != kNone)
        return l_known;
    Tokens l_tokens;
    m_folderTokens(ip_folder, l_tokens);
    // The source yields what the path gives now, which can be more than the folder was added
    // under. Keeping only the tokens held here makes the successor an equal copy.
    l_tokens.erase(
        std::remove_if(l_tokens.begin(), l_tokens.end(),
                       [&](const std::string& i_token) { return !HoldsOwn(i_token, SingleFolder, i_folder); }),
        l_tokens.end());
    return mp_successor->AddFolder(ip_folder, l_tokens);
}

void ShareTokenIndex::RenewFile(Item* ip_file, Number i_file)
{
    // A file whose folder has gone keeps its own tokens only, as it does here.
    const Number l_folder = FolderOf(i_file);
    Item* const lp_folder = l_folder == kNone ? nullptr : m_folders.At(l_folder);
    const Number l_newFolder = lp_folder == nullptr ? kNone : RenewFolder(lp_folder, l_folder);
    Tokens l_tokens;
    m_fileTokens(ip_file, l_tokens);
    // Drops tokens the file was not added under, such as those its folder already holds. If the
    // name yields "live" and "set" and only "set" was entered for the file, only "set" is passed
    // on.
    l_tokens.erase(std::remove_if(l_tokens.begin(), l_tokens.end(),
                                  [&](const std::string& i_token) { return !HoldsOwn(i_token, SingleFile, i_file); }),
                   l_tokens.end());
    mp_successor->AddFile(ip_file, l_newFolder, l_tokens);
}

void ShareTokenIndex::RenewSome()
{
    // Runs on every call, renewal or not, so the lists left by the last takeover shrink steadily.
    for (size_t l_freed = 0; l_freed < kRetiredFreedPerChange && !m_retiredPostings.empty(); ++l_freed)
        m_retiredPostings.pop_back();
    if (!m_renews)
        return;
    if (mp_successor == nullptr) {
        const auto l_sparse = [](const Numbers& i_numbers) {
            // With 1000 live, a renewal starts at 3025 issued numbers, not at 3024. The slack
            // keeps a small index from renewing after a handful of removals.
            return i_numbers.Issued() > 2 * i_numbers.Live() + kSparseSlack;
        };
        if (!l_sparse(m_files) && !l_sparse(m_folders))
            return;
        mp_successor = std::make_unique<ShareTokenIndex>(m_fileTokens, m_folderTokens);
        // Otherwise the successor could start a successor of its own and change its numbers while
        // it is being filled.
        mp_successor->m_renews = false;
        m_nextFolderToRenew = 0;
        m_nextFileToRenew = 0;
    }
    // Folders first, those added since included, so that a file's folder is there before it.
    size_t l_looked = 0;
    size_t l_renewed = 0;
    // Both loops share one budget of 16, and gone numbers use it up too. Files get a turn only
    // when the folders have run out before the budget has. As an add issues one number and a call
    // looks at up to 16, the walk catches up with items added meanwhile.
    for (; l_looked < kNumbersRenewedPerChange && m_nextFolderToRenew < m_folders.Issued(); ++l_looked) {
        const Number l_folder = m_nextFolderToRenew++;
        if (Item* const lp_folder = m_folders.At(l_folder)) {
            RenewFolder(lp_folder, l_folder);
            ++l_renewed;
        }
    }
    for (; l_looked < kNumbersRenewedPerChange && m_nextFileToRenew < m_files.Issued(); ++l_looked) {
        const Number l_file = m_nextFileToRenew++;
        if (Item* const lp_file = m_files.At(l_file)) {
            RenewFile(lp_file, l_file);
            ++l_renewed;
        }
    }
    m_mostRenewed = std::max(m_mostRenewed, l_renewed);
    // Nothing is left to move, so from here on the numbers callers hold are out of date.
    if (m_nextFolderToRenew == m_folders.Issued() && m_nextFileToRenew == m_files.Issued())
        TakeOverSuccessor();
}

void ShareTokenIndex::Clear()
{
    // Keeps the token sources, m_renews and the highest counts, so the index can be filled again
    // straight away.
    mp_successor.reset();
    m_files = Numbers();
    m_folders = Numbers();
    m_fileFolders.clear();
    m_entries = EntryTable();
    m_oldEntries = EntryTable();
    m_moved = 0;
    m_entryCount = 0;
    m_postings.clear();
    m_blocks = IndexBlockPool();
    std::vector<Number>().swap(m_freePostings);
    m_retiredPostings.clear();
}

void ShareTokenIndex::TakeOver(std::unique_ptr<ShareTokenIndex> ip_built)
{
    // Its own content and any renewal under way are dropped first. ip_built must not be null, as
    // the takeover reads from it without a check.
    Clear();
    mp_successor = std::move(ip_built);
    TakeOverSuccessor();
}

void ShareTokenIndex::TakeOverSuccessor()
{
    // Taking the pointer out ends the renewal, since a null mp_successor is what marks an index
    // that is not renewing. The emptied successor is destroyed on return.
    const std::unique_ptr<ShareTokenIndex> lp_successor = std::move(mp_successor);
    ShareTokenIndex& l_successor = *lp_successor;
    // Many lists at once would take long to free: their texts go a few per change, their blocks at
    // once with their pool, unmapped on the thread that gives pages back.
    if (m_retiredPostings.empty())
        m_retiredPostings.swap(m_postings);
    else
        for (size_t l_posting = 0; l_posting < m_postings.size(); ++l_posting)
            m_retiredPostings.push_back(std::move(m_postings[l_posting]));
    // Pool and postings have to change hands together, because the lists in m_postings live in the
    // blocks of m_blocks. The old postings were set aside above, before they would be overwritten
    // here.
    m_blocks = std::move(l_successor.m_blocks);
    m_postings = std::move(l_successor.m_postings);
    m_freePostings = std::move(l_successor.m_freePostings);
    m_files = std::move(l_successor.m_files);
    m_folders = std::move(l_successor.m_folders);
    m_fileFolders = std::move(l_successor.m_fileFolders);
    m_entries = std::move(l_successor.m_entries);
    m_oldEntries = std::move(l_successor.m_oldEntries);
    // The successor may itself be in the middle of growing, so its old table and its position in
    // it come along and the move goes on from there.
    m_moved = l_successor.m_moved;
    m_entryCount = l_successor.m_entryCount;
    m_mostMoved = std::max(m_mostMoved, l_successor.m_mostMoved);
}

bool ShareTokenIndex::Find(std::string_view i_token, Postings& o_postings) const
{
    // Emptied first, so a token that is not found leaves no earlier result behind.
    o_postings = Postings();
    const Entry* lp_single = nullptr;
    const bool l_hasList = VisitEntriesOf(HashOf(i_token), [&](const Entry& i_entry) {
        if ((i_entry.m_hashAndKind & 3u) == Shared) {
            const Posting& l_posting = m_postings[i_entry.m_value];
            if (l_posting.m_token != i_token)
                return false;
            o_postings.mp_files = &l_posting.m_files;
            o_postings.mp_folders = &l_posting.m_folders;
            return true;
        }
        // A list of the token wins over a single entry that only shares its hash.
        if (lp_single == nullptr && Confirms(i_entry, i_token))
            lp_single = &i_entry;
        return false;
    });
    if (l_hasList)
        return true;
    if (lp_single == nullptr)
        return false;
    // The number goes into the result itself and the list pointers stay null; the flag tells
    // whether it names a file or a folder.
    o_postings.m_single = lp_single->m_value;
    o_postings.m_singleFile = (lp_single->m_hashAndKind & 3u) == SingleFile;
    o_postings.m_singleFolder = !o_postings.m_singleFile;
    return true;
}

std::vector<Item*> ShareTokenIndex::FilesOf(std::string_view i_token) const
{
    std::vector<Item*> l_files;
    Postings l_postings;
    if (!Find(i_token, l_postings))
        return l_files;
    // Goes through all file numbers instead of the token's lists, because a folder's token reaches
    // its files only through m_fileFolders. This also gives the files in number order.
    for (Number l_file = 0; l_file < m_fileFolders.size(); ++l_file) {
        Item* const lp_file = m_files.At(l_file);
        if (lp_file != nullptr && l_postings.Holds(l_file, m_fileFolders[l_file]))
            l_files.push_back(lp_file);
    }
    return l_files;
}

ShareTokenIndex::Tokens ShareTokenIndex::TokensOf(const Item* ip_file) const
{
    Tokens l_tokens;
    const Number l_file = FileNumber(ip_file);
    if (l_file == kNone)
        return l_tokens;
    const Number l_folder = FolderOf(l_file);
    // Entries lead from token to number only, so finding a file's tokens means reading both tables
    // in full.
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries})
        for (const Entry& l_entry : *lp_table) {
            const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
            if (l_kind == Shared) {
                const Posting& l_posting = m_postings[l_entry.m_value];
                const bool l_holds =
                    l_posting.m_files.Contains(l_file) || (l_folder != kNone && l_posting.m_folders.Contains(l_folder));
                if (l_holds)
                    l_tokens.push_back(l_posting.m_token);
                continue;
            }
            const bool l_own = l_kind == SingleFile && l_entry.m_value == l_file;
            const bool l_folders = l_kind == SingleFolder && l_folder != kNone && l_entry.m_value == l_folder;
            if (!l_own && !l_folders)
                continue;
            // A single entry keeps no text: the tokens of its item that have its hash.
            Tokens l_source;
            (l_own ? m_fileTokens : m_folderTokens)(l_own ? ip_file : m_folders.At(l_folder), l_source);
            for (std::string& l_token : l_source) {
                // The source is filtered by hash, as the item's other tokens have entries of their
                // own.
                if (HashOf(l_token) == (l_entry.m_hashAndKind & ~3u))
                    l_tokens.push_back(std::move(l_token));
            }
        }
    std::sort(l_tokens.begin(), l_tokens.end());
    // A token held by both the file and its folder, or met through two entries of one hash, is
    // listed once.
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}

size_t ShareTokenIndex::LinkCount() const
{
    size_t l_links = 0;
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries})
        for (const Entry& l_entry : *lp_table) {
            // Marks in the table being left have the kind Free and are not counted. A list of
            // three files and two folders adds five, a single entry adds one.
            const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
            if (l_kind == Shared)
                l_links += m_postings[l_entry.m_value].m_files.Size() + m_postings[l_entry.m_value].m_folders.Size();
            else if (l_kind != Free)
                ++l_links;
        }
    return l_links;
}
