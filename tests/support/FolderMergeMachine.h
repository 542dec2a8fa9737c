#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "shares/FolderWalkResult.h"
#include "shares/ShareTokens.h"
#include "shares/SharedFolderMerge.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/SliceBudget.h"
#include "store/Store.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace TestSupport {

// The folder merge under random changes, checked against a plain model. Trees of a few roots live in
// memory as a disk would hold them; walks of them are handed to a merge of the share records in
// parts, as the walkers hand theirs over, while between slices of the merge the trees change, roots
// are rescanned, unshared and shared again or go missing, and records go from under it. Once a walk
// is merged whole, and once everything has settled, every shared root it is the newest walk of
// holds the records of what it listed, less what was removed after the merge met it, and no folder
// it did not list; the search-token index holds exactly the records, each under the tokens of its
// path. Last, after one more rescan left alone, records and index equal a fresh merge of the final
// trees into an empty store.
// Needs the share schema and sharedFoldersManager, whose index and removal handlers it uses; empties
// the store. Header-only: the test support library does not link the managers.
class FolderMergeMachine
{
public:
    // Where the choices come from: a seeded generator, or a fuzzer's bytes (zeros once spent).
    class Choices
    {
    public:
        explicit Choices(quint32 i_seed)
            : m_random(i_seed)
        {}
        Choices(const uint8_t* ip_bytes, size_t i_size)
            : mp_bytes(ip_bytes)
            , m_size(i_size)
        {}
        // From 0 to i_count - 1.
        unsigned Pick(unsigned i_count)
        {
            if (i_count <= 1)
                return 0;
            if (mp_bytes == nullptr)
                return unsigned(m_random() % i_count);
            if (m_used >= m_size)
                return 0;
            return unsigned(mp_bytes[m_used++]) % i_count;
        }
        bool IsSpent() const { return mp_bytes != nullptr && m_used >= m_size; }

    private:
        std::mt19937 m_random;
        const uint8_t* mp_bytes = nullptr;
        size_t m_size = 0;
        size_t m_used = 0;
    };

    explicit FolderMergeMachine(Choices& io_choices)
        : m_choices(io_choices)
    {}

    // Runs a case of at most i_changes changes; empty when everything held, else what did not.
    QString Run(int i_changes)
    {
        d.RemoveAllItems();
        NewMerge();
        MakeTrees();
        ShareAtStart();
        for (int l_change = 0; l_change < i_changes && !m_choices.IsSpent() && m_failure.isEmpty(); ++l_change)
            Change();
        if (m_failure.isEmpty())
            SettleAndCheckNewest();
        if (m_failure.isEmpty())
            CheckAgainstFreshMerge();
        mp_merge.reset();
        return m_failure.isEmpty()
                   ? QString()
                   : QStringLiteral("%1 (after %2 steps, %3 slices)").arg(m_failure).arg(m_step).arg(m_slices);
    }

private:
    using Kind = SharedFolderMerge::WalkKind;

    struct File
    {
        QString m_name;
        qint64 m_size = 0;
    };
    // A folder's files in listing order, by folder path; the root's own folder included.
    using Tree = std::map<QString, std::vector<File>>;

    struct Part
    {
        FolderWalkResult m_result;
        quint64 m_generation = 0;
        bool m_first = false;
    };

    // A walk as asked: what it lists of each root, and its steps of merging.
    struct Walk
    {
        std::map<QString, FolderWalkResult::Root> m_roots;
        // When its merge last met each file, by folder and name.
        std::map<QString, std::map<QString, int>> m_met;
    };

    static constexpr int kRoots = 3;
    static constexpr int kMaxSteps = 200000;

    Choices& m_choices;
    std::unique_ptr<SharedFolderMerge> mp_merge;
    QString m_failure;
    std::map<QString, Tree> m_trees;
    std::set<QString> m_unavailable;
    // The roots shared, as the user sees them.
    std::set<QString> m_shared;
    quint64 m_generation = 0;
    QHash<QString, quint64> m_rootScans;
    // The newest walk asked for each root, and every walk asked, by generation.
    std::map<QString, quint64> m_newest;
    std::map<quint64, Walk> m_walks;
    // Each walker's parts not handed over yet, in order.
    std::map<Kind, std::deque<Part>> m_parts;
    // The walks handed over, in the order the merge takes them; the first is being merged.
    std::deque<quint64> m_mergeOrder;
    // When records were removed from under the merge, by folder, and by folder and name.
    std::map<QString, std::vector<int>> m_folderRemovals;
    std::map<QString, std::map<QString, std::vector<int>>> m_fileRemovals;
    // The folder of the file the merge met last.
    QString m_folderMet;
    int m_step = 0;
    int m_slices = 0;
    int m_names = 0;

    void Fail(const QString& i_what)
    {
        if (m_failure.isEmpty())
            m_failure = i_what;
    }

    static QString RootPath(int i_root) { return QStringLiteral("/q/r%1").arg(i_root); }

    static QString RootOf(const QString& i_folder) { return i_folder.section(QLatin1Char('/'), 0, 2); }

    void NewMerge()
    {
        SharedFolderMerge::Hooks l_hooks;
        l_hooks.m_budget = [this] {
            ++m_slices;
            const unsigned l_units = m_choices.Pick(8) == 0 ? 40 : 1 + m_choices.Pick(4);
            return SliceBudget(0, int(l_units) + 1);
        };
        l_hooks.m_isRootScannedAfter = [this](const QString& i_root, quint64 i_generation) {
            return m_rootScans.value(i_root, 0) > i_generation;
        };
        l_hooks.m_fileMet = [this](Item* ip_file, Item* ip_folder, const ShareTokenIndex::Tokens& i_folderTokens,
                                   const QString& i_name) { OnFileMet(ip_file, ip_folder, i_folderTokens, i_name); };
        l_hooks.m_merged = [this](const SharedFolderMerge::Outcome& i_outcome) {
            if (m_mergeOrder.empty() || m_mergeOrder.front() != i_outcome.m_generation)
                Fail(QStringLiteral("walk %1 merged out of turn").arg(i_outcome.m_generation));
            if (!m_mergeOrder.empty())
                m_mergeOrder.pop_front();
            OnWalkMerged(i_outcome.m_generation);
            mp_merge->StartNext();
        };
        mp_merge = std::make_unique<SharedFolderMerge>(&ShareTokens::Of, std::move(l_hooks));
    }

    void OnFileMet(Item* ip_file, Item* ip_folder, const ShareTokenIndex::Tokens& i_folderTokens, const QString& i_name)
    {
        const QString l_folder = ItemPtr(ip_folder).AsString();
        if (ip_file->FirstConnected(d["shared_file_folder"]) != ip_folder ||
            ItemPtr(ip_file)["shared_file_name"].AsString() != i_name ||
            i_folderTokens != ShareTokens::Of(l_folder.toLower()))
            Fail(QStringLiteral("file met as %1/%2 is not that record").arg(l_folder, i_name));
        if (m_mergeOrder.empty()) {
            Fail(QStringLiteral("file met outside a walk"));
            return;
        }
        m_walks[m_mergeOrder.front()].m_met[l_folder][i_name] = m_step;
        m_folderMet = l_folder;
        // As the shares manager does: a record is indexed once, when first met.
        sharedFoldersManager->TokenizeSharedFile(ItemPtr(ip_file));
    }

    QString NewName()
    {
        static const char* const s_words[] = {"blue", "Train", "song", "live", "x1", "\u00e9t\u00e9", "a", "Song"};
        static const char* const s_endings[] = {".ogg", ".mp3", ".txt", "", ".MP3"};
        QString l_name = QString::fromUtf8(s_words[m_choices.Pick(8)]);
        if (m_choices.Pick(2) == 0)
            l_name += QLatin1Char(' ') + QString::fromUtf8(s_words[m_choices.Pick(8)]);
        return l_name + QStringLiteral(" %1").arg(m_names++) + QString::fromUtf8(s_endings[m_choices.Pick(5)]);
    }

    qint64 NewSize() { return 1 + m_choices.Pick(3); }

    // A folder of the tree picked, or empty.
    QString PickFolder(const Tree& i_tree)
    {
        if (i_tree.empty())
            return QString();
        auto l_folder = i_tree.begin();
        std::advance(l_folder, m_choices.Pick(unsigned(i_tree.size())));
        return l_folder->first;
    }

    Tree& PickTree() { return m_trees[RootPath(int(m_choices.Pick(kRoots)))]; }

    void AddFile(Tree& io_tree)
    {
        const QString l_folder = PickFolder(io_tree);
        std::vector<File>& l_files = io_tree[l_folder];
        l_files.insert(l_files.begin() + m_choices.Pick(unsigned(l_files.size() + 1)), {NewName(), NewSize()});
    }

    void AddFolder(Tree& io_tree)
    {
        const QString l_parent = PickFolder(io_tree);
        io_tree[l_parent + QStringLiteral("/d%1").arg(m_names++)];
    }

    void MakeTrees()
    {
        for (int l_root = 0; l_root < kRoots; ++l_root) {
            Tree& l_tree = m_trees[RootPath(l_root)];
            l_tree[RootPath(l_root)];
            const unsigned l_folders = m_choices.Pick(4);
            for (unsigned l_folder = 0; l_folder < l_folders; ++l_folder)
                AddFolder(l_tree);
            const unsigned l_files = m_choices.Pick(m_choices.Pick(4) == 0 ? 40 : 12);
            for (unsigned l_file = 0; l_file < l_files; ++l_file)
                AddFile(l_tree);
        }
    }

    // A record of a file in a folder under a root, as a load of an older data file gives it.
    static void Record(const QString& i_root, const QString& i_folder, const QString& i_name, qint64 i_size)
    {
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value(i_folder));
        l_folder += d["shared_folder"]->GetItem(Value(i_root));
        const ItemPtr l_file = d["shared_file"]->NewItem();
        l_file += l_folder;
        l_file += d["shared_file_name"]->GetItem(Value(i_name));
        l_file += d["shared_file_size"]->GetItem(Value(static_cast<long long>(i_size)));
    }

    // Some roots shared, with records of their trees as they were (the trees then change a little,
    // and a second record of a name or a record without a folder is left here and there), all in
    // the index as the loaded index would have them; then the start-up walk of every shared root.
    void ShareAtStart()
    {
        for (const auto& l_tree : m_trees) {
            if (m_choices.Pick(3) == 0)
                continue;
            m_shared.insert(l_tree.first);
            d["shared_folder"]->GetItem(Value(l_tree.first));
            for (const auto& l_folder : l_tree.second) {
                for (const File& l_file : l_folder.second) {
                    if (m_choices.Pick(6) != 0)
                        Record(l_tree.first, l_folder.first, l_file.m_name, l_file.m_size);
                    if (m_choices.Pick(10) == 0)
                        Record(l_tree.first, l_folder.first, l_file.m_name, l_file.m_size + 1);
                }
            }
        }
        if (m_choices.Pick(3) == 0)
            d["shared_file"]->NewItem() += d["shared_file_name"]->GetItem(Value("lost.ogg"));
        for (const ItemPtr l_file : d["shared_file"]->GetItems())
            sharedFoldersManager->TokenizeSharedFile(l_file);
        const unsigned l_changes = m_choices.Pick(4);
        for (unsigned l_change = 0; l_change < l_changes; ++l_change)
            ChangeTree();
        AskWalk(Kind::Startup, QStringList(m_shared.begin(), m_shared.end()));
    }

    // A walk of the roots as the trees hold them now, split into parts at random folders.
    void AskWalk(Kind i_kind, const QStringList& i_roots)
    {
        const quint64 l_generation = ++m_generation;
        if (i_kind != Kind::Startup) {
            for (const QString& l_root : i_roots)
                m_rootScans.insert(l_root, l_generation);
        }
        Walk& l_walk = m_walks[l_generation];
        std::deque<Part>& l_parts = m_parts[i_kind];
        Part l_part{{}, l_generation, true};
        for (const QString& l_path : i_roots) {
            m_newest[l_path] = l_generation;
            FolderWalkResult::Root l_root{l_path, m_unavailable.count(l_path) == 0, {}};
            FolderWalkResult::Root& l_listed = l_walk.m_roots[l_path];
            l_listed = l_root;
            if (l_root.m_available) {
                for (const auto& l_folder : m_trees[l_path]) {
                    FolderWalkResult::Folder l_entry{l_folder.first, {}};
                    for (const File& l_file : l_folder.second)
                        l_entry.m_files.append({l_file.m_name, l_file.m_size});
                    l_root.m_folders.append(l_entry);
                    l_listed.m_folders.append(l_entry);
                    if (m_choices.Pick(4) == 0) {
                        l_part.m_result.m_roots.append(l_root);
                        l_part.m_result.m_complete = false;
                        l_parts.push_back(l_part);
                        l_part = Part{{}, l_generation, false};
                        l_root.m_folders.clear();
                    }
                }
            }
            l_part.m_result.m_roots.append(l_root);
        }
        l_part.m_result.m_complete = true;
        l_parts.push_back(l_part);
    }

    // Hands the next part of a walker over, as its signal would.
    void HandOver(Kind i_kind)
    {
        Part l_part = std::move(m_parts[i_kind].front());
        m_parts[i_kind].pop_front();
        if (l_part.m_first)
            m_mergeOrder.push_back(l_part.m_generation);
        mp_merge->Queue(std::move(l_part.m_result), l_part.m_generation, i_kind);
    }

    // One turn of the event loop: each event posted before it, once.
    void Turn()
    {
        ++m_step;
        QCoreApplication::sendPostedEvents();
    }

    void ChangeTree()
    {
        Tree& l_tree = PickTree();
        const QString l_folder = PickFolder(l_tree);
        std::vector<File>& l_files = l_tree[l_folder];
        switch (m_choices.Pick(5)) {
        case 0: AddFile(l_tree); break;
        case 1:
            if (!l_files.empty())
                l_files.erase(l_files.begin() + m_choices.Pick(unsigned(l_files.size())));
            break;
        case 2:
            if (!l_files.empty())
                l_files[m_choices.Pick(unsigned(l_files.size()))].m_size = NewSize();
            break;
        case 3: AddFolder(l_tree); break;
        case 4:
            // A folder and everything below it; never the root's own.
            if (l_folder != RootOf(l_folder)) {
                for (auto l_entry = l_tree.begin(); l_entry != l_tree.end();)
                    l_entry = l_entry->first == l_folder || l_entry->first.startsWith(l_folder + QLatin1Char('/'))
                                  ? l_tree.erase(l_entry)
                                  : std::next(l_entry);
            }
            break;
        }
    }

    // The sorted values of a type's items, to pick from in an order that does not hang on addresses.
    static QStringList SortedFolders()
    {
        QStringList l_folders;
        for (const ItemPtr l_folder : d["shared_file_folder"]->GetItems())
            l_folders << l_folder.AsString();
        l_folders.sort();
        return l_folders;
    }

    // A folder picked: often the one whose file the merge met last, which it may be inside.
    QString PickFolderRecord()
    {
        if (!m_folderMet.isEmpty() && d["shared_file_folder"]->HasItem(Value(m_folderMet)).IsNotNull() &&
            m_choices.Pick(4) != 0)
            return m_folderMet;
        const QStringList l_folders = SortedFolders();
        return l_folders.isEmpty() ? QString() : l_folders.at(int(m_choices.Pick(unsigned(l_folders.size()))));
    }

    void RemoveFolderRecord()
    {
        const QString l_path = PickFolderRecord();
        if (l_path.isEmpty())
            return;
        const ItemPtr l_folder = d["shared_file_folder"]->HasItem(Value(l_path));
        if (m_choices.Pick(3) != 0)
            l_folder.GetItem()->ConnectedItems(d["shared_file"]).Remove();
        l_folder.Remove();
        m_folderRemovals[l_path].push_back(m_step);
    }

    void RemoveFileRecord()
    {
        const QString l_path = PickFolderRecord();
        if (l_path.isEmpty())
            return;
        QStringList l_names;
        for (const ItemPtr l_file : d["shared_file_folder"]->HasItem(Value(l_path)).GetItems("shared_file"))
            l_names << l_file["shared_file_name"].AsString();
        if (l_names.isEmpty())
            return;
        l_names.sort();
        const QString l_name = l_names.at(int(m_choices.Pick(unsigned(l_names.size()))));
        sharedFoldersManager->GetSharedFileItem(l_path + QLatin1Char('/') + l_name).Remove();
        m_fileRemovals[l_path][l_name].push_back(m_step);
    }

    void Unshare()
    {
        if (m_shared.empty())
            return;
        const QString l_root = PickSharedRoot();
        const ItemPtr l_record = d["shared_folder"]->HasItem(Value(l_root));
        // The user's way, in slices, or the root's record going at once.
        if (m_choices.Pick(2) == 0)
            sharedFoldersManager->UnshareFolder(l_record);
        else
            l_record.Remove();
        m_shared.erase(l_root);
    }

    void Share()
    {
        const QString l_root = RootPath(int(m_choices.Pick(kRoots)));
        if (m_shared.count(l_root) != 0)
            return;
        m_shared.insert(l_root);
        d["shared_folder"]->NewItem(Value(l_root));
        AskWalk(Kind::AddedRoot, QStringList(l_root));
    }

    // One root listed again on its own, as a root is when it is shared: walks older than this one no
    // longer speak for it, and only for it.
    void RescanOne()
    {
        if (!m_shared.empty())
            AskWalk(Kind::AddedRoot, QStringList(PickSharedRoot()));
    }

    // A shared root picked, there being one: often the one the merge met a file in last, which it
    // may be inside.
    QString PickSharedRoot()
    {
        if (!m_folderMet.isEmpty() && m_shared.count(RootOf(m_folderMet)) != 0 && m_choices.Pick(4) != 0)
            return RootOf(m_folderMet);
        auto l_root = m_shared.begin();
        std::advance(l_root, m_choices.Pick(unsigned(m_shared.size())));
        return *l_root;
    }

    void Change()
    {
        ++m_step;
        const unsigned l_change = m_choices.Pick(26);
        if (l_change < 8) {
            Turn();
        } else if (l_change < 13) {
            std::vector<Kind> l_walkers;
            for (const auto& l_parts : m_parts) {
                if (!l_parts.second.empty())
                    l_walkers.push_back(l_parts.first);
            }
            if (!l_walkers.empty())
                HandOver(l_walkers[m_choices.Pick(unsigned(l_walkers.size()))]);
        } else if (l_change < 16) {
            ChangeTree();
        } else if (l_change < 17) {
            AskWalk(Kind::Rescan, QStringList(m_shared.begin(), m_shared.end()));
        } else if (l_change < 18) {
            RescanOne();
        } else if (l_change < 19) {
            Unshare();
        } else if (l_change < 20) {
            Share();
        } else if (l_change < 22) {
            RemoveFolderRecord();
        } else if (l_change < 24) {
            RemoveFileRecord();
        } else {
            const QString l_root = RootPath(int(m_choices.Pick(kRoots)));
            if (m_unavailable.count(l_root) != 0)
                m_unavailable.erase(l_root);
            else
                m_unavailable.insert(l_root);
        }
    }

    bool IsSettled()
    {
        for (const auto& l_parts : m_parts) {
            if (!l_parts.second.empty())
                return false;
        }
        return !mp_merge->IsRunning() && !mp_merge->HasWaiting() && !sharedFoldersManager->IsUnsharing();
    }

    // Every part handed over, in turns of their own, and every slice run.
    void Settle()
    {
        while (!IsSettled() && m_failure.isEmpty()) {
            if (m_step > kMaxSteps) {
                Fail(QStringLiteral("the merge does not end"));
                return;
            }
            for (auto& l_parts : m_parts) {
                if (!l_parts.second.empty()) {
                    HandOver(l_parts.first);
                    break;
                }
            }
            Turn();
        }
        Turn();
        if (!m_mergeOrder.empty())
            Fail(QStringLiteral("walk %1 never merged").arg(m_mergeOrder.front()));
    }

    static bool RemovedAfter(const std::vector<int>& i_removals, int i_step)
    {
        return std::any_of(i_removals.begin(), i_removals.end(),
                           [i_step](int i_removal) { return i_removal > i_step; });
    }

    // "folder/name:size" of every file record under the root, sorted.
    static QStringList RecordsUnder(const QString& i_root)
    {
        QStringList l_records;
        for (const ItemPtr l_file :
             d["shared_folder"]->HasItem(Value(i_root)).GetItems("shared_file_folder").GetItems("shared_file"))
            l_records << l_file["shared_file_folder"].AsString() + QLatin1Char('/') +
                             l_file["shared_file_name"].AsString() + QLatin1Char(':') +
                             l_file["shared_file_size"].AsString();
        l_records.sort();
        return l_records;
    }

    // The index holds every record and nothing else; with i_tokens, each under the tokens of its
    // folder's path and its name.
    void CheckIndex(bool i_tokens)
    {
        const ShareTokenIndex& l_index = sharedFoldersManager->TokenIndex();
        const ItemSet l_files = d["shared_file"]->GetItems();
        if (l_index.FileCount() != l_files.Size())
            Fail(QStringLiteral("the index holds %1 files, the records are %2")
                     .arg(l_index.FileCount())
                     .arg(l_files.Size()));
        for (const ItemPtr l_file : l_files) {
            const ItemPtr l_folder = l_file["shared_file_folder"];
            const QString l_name = l_file["shared_file_name"].AsString();
            if (!l_index.HasFile(l_file.GetItem())) {
                Fail(QStringLiteral("%1/%2 is not in the index").arg(l_folder.AsString(), l_name));
                continue;
            }
            if (!i_tokens || l_folder.IsNull())
                continue;
            std::set<std::string> l_expected;
            for (const std::string& l_token : ShareTokens::Of(l_folder.AsString().toLower()))
                l_expected.insert(l_token);
            for (const std::string& l_token : ShareTokens::Of(l_name.toLower()))
                l_expected.insert(l_token);
            const ShareTokenIndex::Tokens l_held = l_index.TokensOf(l_file.GetItem());
            if (std::set<std::string>(l_held.begin(), l_held.end()) != l_expected)
                Fail(QStringLiteral("%1/%2 is indexed under other tokens").arg(l_folder.AsString(), l_name));
        }
    }

    // The shared root holds what its newest walk listed, less what went from under the merge after it
    // met it; a root missing in that walk keeps what it had and is not looked at. Holds from the end
    // of that walk's merge: an older walk merged later leaves the root alone.
    void CheckRoot(const QString& i_root)
    {
        const quint64 l_generation = m_newest[i_root];
        const Walk& l_walk = m_walks[l_generation];
        const FolderWalkResult::Root& l_listed = l_walk.m_roots.at(i_root);
        if (!l_listed.m_available)
            return;
        QStringList l_expected;
        for (const FolderWalkResult::Folder& l_folder : l_listed.m_folders) {
            if (l_folder.m_files.isEmpty())
                continue;
            const auto l_met = l_walk.m_met.find(l_folder.m_path);
            const QString& l_last = l_folder.m_files.last().m_name;
            if (l_met == l_walk.m_met.end() || l_met->second.count(l_last) == 0) {
                Fail(QStringLiteral("walk %1 never met %2/%3").arg(l_generation).arg(l_folder.m_path, l_last));
                return;
            }
            // A folder whose record went after its last file was met is not made again.
            if (RemovedAfter(m_folderRemovals[l_folder.m_path], l_met->second.at(l_last)))
                continue;
            for (const FolderWalkResult::File& l_file : l_folder.m_files) {
                const auto l_fileMet = l_met->second.find(l_file.m_name);
                if (l_fileMet == l_met->second.end()) {
                    Fail(QStringLiteral("walk %1 never met %2/%3")
                             .arg(l_generation)
                             .arg(l_folder.m_path, l_file.m_name));
                    return;
                }
                if (!RemovedAfter(m_fileRemovals[l_folder.m_path][l_file.m_name], l_fileMet->second))
                    l_expected << QStringLiteral("%1/%2:%3").arg(l_folder.m_path, l_file.m_name).arg(l_file.m_size);
            }
        }
        l_expected.sort();
        const QStringList l_records = RecordsUnder(i_root);
        if (l_records != l_expected)
            Fail(QStringLiteral("%1 holds\n  %2\nwhere its walk %3 listed\n  %4")
                     .arg(i_root, l_records.join(QStringLiteral("\n  ")))
                     .arg(l_generation)
                     .arg(l_expected.join(QStringLiteral("\n  "))));
        QSet<QString> l_listedFolders;
        for (const FolderWalkResult::Folder& l_folder : l_listed.m_folders)
            l_listedFolders.insert(l_folder.m_path);
        for (const ItemPtr l_folder : d["shared_folder"]->HasItem(Value(i_root)).GetItems("shared_file_folder")) {
            if (!l_listedFolders.contains(l_folder.AsString()))
                Fail(QStringLiteral("%1 keeps folder %2, which its walk %3 did not list")
                         .arg(i_root, l_folder.AsString())
                         .arg(l_generation));
        }
    }

    // A walk is merged whole: the roots it is the newest walk of hold what it listed.
    void OnWalkMerged(quint64 i_generation)
    {
        for (const QString& l_root : m_shared) {
            if (m_newest[l_root] == i_generation)
                CheckRoot(l_root);
        }
        CheckIndex(false);
    }

    // Settled: every shared root as its newest walk left it, and no folder left without a root.
    void SettleAndCheckNewest()
    {
        Settle();
        for (const ItemPtr l_folder : d["shared_file_folder"]->GetItems()) {
            if (!l_folder.IsConnected("shared_folder"))
                Fail(QStringLiteral("folder %1 hangs under no root").arg(l_folder.AsString()));
        }
        for (const QString& l_root : m_shared)
            CheckRoot(l_root);
        CheckIndex(true);
    }

    // Records, folders with their roots, and the index, as text, sorted.
    static QStringList Picture()
    {
        const ShareTokenIndex& l_index = sharedFoldersManager->TokenIndex();
        QStringList l_lines;
        const auto l_pathOf = [](ItemPtr i_file) {
            return i_file["shared_file_folder"].AsString() + QLatin1Char('/') + i_file["shared_file_name"].AsString();
        };
        std::set<std::string> l_tokens;
        for (const ItemPtr l_file : d["shared_file"]->GetItems()) {
            QStringList l_fileTokens;
            for (const std::string& l_token : l_index.TokensOf(l_file.GetItem())) {
                l_fileTokens << QString::fromStdString(l_token);
                l_tokens.insert(l_token);
            }
            l_fileTokens.sort();
            l_lines << l_pathOf(l_file) + QLatin1Char(':') + l_file["shared_file_size"].AsString() + " [" +
                           l_fileTokens.join(QLatin1Char(' ')) + QLatin1Char(']');
        }
        for (const ItemPtr l_folder : d["shared_file_folder"]->GetItems()) {
            QStringList l_roots;
            for (const ItemPtr l_root : l_folder.GetItems("shared_folder"))
                l_roots << l_root.AsString();
            l_roots.sort();
            l_lines << l_folder.AsString() + " under " + l_roots.join(QLatin1Char(' '));
        }
        for (const std::string& l_token : l_tokens) {
            QStringList l_paths;
            for (Item* const lp_file : l_index.FilesOf(l_token))
                l_paths << l_pathOf(ItemPtr(lp_file));
            l_paths.sort();
            l_lines << QString::fromStdString(l_token) + " -> " + l_paths.join(QStringLiteral(" | "));
        }
        l_lines << QStringLiteral("files indexed: %1").arg(l_index.FileCount());
        l_lines.sort();
        return l_lines;
    }

    // One more rescan, every root there, nothing changing meanwhile; then the same trees merged afresh
    // into an empty store. Both leave the same records and index.
    void CheckAgainstFreshMerge()
    {
        m_unavailable.clear();
        AskWalk(Kind::Rescan, QStringList(m_shared.begin(), m_shared.end()));
        Settle();
        if (!m_failure.isEmpty())
            return;
        CheckIndex(true);
        const QStringList l_after = Picture();

        d.RemoveAllItems();
        if (sharedFoldersManager->TokenIndex().FileCount() != 0)
            Fail(QStringLiteral("the index keeps files of an empty store"));
        m_folderRemovals.clear();
        m_fileRemovals.clear();
        for (const QString& l_root : m_shared)
            d["shared_folder"]->NewItem(Value(l_root));
        AskWalk(Kind::Rescan, QStringList(m_shared.begin(), m_shared.end()));
        Settle();
        if (!m_failure.isEmpty())
            return;
        const QStringList l_fresh = Picture();
        if (l_after != l_fresh) {
            QStringList l_onlyAfter;
            QStringList l_onlyFresh;
            for (const QString& l_line : l_after) {
                if (!l_fresh.contains(l_line))
                    l_onlyAfter << l_line;
            }
            for (const QString& l_line : l_fresh) {
                if (!l_after.contains(l_line))
                    l_onlyFresh << l_line;
            }
            Fail(QStringLiteral("after the changes and a rescan:\n  %1\nafresh:\n  %2")
                     .arg(l_onlyAfter.join(QStringLiteral("\n  ")), l_onlyFresh.join(QStringLiteral("\n  "))));
        }
    }
};

}
