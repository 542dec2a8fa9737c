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
    return (i_count + 1) * 5 > i_slots * 4;
}

size_t GrownSize(size_t i_slots)
{
    return std::max(kFirstSlots, i_slots + i_slots / 2);
}

size_t NextSlot(size_t i_slot, size_t i_slots)
{
    return i_slot + 1 == i_slots ? 0 : i_slot + 1;
}
// Numbers are renewed once this many more are issued than live, and more than live.
constexpr size_t kSparseSlack = 1024;
// A longer list keeps a gone number until the numbers are renewed: erasing from the middle of the
// list of a word in half a million paths, once for each file of a root being unshared, would move
// the whole list each time.
constexpr size_t kErasedAtOnce = 256;
// Slots of a table being left that each change moves on: a grown table never waits for them all.
constexpr size_t kSlotsMovedPerChange = 16;

// A list of numbers grows by a quarter rather than doubling: the lists of the common tokens hold
// most of the index, and their unused room would be most of its cost.
void InsertSorted(std::vector<Number>& io_numbers, Number i_number)
{
    if (io_numbers.size() == io_numbers.capacity())
        io_numbers.reserve(io_numbers.size() + io_numbers.size() / 4 + 2);
    if (io_numbers.empty() || io_numbers.back() < i_number) {
        io_numbers.push_back(i_number);
        return;
    }
    const auto l_place = std::lower_bound(io_numbers.begin(), io_numbers.end(), i_number);
    if (l_place == io_numbers.end() || *l_place != i_number)
        io_numbers.insert(l_place, i_number);
}

bool EraseSorted(std::vector<Number>& io_numbers, Number i_number)
{
    const auto l_place = std::lower_bound(io_numbers.begin(), io_numbers.end(), i_number);
    if (l_place == io_numbers.end() || *l_place != i_number)
        return false;
    io_numbers.erase(l_place);
    return true;
}

bool ContainsSorted(const Number* ip_begin, const Number* ip_end, Number i_number)
{
    return std::binary_search(ip_begin, ip_end, i_number);
}

// The old numbers mapped to the new; gone ones dropped. The map is monotonic, so order stays.
void Renumber(std::vector<Number>& io_numbers, const std::vector<Number>& i_map)
{
    size_t l_kept = 0;
    for (const Number l_old : io_numbers) {
        const Number l_new = l_old < i_map.size() ? i_map[l_old] : ShareTokenIndex::kNone;
        if (l_new != ShareTokenIndex::kNone)
            io_numbers[l_kept++] = l_new;
    }
    io_numbers.resize(l_kept);
    io_numbers.shrink_to_fit();
}

// Whether a slot whose home is i_home lies, along the probe, at or before i_free when seen from
// i_slot: backward-shift deletion may then move it into the freed slot.
bool MayMoveInto(size_t i_free, size_t i_slot, size_t i_home)
{
    if (i_free <= i_slot)
        return i_home <= i_free || i_home > i_slot;
    return i_home <= i_free && i_home > i_slot;
}

}

bool ShareTokenIndex::Postings::Holds(Number i_file, Number i_folder) const
{
    if (ContainsSorted(FilesBegin(), FilesEnd(), i_file))
        return true;
    return i_folder != kNone && ContainsSorted(FoldersBegin(), FoldersEnd(), i_folder);
}

// ---- Numbers ----

size_t ShareTokenIndex::Numbers::Home(const Item* ip_item) const
{
    const quint64 l_mixed = (quint64(quintptr(ip_item)) >> 4) * 0x9E3779B97F4A7C15ull;
    return size_t(((l_mixed >> 32) * quint64(m_slots.size())) >> 32);
}

Number ShareTokenIndex::Numbers::Find(const Item* ip_item) const
{
    if (m_slots.empty() || ip_item == nullptr)
        return kNone;
    for (size_t l_slot = Home(ip_item);; l_slot = NextSlot(l_slot, m_slots.size())) {
        const Number l_number = m_slots[l_slot];
        if (l_number == kNone || m_items[l_number] == ip_item)
            return l_number;
    }
}

void ShareTokenIndex::Numbers::Grow()
{
    std::vector<Number> l_old;
    l_old.swap(m_slots);
    m_slots.assign(GrownSize(l_old.size()), kNone);
    for (const Number l_number : l_old) {
        if (l_number == kNone)
            continue;
        size_t l_slot = Home(m_items[l_number]);
        while (m_slots[l_slot] != kNone)
            l_slot = NextSlot(l_slot, m_slots.size());
        m_slots[l_slot] = l_number;
    }
}

Number ShareTokenIndex::Numbers::Add(Item* ip_item)
{
    if (IsFull(m_live, m_slots.size()))
        Grow();
    const Number l_number = Number(m_items.size());
    m_items.push_back(ip_item);
    size_t l_slot = Home(ip_item);
    while (m_slots[l_slot] != kNone)
        l_slot = NextSlot(l_slot, m_slots.size());
    m_slots[l_slot] = l_number;
    ++m_live;
    return l_number;
}

Number ShareTokenIndex::Numbers::Remove(const Item* ip_item)
{
    if (m_slots.empty() || ip_item == nullptr)
        return kNone;
    const size_t l_size = m_slots.size();
    size_t l_free = Home(ip_item);
    while (m_slots[l_free] != kNone && m_items[m_slots[l_free]] != ip_item)
        l_free = NextSlot(l_free, l_size);
    const Number l_number = m_slots[l_free];
    if (l_number == kNone)
        return kNone;
    // The slots after it that its place would have been on the way to move back.
    m_slots[l_free] = kNone;
    for (size_t l_slot = NextSlot(l_free, l_size); m_slots[l_slot] != kNone; l_slot = NextSlot(l_slot, l_size)) {
        if (!MayMoveInto(l_free, l_slot, Home(m_items[m_slots[l_slot]])))
            continue;
        m_slots[l_free] = m_slots[l_slot];
        m_slots[l_slot] = kNone;
        l_free = l_slot;
    }
    m_items[l_number] = nullptr;
    --m_live;
    return l_number;
}

void ShareTokenIndex::Numbers::Renew(std::vector<Number>& o_renumbered)
{
    o_renumbered.assign(m_items.size(), kNone);
    std::vector<Item*> l_items;
    l_items.reserve(m_live);
    for (size_t l_old = 0; l_old < m_items.size(); ++l_old) {
        if (m_items[l_old] == nullptr)
            continue;
        o_renumbered[l_old] = Number(l_items.size());
        l_items.push_back(m_items[l_old]);
    }
    m_items.clear();
    m_items.shrink_to_fit();
    m_items.reserve(l_items.size());
    m_slots.clear();
    m_live = 0;
    for (Item* const lp_item : l_items)
        Add(lp_item);
}

// ---- Tokens ----

ShareTokenIndex::ShareTokenIndex(TokenSource i_fileTokens, TokenSource i_folderTokens)
    : m_fileTokens(std::move(i_fileTokens))
    , m_folderTokens(std::move(i_folderTokens))
{}

quint32 ShareTokenIndex::HashOf(std::string_view i_token)
{
    const size_t l_hash = std::hash<std::string_view>{}(i_token);
    return quint32(quint64(l_hash) ^ (quint64(l_hash) >> 32)) & ~3u;
}

bool ShareTokenIndex::Confirms(const Entry& i_entry, std::string_view i_token) const
{
    const EntryKind l_kind = EntryKind(i_entry.m_hashAndKind & 3u);
    const Item* const lp_item = l_kind == SingleFile ? m_files.At(i_entry.m_value) : m_folders.At(i_entry.m_value);
    if (lp_item == nullptr)
        return false;
    Tokens l_tokens;
    (l_kind == SingleFile ? m_fileTokens : m_folderTokens)(lp_item, l_tokens);
    return std::binary_search(l_tokens.begin(), l_tokens.end(), i_token,
                              [](std::string_view i_left, std::string_view i_right) { return i_left < i_right; });
}

ShareTokenIndex::EntryTable::EntryTable(size_t i_size)
    : mp_slots(static_cast<Entry*>(std::calloc(i_size, sizeof(Entry))))
    , m_size(i_size)
{
    if (mp_slots == nullptr && i_size > 0)
        throw std::bad_alloc();
}

ShareTokenIndex::EntryTable::EntryTable(EntryTable&& io_other) noexcept
    : mp_slots(std::exchange(io_other.mp_slots, nullptr))
    , m_size(std::exchange(io_other.m_size, 0))
{}

ShareTokenIndex::EntryTable& ShareTokenIndex::EntryTable::operator=(EntryTable&& io_other) noexcept
{
    if (this == &io_other)
        return *this;
    std::free(mp_slots);
    mp_slots = std::exchange(io_other.mp_slots, nullptr);
    m_size = std::exchange(io_other.m_size, 0);
    return *this;
}

ShareTokenIndex::EntryTable::~EntryTable()
{
    std::free(mp_slots);
}

void ShareTokenIndex::Insert(Entry i_entry)
{
    const size_t l_size = m_entries.Size();
    size_t l_slot = HomeOf(i_entry.m_hashAndKind, l_size);
    while (m_entries[l_slot].m_hashAndKind != Free)
        l_slot = NextSlot(l_slot, l_size);
    m_entries[l_slot] = i_entry;
    ++m_entryCount;
}

void ShareTokenIndex::Erase(size_t i_slot)
{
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
            if ((l_entry.m_hashAndKind & 3u) == Shared) {
                Posting& l_posting = m_postings[l_entry.m_value];
                if (l_posting.m_token != i_token)
                    continue;
                InsertSorted(i_kind == SingleFile ? l_posting.m_files : l_posting.m_folders, i_number);
                return;
            }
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
    if (!m_freePostings.empty()) {
        l_posting = m_freePostings.back();
        m_freePostings.pop_back();
    } else {
        m_postings.emplace_back();
    }
    Posting& l_new = m_postings[l_posting];
    l_new.m_token.assign(i_token.data(), i_token.size());
    Entry& l_entry = *lp_single;
    InsertSorted((l_entry.m_hashAndKind & 3u) == SingleFile ? l_new.m_files : l_new.m_folders, l_entry.m_value);
    InsertSorted(i_kind == SingleFile ? l_new.m_files : l_new.m_folders, i_number);
    l_entry = {l_hash | Shared, l_posting};
}

void ShareTokenIndex::Remove(std::string_view i_token, EntryKind i_kind, Number i_number)
{
    MoveSome(kSlotsMovedPerChange);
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
                if (l_kind == i_kind && l_entry.m_value == i_number) {
                    l_erase(l_slot);
                    l_changed = true;
                    break;
                }
                if (l_kind != Shared)
                    continue;
                Posting& l_posting = m_postings[l_entry.m_value];
                std::vector<Number>& l_numbers = i_kind == SingleFile ? l_posting.m_files : l_posting.m_folders;
                if (l_posting.m_token != i_token || l_numbers.size() > kErasedAtOnce ||
                    !EraseSorted(l_numbers, i_number))
                    continue;
                if (l_posting.m_files.empty() && l_posting.m_folders.empty()) {
                    l_posting = Posting();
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
    const Number l_known = m_folders.Find(ip_folder);
    if (l_known != kNone)
        return l_known;
    const Number l_number = m_folders.Add(ip_folder);
    for (const std::string& l_token : i_tokens)
        Add(l_token, SingleFolder, l_number);
    return l_number;
}

void ShareTokenIndex::AddFile(Item* ip_file, Number i_folder, const Tokens& i_ownTokens)
{
    if (m_files.Find(ip_file) != kNone)
        return;
    const Number l_number = m_files.Add(ip_file);
    if (m_fileFolders.size() == m_fileFolders.capacity())
        m_fileFolders.reserve(m_fileFolders.size() + m_fileFolders.size() / 4 + 16);
    m_fileFolders.resize(size_t(l_number) + 1, kNone);
    m_fileFolders[l_number] = i_folder;
    for (const std::string& l_token : i_ownTokens)
        Add(l_token, SingleFile, l_number);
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
    RenewIfSparse();
}

void ShareTokenIndex::RemoveFolder(const Item* ip_folder, const Tokens& i_tokens)
{
    const Number l_number = m_folders.Find(ip_folder);
    if (l_number == kNone)
        return;
    for (const std::string& l_token : i_tokens)
        Remove(l_token, SingleFolder, l_number);
    m_folders.Remove(ip_folder);
    RenewIfSparse();
}

void ShareTokenIndex::RenewIfSparse()
{
    const auto l_sparse = [](const Numbers& i_numbers) {
        return i_numbers.Issued() > 2 * i_numbers.Live() + kSparseSlack;
    };
    if (!l_sparse(m_files) && !l_sparse(m_folders))
        return;
    std::vector<Number> l_fileMap;
    std::vector<Number> l_folderMap;
    m_files.Renew(l_fileMap);
    m_folders.Renew(l_folderMap);

    std::vector<Number> l_fileFolders(m_files.Issued(), kNone);
    for (size_t l_old = 0; l_old < l_fileMap.size(); ++l_old) {
        if (l_fileMap[l_old] == kNone)
            continue;
        const Number l_folder = m_fileFolders[l_old];
        l_fileFolders[l_fileMap[l_old]] = l_folder < l_folderMap.size() ? l_folderMap[l_folder] : kNone;
    }
    m_fileFolders.swap(l_fileFolders);

    // Every token is placed again, those of a table being left included.
    const EntryTable l_entries(std::move(m_entries));
    const EntryTable l_oldEntries(std::move(m_oldEntries));
    m_entries = EntryTable(l_entries.Size());
    m_entryCount = 0;
    const auto l_place = [&](Entry l_entry) {
        const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
        if (l_kind == Free)
            return;
        if (l_kind == Shared) {
            Posting& l_posting = m_postings[l_entry.m_value];
            Renumber(l_posting.m_files, l_fileMap);
            Renumber(l_posting.m_folders, l_folderMap);
            if (l_posting.m_files.empty() && l_posting.m_folders.empty()) {
                l_posting = Posting();
                m_freePostings.push_back(l_entry.m_value);
                return;
            }
        } else {
            const std::vector<Number>& l_map = l_kind == SingleFile ? l_fileMap : l_folderMap;
            l_entry.m_value = l_entry.m_value < l_map.size() ? l_map[l_entry.m_value] : kNone;
            if (l_entry.m_value == kNone)
                return;
        }
        Insert(l_entry);
    };
    for (const Entry& l_entry : l_entries)
        l_place(l_entry);
    for (const Entry& l_entry : l_oldEntries)
        l_place(l_entry);
}

bool ShareTokenIndex::Find(std::string_view i_token, Postings& o_postings) const
{
    o_postings = Postings();
    const quint32 l_hash = HashOf(i_token);
    const Entry* lp_single = nullptr;
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries}) {
        const EntryTable& l_table = *lp_table;
        const size_t l_size = l_table.Size();
        if (l_size == 0)
            continue;
        for (size_t l_slot = HomeOf(l_hash, l_size); !EndsProbe(l_table[l_slot]); l_slot = NextSlot(l_slot, l_size)) {
            const Entry& l_entry = l_table[l_slot];
            if (l_entry.m_hashAndKind == Free || (l_entry.m_hashAndKind & ~3u) != l_hash)
                continue;
            if ((l_entry.m_hashAndKind & 3u) == Shared) {
                const Posting& l_posting = m_postings[l_entry.m_value];
                if (l_posting.m_token != i_token)
                    continue;
                o_postings.mp_files = l_posting.m_files.data();
                o_postings.m_fileCount = l_posting.m_files.size();
                o_postings.mp_folders = l_posting.m_folders.data();
                o_postings.m_folderCount = l_posting.m_folders.size();
                return true;
            }
            // A list of the token wins over a single entry that only shares its hash.
            if (lp_single == nullptr && Confirms(l_entry, i_token))
                lp_single = &l_entry;
        }
    }
    if (lp_single == nullptr)
        return false;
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
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries})
        for (const Entry& l_entry : *lp_table) {
            const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
            if (l_kind == Shared) {
                const Posting& l_posting = m_postings[l_entry.m_value];
                const bool l_holds = std::binary_search(l_posting.m_files.begin(), l_posting.m_files.end(), l_file) ||
                                     (l_folder != kNone && std::binary_search(l_posting.m_folders.begin(),
                                                                              l_posting.m_folders.end(), l_folder));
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
                if (HashOf(l_token) == (l_entry.m_hashAndKind & ~3u))
                    l_tokens.push_back(std::move(l_token));
            }
        }
    std::sort(l_tokens.begin(), l_tokens.end());
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}

size_t ShareTokenIndex::LinkCount() const
{
    size_t l_links = 0;
    for (const EntryTable* const lp_table : {&m_entries, &m_oldEntries})
        for (const Entry& l_entry : *lp_table) {
            const EntryKind l_kind = EntryKind(l_entry.m_hashAndKind & 3u);
            if (l_kind == Shared)
                l_links += m_postings[l_entry.m_value].m_files.size() + m_postings[l_entry.m_value].m_folders.size();
            else if (l_kind != Free)
                ++l_links;
        }
    return l_links;
}
