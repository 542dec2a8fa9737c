#pragma once

#include "shares/BlockArray.h"
#include "shares/IndexBlockPool.h"
#include "shares/PostingList.h"
#include "store/memory/MappedAllocator.h"

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Item;

// The search-token index of the user's shared files, held beside the store rather than in it: a
// million files would otherwise cost two store items and two connection entries per link. Files and
// folders are numbered; a token holds the sorted numbers of the files whose name yields it and of
// the folders whose path yields it, one way only, so a file carries its folder's tokens through its
// folder number. A token held by one file or folder alone keeps no text: its entry names the file
// or folder, whose tokens are made again from its name to tell two tokens of one hash apart.
// Nothing of it is saved; it holds item addresses, so every item it holds is taken out when the
// item is removed.
class ShareTokenIndex final
{
public:
    using Number = quint32;
    // Sorted, each token once.
    using Tokens = std::vector<std::string>;
    // The tokens a held file's name, or a held folder's path, yields now.
    using TokenSource = std::function<void(const Item*, Tokens&)>;

    static constexpr Number kNone = 0xFFFFFFFFu;

    // The files and folders one token holds; valid until the index next changes.
    class Postings final
    {
    public:
        size_t FileCount() const { return m_singleFile ? 1 : (mp_files == nullptr ? 0 : mp_files->Size()); }
        size_t FolderCount() const { return m_singleFolder ? 1 : (mp_folders == nullptr ? 0 : mp_folders->Size()); }
        // Calls i_visit with each file's number, or each folder's, in order.
        template <typename Visit>
        void ForEachFile(Visit&& i_visit) const
        {
            ForEach(m_singleFile, mp_files, i_visit);
        }
        template <typename Visit>
        void ForEachFolder(Visit&& i_visit) const
        {
            ForEach(m_singleFolder, mp_folders, i_visit);
        }
        // Whether the file of that number, in the folder of that number, has the token.
        bool Holds(Number i_file, Number i_folder) const;

    private:
        friend class ShareTokenIndex;
        template <typename Visit>
        void ForEach(bool i_single, const PostingList* ip_list, Visit& i_visit) const
        {
            if (i_single)
                i_visit(m_single);
            else if (ip_list != nullptr)
                ip_list->ForEach(i_visit);
        }

        const PostingList* mp_files = nullptr;
        const PostingList* mp_folders = nullptr;
        // A token held by one file or folder alone has no list to point into.
        Number m_single = kNone;
        bool m_singleFile = false;
        bool m_singleFolder = false;
    };

    ShareTokenIndex(TokenSource i_fileTokens, TokenSource i_folderTokens);
    ShareTokenIndex(const ShareTokenIndex&) = delete;
    ShareTokenIndex& operator=(const ShareTokenIndex&) = delete;

    // kNone when the item is not held.
    Number FileNumber(const Item* ip_file) const { return m_files.Find(ip_file); }
    Number FolderNumber(const Item* ip_folder) const { return m_folders.Find(ip_folder); }
    bool HasFile(const Item* ip_file) const { return FileNumber(ip_file) != kNone; }
    // Null for a number whose item has gone.
    Item* FileAt(Number i_file) const { return m_files.At(i_file); }
    Item* FolderAt(Number i_folder) const { return m_folders.At(i_folder); }
    // kNone for a file held without a folder.
    Number FolderOf(Number i_file) const { return i_file < m_fileFolders.size() ? m_fileFolders[i_file] : kNone; }
    size_t FileCount() const { return m_files.Live(); }
    size_t FolderCount() const { return m_folders.Live(); }
    // Distinct tokens held, those of one file or folder alone included.
    size_t TokenCount() const { return m_entryCount; }

    // The folder's number, the folder added under its tokens first when it is not held.
    Number AddFolder(Item* ip_folder, const Tokens& i_tokens);
    // Adds a file not held yet, in a held folder or in none (kNone), under the tokens of its name
    // that its folder does not hold already. A folder's number holds until the index next changes.
    void AddFile(Item* ip_file, Number i_folder, const Tokens& i_ownTokens);
    // Takes out a held file or folder. Tokens it was added under and not given here, and tokens of
    // long lists, keep a number whose item is gone, which no look-up returns, until the numbers are
    // renewed. Once far more numbers are gone than live, every change also moves a few files and
    // folders to an index under new numbers, which takes this one's place once it holds them all.
    void RemoveFile(const Item* ip_file, const Tokens& i_tokens);
    void RemoveFolder(const Item* ip_folder, const Tokens& i_tokens);
    // Takes the files, folders and tokens of an index built elsewhere, in place of its own; its own
    // sources of tokens stay.
    void TakeOver(std::unique_ptr<ShareTokenIndex> ip_built);

    // False when no file or folder holds the token.
    bool Find(std::string_view i_token, Postings& o_postings) const;
    // The files that have the token, their own or their folder's, in number order; for tests.
    std::vector<Item*> FilesOf(std::string_view i_token) const;
    // Every token the index holds for the file, its folder's included; for tests.
    Tokens TokensOf(const Item* ip_file) const;
    // How many file and folder numbers the tokens hold in all, gone ones included; for tests.
    size_t LinkCount() const;
    // The most tokens, or file or folder numbers, one change has moved from a table to its grown
    // successor; for tests.
    size_t MostMovedAtOnce() const { return std::max({m_mostMoved, m_files.MostMoved(), m_folders.MostMoved()}); }
    // Whether tokens, or file or folder numbers, are still being moved to a grown table; for tests.
    bool IsMoving() const { return !m_oldEntries.Empty() || m_files.IsMoving() || m_folders.IsMoving(); }
    // Whether files and folders are being moved to new numbers; for tests.
    bool IsRenewing() const { return mp_successor != nullptr; }
    // The most files and folders one change has moved to new numbers; for tests.
    size_t MostRenewedAtOnce() const { return m_mostRenewed; }
    // File and folder numbers issued, gone ones included; for tests.
    size_t NumbersIssued() const { return m_files.Issued() + m_folders.Issued(); }

private:
    // Slots all bytes zero, whose pages are touched only as the table fills, and given back on the
    // thread that returns pages: every table is mapped fresh from the system, where a heap's block
    // would be zeroed whole in the change that grows the table, and its pages given back in the one
    // that frees it.
    template <typename Slot>
    class ZeroedTable final
    {
    public:
        ZeroedTable() = default;
        explicit ZeroedTable(size_t i_size)
            : mp_slots(static_cast<Slot*>(MappedAllocator<Slot>::Allocate(i_size * sizeof(Slot), true)))
            , m_size(i_size)
        {}
        ZeroedTable(ZeroedTable&& io_other) noexcept
            : mp_slots(std::exchange(io_other.mp_slots, nullptr))
            , m_size(std::exchange(io_other.m_size, 0))
        {}
        ZeroedTable& operator=(ZeroedTable&& io_other) noexcept
        {
            if (this == &io_other)
                return *this;
            Release();
            mp_slots = std::exchange(io_other.mp_slots, nullptr);
            m_size = std::exchange(io_other.m_size, 0);
            return *this;
        }
        ~ZeroedTable() { Release(); }
        Slot& operator[](size_t i_slot) { return mp_slots[i_slot]; }
        const Slot& operator[](size_t i_slot) const { return mp_slots[i_slot]; }
        size_t Size() const { return m_size; }
        bool Empty() const { return m_size == 0; }
        const Slot* begin() const { return mp_slots; }
        const Slot* end() const { return mp_slots + m_size; }

    private:
        void Release() { MappedAllocator<Slot>::Release(mp_slots, m_size * sizeof(Slot), true); }

        Slot* mp_slots = nullptr;
        size_t m_size = 0;
    };

    // Item addresses to numbers and back; numbers are never reused until they are renewed, so that
    // every list of numbers stays sorted by appending.
    class Numbers final
    {
    public:
        Number Find(const Item* ip_item) const;
        Number Add(Item* ip_item);
        // The number the item had; kNone when it was not held.
        Number Remove(const Item* ip_item);
        Item* At(Number i_number) const { return i_number < m_items.size() ? m_items[i_number] : nullptr; }
        size_t Live() const { return m_live; }
        size_t Issued() const { return m_items.size(); }

        // The most numbers one change has moved to a grown table.
        size_t MostMoved() const { return m_mostMoved; }
        bool IsMoving() const { return !m_oldSlots.Empty(); }

    private:
        // A slot holds its number plus one, zero when free. A slot of the table being left whose
        // number has been moved or removed holds kLeftSlot: probes go on past it.
        static constexpr Number kFreeSlot = 0;
        static constexpr Number kLeftSlot = kNone;

        static size_t Home(const Item* ip_item, size_t i_size);
        // Starts moving every number to a table half as large again.
        void Grow();
        // Moves the numbers of the next i_slots slots of the table being left.
        void MoveSome(size_t i_slots);
        void Place(Number i_number);

        BlockArray<Item*> m_items;
        // Open addressing by address, linear probing. While it grows, m_oldSlots keeps the numbers
        // not moved yet.
        ZeroedTable<Number> m_slots;
        ZeroedTable<Number> m_oldSlots;
        size_t m_moved = 0;
        size_t m_mostMoved = 0;
        size_t m_live = 0;
    };

    enum EntryKind : quint32
    {
        Free = 0,
        SingleFile = 1,
        SingleFolder = 2,
        Shared = 3
    };
    // A token: its hash, with the entry's kind in the two low bits, and a file or folder number or
    // the index of its posting.
    struct Entry
    {
        quint32 m_hashAndKind = 0;
        Number m_value = 0;
    };
    // The value of a free slot of a table being left whose token has been moved or removed: probes
    // go on past it.
    static constexpr Number kLeft = 1;
    static bool EndsProbe(const Entry& i_entry) { return i_entry.m_hashAndKind == Free && i_entry.m_value != kLeft; }
    using EntryTable = ZeroedTable<Entry>;
    struct Posting
    {
        std::string m_token;
        PostingList m_files;
        PostingList m_folders;
    };

    static quint32 HashOf(std::string_view i_token);
    // The hash's thirty bits spread over the table's size.
    static size_t HomeOf(quint32 i_hash, size_t i_size) { return size_t((quint64(i_hash >> 2) * i_size) >> 30); }
    // Whether the single entry's file or folder yields the token.
    bool Confirms(const Entry& i_entry, std::string_view i_token) const;
    // Calls i_visit with each entry of the hash, in both tables, until it returns true; whether it did.
    template <typename Visit>
    bool VisitEntriesOf(quint32 i_hash, Visit&& i_visit) const;
    void Add(std::string_view i_token, EntryKind i_kind, Number i_number);
    void Remove(std::string_view i_token, EntryKind i_kind, Number i_number);
    void Insert(Entry i_entry);
    void Erase(size_t i_slot);
    // Starts moving every token to a table half as large again.
    void GrowEntries();
    // Moves the tokens of the next i_slots slots of the table being left.
    void MoveSome(size_t i_slots);
    void FinishMove();
    // Whether the probe from the token's home finds the file or folder of that number under the
    // token itself, not through its folder, as Find would.
    bool HoldsOwn(std::string_view i_token, EntryKind i_kind, Number i_number) const;
    // Once more numbers are gone than live, starts moving the live files and folders, in their order,
    // to a successor under new numbers; moves the next few; and lets the successor take this index's
    // place once it holds them all.
    void RenewSome();
    // The successor's number of the folder, moved there first when it is not yet.
    Number RenewFolder(Item* ip_folder, Number i_folder);
    void RenewFile(Item* ip_file, Number i_file);
    void TakeOverSuccessor();
    // Once nothing is held, the lists of gone numbers, and a renewal, have nothing left to wait for:
    // everything goes at once.
    void Clear();

    TokenSource m_fileTokens;
    TokenSource m_folderTokens;
    Numbers m_files;
    Numbers m_folders;
    BlockArray<Number> m_fileFolders;
    // New tokens go into m_entries; while it grows, m_oldEntries keeps those not moved yet, and
    // moved or removed ones leave a mark there so that its probes still reach the ones after them.
    EntryTable m_entries;
    EntryTable m_oldEntries;
    size_t m_moved = 0;
    size_t m_mostMoved = 0;
    size_t m_entryCount = 0;
    // The blocks of the lists of m_postings, and of nothing else.
    IndexBlockPool m_blocks;
    BlockArray<Posting> m_postings;
    std::vector<Number> m_freePostings;
    // While the numbers are renewed: the index under new numbers, and the next numbers to move there.
    // This index answers every look-up until the successor takes its place.
    std::unique_ptr<ShareTokenIndex> mp_successor;
    Number m_nextFolderToRenew = 0;
    Number m_nextFileToRenew = 0;
    // A successor never renews its own numbers while it is filled.
    bool m_renews = true;
    size_t m_mostRenewed = 0;
    // The tokens a successor's place-taking left behind, their texts freed a few per change. Their
    // lists' blocks went with their pool: nothing reads them again.
    BlockArray<Posting> m_retiredPostings;
};
