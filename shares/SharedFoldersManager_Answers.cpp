// What the shared folders manager sends other users: answers to their searches, the share list and
// one folder's contents, each limited to what the asking user may see and written by
// ShareAnswerMessages; and the share counts and own speed exchanged with the server.
#include "shares/SharedFoldersManager.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SearchNameFilter.h"
#include "shares/SearchParser.h"
#include "shares/ShareAnswerMessages.h"
#include "shares/SharedFolderInfo.h"
#include "shares/UserShareRemoval.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/base/SliceBudget.h"
#include "store/base/SlicedLoop.h"
#include "store/Settings.h"
#include "store/graph/Item.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

const QString kSharedArea = QStringLiteral("Shared");
const QString kSearchArea = QStringLiteral("Search");

// Cached share lists, one per set of visible roots.
constexpr size_t kCachedShareLists = 8;

// Local paths go out with backslashes.
std::string WirePath(std::string i_path)
{
    std::replace(i_path.begin(), i_path.end(), '/', '\\');
    return i_path;
}

// The types a shared file's record is read from, looked up once per message rather than by name
// for every file.
struct RecordTypes
{
    const Type* mp_folder = d["shared_file_folder"];
    const Type* mp_name = d["shared_file_name"];
    const Type* mp_size = d["shared_file_size"];
    const Type* mp_bitrate = d["bitrate"];
    const Type* mp_bitrateMode = d["bitrate_mode"];
};

// What a search answer reads of one shared file, gathered in one pass over its connections rather
// than by a look-up each.
struct FileLinks
{
    Item* mp_folder = nullptr;
    Item* mp_name = nullptr;
    Item* mp_size = nullptr;
    Item* mp_bitrate = nullptr;
    Item* mp_bitrateMode = nullptr;

    FileLinks(const Item& i_file, const RecordTypes& i_types)
    {
        const TypeItemsMap& l_connections = i_file.Connections();
        for (auto l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
            const Type* const lp_type = l_entry.GetType();
            // A set is read only when its type is wanted: each read is a trip to memory.
            const auto l_first = [&l_entry] { return static_cast<ItemPtr>(*l_entry.Set()).GetItem(); };
            if (lp_type == i_types.mp_folder)
                mp_folder = l_first();
            else if (lp_type == i_types.mp_name)
                mp_name = l_first();
            else if (lp_type == i_types.mp_size)
                mp_size = l_first();
            else if (lp_type == i_types.mp_bitrate)
                mp_bitrate = l_first();
            else if (lp_type == i_types.mp_bitrateMode)
                mp_bitrateMode = l_first();
        }
    }
};

// One file of a folder's answer: its name and size.
void ReadFolderFile(const Item& i_file, const RecordTypes& i_types, SharedFolderInfo& io_contents)
{
    const FileLinks l_links(i_file, i_types);
    io_contents.m_files.emplace(ItemPtr(l_links.mp_name).AsStdString(),
                                l_links.mp_size != nullptr ? l_links.mp_size->GetValue().AsInt64() : 0);
}

// The record of a shared file under the given name, with the MP3 attributes when the name is an
// MP3 file's.
FileInfo SharedFileRecord(const FileLinks& i_file, std::string i_name)
{
    FileInfo l_record(std::move(i_name), i_file.mp_size != nullptr ? i_file.mp_size->GetValue().AsInt64() : 0);
    if (GetFileExtension(l_record.m_fileName) != "mp3")
        return l_record;
    l_record.m_attributes.m_extension = "mp3";
    if (i_file.mp_bitrate != nullptr)
        l_record.m_attributes.m_attributes.emplace_back(AttributeMap::kBitrate, i_file.mp_bitrate->GetValue().AsUInt());
    if (i_file.mp_bitrateMode != nullptr)
        l_record.m_attributes.m_attributes.emplace_back(AttributeMap::kVariableBitrate,
                                                        i_file.mp_bitrateMode->GetValue().Bytes() == "vbr" ? 1u : 0u);
    return l_record;
}

// One file that answers a search: its path as sent, its place among the candidates, and what its
// record is read from.
struct SearchMatch
{
    std::string m_path;
    size_t m_order;
    FileLinks m_file;

    // By path bytes, then the earlier candidate: of two files with one path, the first is sent.
    bool operator<(const SearchMatch& i_other) const
    {
        const int l_paths = m_path.compare(i_other.m_path);
        return l_paths != 0 ? l_paths < 0 : m_order < i_other.m_order;
    }
};

// Leaves the first i_count distinct paths in byte order, each once. Only as many as an answer can
// hold are put in order: a word in every path matches every shared file.
void KeepFirstPaths(std::vector<SearchMatch>& io_matches, size_t i_count)
{
    const auto l_samePath = [](const SearchMatch& i_left, const SearchMatch& i_right) {
        return i_left.m_path == i_right.m_path;
    };
    size_t l_sorted = std::min(i_count, io_matches.size());
    for (;;) {
        if (l_sorted == io_matches.size())
            std::sort(io_matches.begin(), io_matches.end());
        else
            std::partial_sort(io_matches.begin(), io_matches.begin() + l_sorted, io_matches.end());
        // Repeated paths take places in the sorted front: sort more until it holds enough distinct ones.
        size_t l_distinct = l_sorted == 0 ? 0 : 1;
        for (size_t l_index = 1; l_index < l_sorted; ++l_index)
            l_distinct += io_matches[l_index].m_path == io_matches[l_index - 1].m_path ? 0 : 1;
        if (l_distinct >= i_count || l_sorted == io_matches.size())
            break;
        l_sorted = std::min(2 * l_sorted, io_matches.size());
    }
    io_matches.erase(std::unique(io_matches.begin(), io_matches.begin() + l_sorted, l_samePath), io_matches.end());
    if (io_matches.size() > i_count)
        io_matches.erase(io_matches.begin() + i_count, io_matches.end());
}

// The words of a search phrase as the index cuts a path into words; the phrase is lower-case already.
QStringList PhraseWords(const QString& i_phrase)
{
    QStringList l_words;
    QString l_word;
    for (const QChar l_character : i_phrase) {
        if (!SharedFoldersManager::IsSearchTokenSeparator(l_character)) {
            l_word += l_character;
            continue;
        }
        if (!l_word.isEmpty())
            l_words << l_word;
        l_word.clear();
    }
    if (!l_word.isEmpty())
        l_words << l_word;
    return l_words;
}

}

void SharedFoldersManager::ConnectNeighbours()
{
    for (Type* lp_type : {mp_rootType, mp_folderType, mp_fileType}) {
        lp_type->ItemAddedEvent().AddHandler(
            new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnShareItemChanged));
        lp_type->ItemRemovedEvent().AddHandler(
            new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnShareItemChanged));
    }
    const std::pair<Type*, const char*> l_pairs[] = {
        {mp_fileType, "shared_file_folder"}, {mp_fileType, "shared_file_name"},
        {mp_fileType, "shared_file_size"},   {mp_fileType, "bitrate"},
        {mp_fileType, "bitrate_mode"},       {mp_folderType, "shared_folder"},
    };
    for (const auto& l_pair : l_pairs) {
        d.AddConnectionEventHandler(l_pair.first, d[l_pair.second],
                                    new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                        this, &SharedFoldersManager::OnShareConnectionChanged));
        d.AddDisconnectionEventHandler(l_pair.first, d[l_pair.second],
                                       new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                           this, &SharedFoldersManager::OnShareConnectionChanged));
    }

    WatchVisibility();

    if (gp_server != nullptr) {
        connect(gp_server, &Server::Connected, this, &SharedFoldersManager::OnConnectedToServer);
        connect(gp_server, &Server::ReceivedUserStats, this, &SharedFoldersManager::OnReceivedUserStats);
        connect(gp_server, &Server::DirectFileSearch, this, &SharedFoldersManager::OnDirectFileSearch);
    }
    if (peerMessenger != nullptr) {
        connect(peerMessenger, &PeerMessenger::SharedFilesInFolderRequested, this,
                &SharedFoldersManager::OnFilesInFoldersRequested);
        peerMessenger->SetShareService(this);
        peerMessenger->SetAnswerReadingHold(&m_waitingAnswers);
        peerMessenger->SetAnswersInMakingHold(&m_answerCompressor);
    }
    // A folder's askers are owed their answer from the moment it is read for them, not only once it
    // reaches the worker: a reading that outlasts the idle time must not cost them their connection.
    m_answerCompressor.SetOwedBeforeTheWorker([this](quint32 i_address, const QString& i_user) {
        for (const auto& l_folder : m_folderAnswersInMaking) {
            for (const FolderAsker& l_waiting : l_folder.second) {
                if (l_waiting.m_asker.m_name == i_user &&
                    (l_waiting.m_asker.m_address == i_address || l_waiting.m_asker.m_address == 0))
                    return true;
            }
        }
        return false;
    });
}

void SharedFoldersManager::OnShareItemChanged(ItemPtr)
{
    m_shareListCache.clear();
    m_folderAnswers.Clear();
    ++m_shareListGeneration;
}

void SharedFoldersManager::OnShareConnectionChanged(ConnectionInfo&)
{
    m_shareListCache.clear();
    m_folderAnswers.Clear();
    ++m_shareListGeneration;
}

void SharedFoldersManager::WatchVisibility()
{
    const std::pair<const char*, const char*> l_pairs[] = {
        {"shared_folder", "shared_public"}, {"shared_folder", "shared_userlist"}, {"shared_folder", "user_list_group"},
        {"user", "in_user_list"},           {"in_user_list", "user_list_group"},  {"user", "unshared"},
    };
    for (const auto& l_pair : l_pairs) {
        Type* const lp_first = d.HasType(l_pair.first);
        Type* const lp_second = d.HasType(l_pair.second);
        // Without the user list's types (a store made for shares alone) nobody can join or leave it.
        if (lp_first == nullptr || lp_second == nullptr || !lp_first->IsRelated(lp_second))
            continue;
        d.AddConnectionEventHandler(lp_first, lp_second,
                                    new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                        this, &SharedFoldersManager::OnVisibilityConnectionChanged));
        d.AddDisconnectionEventHandler(lp_first, lp_second,
                                       new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                           this, &SharedFoldersManager::OnVisibilityConnectionChanged));
    }
}

void SharedFoldersManager::OnVisibilityConnectionChanged(ConnectionInfo&)
{
    if (m_visibilityChangePending)
        return;
    m_visibilityChangePending = true;
    // Told after the change is whole, never from inside the store's event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_visibilityChangePending = false;
            emit VisibilityChanged();
        },
        Qt::QueuedConnection);
}

void SharedFoldersManager::SetUploadState(std::function<bool()> i_isFreeToUpload,
                                          std::function<int()> i_queuedUploadCount)
{
    m_isFreeToUpload = std::move(i_isFreeToUpload);
    m_queuedUploadCount = std::move(i_queuedUploadCount);
}

// ---- Searches ----

void SharedFoldersManager::OnDirectFileSearch(QString i_user, quint32 i_req, QString i_search)
{
    AnswerSearch(i_user, i_req, i_search);
}

void SharedFoldersManager::OnDNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText)
{
    AnswerSearch(i_user, i_req, i_searchText);
}

void SharedFoldersManager::AnswerSearch(const QString& i_user, quint32 i_req, const QString& i_search)
{
    if (i_user == Settings::Read(SettingKey::Username))
        return;
    const bool l_answered = ProcessSearch(i_user, i_req, i_search);
    emit SearchProcessed(i_search, l_answered);
}

bool SharedFoldersManager::ProcessSearch(QString i_user, unsigned int i_token, QString i_search)
{
    if (Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly))
        return false;
    SearchParser l_parser;
    if (!l_parser.SetSearchText(i_search) || l_parser.GetIncludedTokenSet().empty())
        return false;

    // A phrase holds blanks, so it is never a token of the index: it is looked up by its words, and
    // the paths are then held to the whole phrase. So is a token of several words that is no whole
    // chunk of a name ("marsh-archive" of "small-marsh-archive.flac"): the index keys words and
    // whole chunks only.
    std::vector<ShareTokenIndex::Postings> l_tokens;
    QStringList l_phrases;
    bool l_longToken = false;
    const auto l_isIndexed = [this](const QString& i_token) {
        const QByteArray l_bytes = i_token.toUtf8();
        ShareTokenIndex::Postings l_postings;
        return m_tokenIndex.Find(std::string_view(l_bytes.constData(), size_t(l_bytes.size())), l_postings);
    };
    for (const QString& l_token : l_parser.GetIncludedTokenSet()) {
        const bool l_isPhrase = l_token.contains(QLatin1Char(' ')) || l_token.contains(QLatin1Char('\t')) ||
                                (PhraseWords(l_token).size() > 1 && !l_isIndexed(l_token));
        const QStringList l_words = l_isPhrase ? PhraseWords(l_token) : QStringList(l_token);
        if (l_isPhrase)
            l_phrases << QString(l_token).replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (const QString& l_word : l_words) {
            const QByteArray l_bytes = l_word.toUtf8();
            ShareTokenIndex::Postings l_postings;
            // A word that occurs in no shared path: nothing can match.
            if (!m_tokenIndex.Find(std::string_view(l_bytes.constData(), size_t(l_bytes.size())), l_postings))
                return false;
            l_tokens.push_back(l_postings);
            l_longToken = l_longToken || l_word.size() >= 3;
        }
    }
    if (!l_longToken || l_tokens.empty())
        return false;

    const ItemSet l_roots = GetUserSharedFolders(i_user);
    if (l_roots.Empty())
        return false;

    // The files that have every token: those of the rarest token, each tested against the others,
    // so that a word in every path (a root's folder name) costs no copy of all its files. A token
    // of a folder counts that folder's files; counting stops once a token is known not to be the
    // rarest, so that a word of a thousand folders beside a rare one costs a folder or two.
    const auto l_reach = [this](const ShareTokenIndex::Postings& i_postings, size_t i_enough) {
        size_t l_files = i_postings.FileCount();
        i_postings.ForEachFolder([&](ShareTokenIndex::Number i_folder) {
            if (l_files >= i_enough)
                return;
            if (const Item* const lp_item = m_tokenIndex.FolderAt(i_folder))
                l_files += lp_item->ConnectedCount(mp_fileType);
        });
        return l_files;
    };
    // The first of the rarest, then the others in their order.
    std::vector<ShareTokenIndex::Postings> l_ordered;
    size_t l_rarestAt = 0;
    size_t l_rarestReach = std::numeric_limits<size_t>::max();
    for (size_t l_token = 0; l_token < l_tokens.size(); ++l_token) {
        const size_t l_files = l_reach(l_tokens[l_token], l_rarestReach);
        if (l_files < l_rarestReach) {
            l_rarestReach = l_files;
            l_rarestAt = l_token;
        }
    }
    l_ordered.push_back(l_tokens[l_rarestAt]);
    for (size_t l_token = 0; l_token < l_tokens.size(); ++l_token)
        if (l_token != l_rarestAt)
            l_ordered.push_back(l_tokens[l_token]);
    std::vector<Item*> l_candidates;
    const ShareTokenIndex::Postings& l_rarest = l_ordered.front();
    l_rarest.ForEachFile([&](ShareTokenIndex::Number i_file) {
        if (Item* const lp_item = m_tokenIndex.FileAt(i_file))
            l_candidates.push_back(lp_item);
    });
    l_rarest.ForEachFolder([&](ShareTokenIndex::Number i_folder) {
        const Item* const lp_item = m_tokenIndex.FolderAt(i_folder);
        if (lp_item == nullptr)
            return;
        for (const ItemPtr l_file : lp_item->ConnectedItems(mp_fileType))
            l_candidates.push_back(l_file.GetItem());
    });
    const auto l_hasAll = [this, &l_ordered](const Item* ip_file) {
        const ShareTokenIndex::Number l_file = m_tokenIndex.FileNumber(ip_file);
        // A record not indexed yet has no token, its folder's included.
        if (l_file == ShareTokenIndex::kNone)
            return false;
        const ShareTokenIndex::Number l_folder = m_tokenIndex.FolderOf(l_file);
        return std::all_of(l_ordered.begin(), l_ordered.end(),
                           [l_file, l_folder](const auto& i_token) { return i_token.Holds(l_file, l_folder); });
    };

    SearchNameFilter l_nameFilter(l_parser);
    // What a folder gives each of its files: whether the user may see it, and the start of their
    // paths as sent.
    struct FolderPath
    {
        bool m_visible = false;
        std::string m_wirePath;
    };
    std::unordered_map<const Item*, FolderPath> l_folders;
    const RecordTypes l_types;
    std::vector<SearchMatch> l_matches;
    for (const Item* const lp_candidate : l_candidates) {
        if (!l_hasAll(lp_candidate))
            continue;
        const FileLinks l_file(*lp_candidate, l_types);
        const ItemPtr l_name(l_file.mp_name);
        if (!l_nameFilter.IsEmpty() && !l_nameFilter.Passes(l_name))
            continue;
        const Item* const lp_folder = l_file.mp_folder;
        if (lp_folder == nullptr)
            continue;
        auto l_folder = l_folders.find(lp_folder);
        if (l_folder == l_folders.end()) {
            FolderPath l_entry;
            l_entry.m_visible = std::any_of(l_roots.begin(), l_roots.end(), [lp_folder](const ItemPtr i_root) {
                return lp_folder->IsConnectedTo(i_root.GetItem());
            });
            if (l_entry.m_visible)
                l_entry.m_wirePath = WirePath(std::string(lp_folder->GetValue().Bytes()) + "/");
            l_folder = l_folders.emplace(lp_folder, std::move(l_entry)).first;
        }
        if (!l_folder->second.m_visible)
            continue;
        std::string l_path = l_folder->second.m_wirePath + WirePath(std::string(l_name.GetValue().Bytes()));
        if (!l_phrases.isEmpty()) {
            const QString l_lowerPath = QString::fromStdString(l_path).toLower();
            const auto l_holds = [&l_lowerPath](const QString& i_phrase) { return l_lowerPath.contains(i_phrase); };
            if (!std::all_of(l_phrases.begin(), l_phrases.end(), l_holds))
                continue;
        }
        l_matches.push_back({std::move(l_path), l_matches.size(), l_file});
    }
    if (l_matches.empty())
        return false;
    KeepFirstPaths(l_matches, kMaxSearchReplyFiles);

    ShareAnswerMessages::SearchAnswer l_answer;
    l_answer.m_ownName = Settings::ReadBytes(SettingKey::Username);
    l_answer.m_token = quint32(i_token);
    l_answer.m_freeSlot = m_isFreeToUpload ? m_isFreeToUpload() : false;
    l_answer.m_speed = Settings::ReadInt(SettingKey::UploadSpeed);
    l_answer.m_queued = m_queuedUploadCount ? m_queuedUploadCount() : 0;

    // Room for the whole body at once: each record holds its path, its size and at most an MP3
    // file's attributes.
    l_answer.m_records.reserve(l_matches.size());
    l_answer.m_room = 64 + qint64(l_answer.m_ownName.size());
    for (SearchMatch& l_match : l_matches) {
        l_answer.m_room += 48 + qint64(l_match.m_path.size());
        l_answer.m_records.push_back(SharedFileRecord(l_match.m_file, std::move(l_match.m_path)));
    }

    // A large answer is compressed on the worker and sent when it is ready; the peer is looked up
    // again then.
    if (l_answer.m_room > m_answerWorkerBytes && peerMessenger != nullptr) {
        // Its records, then its body and message.
        const qint64 l_holds = 3 * l_answer.m_room;
        const AnswerCompressor::Asker l_asker = AskerOf(i_user);
        if (!m_answerCompressor.HasRoomFor(l_asker, l_holds) || MakesSearchAnswerFor(l_asker)) {
            // Searched again once he has room, as the shares are then: what it matched is not held
            // meanwhile. A stranger's searches wait while one of his is made, each text once (the same
            // search asked again is answered under the newest number); the line bounds how many wait.
            WaitForRoom(l_asker, kWaitingSearch + i_search,
                        [this, i_user, i_token, i_search] { ProcessSearch(i_user, i_token, i_search); });
            return true;
        }
        auto lp_answer = std::make_shared<const ShareAnswerMessages::SearchAnswer>(std::move(l_answer));
        const auto l_owner = std::make_pair(l_asker.m_address, l_asker.m_name);
        if (!l_asker.m_first)
            ++m_searchAnswersInMaking[l_owner];
        m_answerCompressor.Run(
            l_asker, l_holds, [lp_answer] { return ShareAnswerMessages::SearchAnswerMessage(*lp_answer); },
            [this, i_user, i_search, l_owner, l_first = l_asker.m_first](MemStream& io_message) {
                const auto l_making = m_searchAnswersInMaking.find(l_owner);
                if (!l_first && l_making != m_searchAnswersInMaking.end() && --l_making->second == 0)
                    m_searchAnswersInMaking.erase(l_making);
                if (io_message.GetWriteIndex() > 0)
                    SendSearchAnswer(i_user, i_search, io_message);
            });
        return true;
    }
    MemStream l_message = ShareAnswerMessages::SearchAnswerMessage(l_answer);
    if (l_message.GetWriteIndex() == 0)
        return false;
    return SendSearchAnswer(i_user, i_search, l_message);
}

bool SharedFoldersManager::SendSearchAnswer(const QString& i_user, const QString& i_search, MemStream& io_message)
{
    Log(kSearchArea, 1, QStringLiteral("Sending search results to user %1 for search string %2").arg(i_user, i_search));
    if (peerMessenger == nullptr)
        return false;
    peerMessenger->SendSearchResults(i_user, io_message);
    return true;
}

void SharedFoldersManager::SetAnswerWorkerBytes(qint64 i_bytes)
{
    m_answerWorkerBytes = i_bytes;
}

PeerShareService::QueryCheck SharedFoldersManager::SearchResultCheck(const QString& i_searchText)
{
    auto lp_parser = std::make_shared<SearchParser>();
    lp_parser->SetSearchText(i_searchText);
    return [lp_parser](const QString& i_path) { return lp_parser->IsMatch(i_path); };
}

// ---- Share lists ----

void SharedFoldersManager::GetSharedFilesAsUserShare(QString i_user, FileInfoMap& io_folders,
                                                     AttributeTranslationTable&)
{
    const ItemSet l_folders = GetUserSharedFolders(i_user).GetItems("shared_file_folder");
    const RecordTypes l_types;
    for (const ItemPtr l_folder : l_folders) {
        std::set<FileInfo>& l_files = io_folders[WirePath(l_folder.AsStdString())];
        for (const ItemPtr l_file : l_folder.GetItems("shared_file")) {
            // The name comes with the file's other links, not by a look-up of its own.
            const FileLinks l_links(*l_file.GetItem(), l_types);
            l_files.insert(SharedFileRecord(l_links, ItemPtr(l_links.mp_name).AsStdString()));
        }
    }
}

MemStream SharedFoldersManager::GetSharedFilesMessage(QString i_user)
{
    Log(kSharedArea, 1, QStringLiteral("Shared file list requested by user %1").arg(i_user));
    return ShareListFor(AskerOf(i_user));
}

MemStream SharedFoldersManager::ShareListFor(const AnswerCompressor::Asker& i_asker)
{
    const QString& i_user = i_asker.m_name;
    std::vector<quint64> l_key;
    for (const ItemPtr l_root : GetUserSharedFolders(i_user))
        l_key.push_back(l_root.GetItem() != nullptr ? reinterpret_cast<quintptr>(l_root.GetItem()) : 0);
    const auto l_cached = m_shareListCache.find(l_key);
    if (l_cached != m_shareListCache.end()) {
        // A copy of its own: streams share their buffer and read position.
        MemStream l_copy;
        l_copy.WriteBuffer(l_cached->second.GetBuffer(), static_cast<size_t>(l_cached->second.GetWriteIndex()));
        return l_copy;
    }
    // The same list is being made for another user: this one gets it too.
    const auto l_making = m_shareListsInMaking.find(l_key);
    if (l_making != m_shareListsInMaking.end()) {
        l_making->second.push_back(i_user);
        return MemStream();
    }

    if (peerMessenger != nullptr) {
        // A long list waits, before its records are read, while its asker stands above his share of
        // the worker.
        size_t l_most = 0;
        for (const ItemPtr l_folder : GetUserSharedFolders(i_user).GetItems("shared_file_folder"))
            l_most += l_folder.GetItem()->ConnectedCount(mp_fileType);
        if (l_most > m_shareListWorkerFiles && !m_answerCompressor.HasRoomFor(i_asker, qint64(l_most) * 128)) {
            WaitForRoom(i_asker, QStringLiteral("share list"), [this, i_asker] {
                MemStream l_message = ShareListFor(i_asker);
                if (l_message.GetWriteIndex() > 0 && peerMessenger != nullptr)
                    peerMessenger->SendMessage(i_asker.m_name, l_message);
            });
            return MemStream();
        }
    }

    auto lp_list = std::make_shared<FileInfoMap>();
    AttributeTranslationTable l_table;
    GetSharedFilesAsUserShare(i_user, *lp_list, l_table);
    size_t l_files = 0;
    for (const auto& l_folder : *lp_list)
        l_files += l_folder.second.size();

    // A long list is written and compressed on the worker and sent from here when it is ready; it is
    // kept only if the shares have not changed meanwhile.
    if (l_files > m_shareListWorkerFiles && peerMessenger != nullptr) {
        m_shareListsInMaking[l_key].push_back(i_user);
        const quint64 l_generation = m_shareListGeneration;
        // The records go with the worker's task: freeing them is no work for this thread.
        auto lp_cut = std::make_shared<ShareAnswerMessages::Cut>();
        m_answerCompressor.Run(
            i_asker, qint64(l_files) * 128,
            [lp_list = std::move(lp_list), lp_cut] { return ShareAnswerMessages::ShareListMessage(*lp_list, *lp_cut); },
            [this, lp_cut, l_key, l_generation](MemStream& io_message) {
                std::vector<QString> l_users = std::move(m_shareListsInMaking[l_key]);
                m_shareListsInMaking.erase(l_key);
                if (l_users.empty())
                    return;
                if (l_generation == m_shareListGeneration)
                    KeepShareList(l_key, io_message);
                if (io_message.GetWriteIndex() == 0)
                    return;
                LogShareListCut(l_users.front(), *lp_cut);
                for (const QString& l_user : l_users) {
                    if (peerMessenger == nullptr)
                        return;
                    MemStream l_copy;
                    l_copy.WriteBuffer(io_message.GetBuffer(), static_cast<size_t>(io_message.GetWriteIndex()));
                    peerMessenger->SendMessage(l_user, l_copy);
                }
            });
        return MemStream();
    }

    ShareAnswerMessages::Cut l_cut;
    MemStream l_message = ShareAnswerMessages::ShareListMessage(*lp_list, l_cut);
    if (l_message.GetWriteIndex() > 0)
        LogShareListCut(i_user, l_cut);
    KeepShareList(l_key, l_message);
    return l_message;
}

void SharedFoldersManager::KeepShareList(const std::vector<quint64>& i_key, const MemStream& i_message)
{
    if (m_shareListCache.size() >= kCachedShareLists)
        m_shareListCache.clear();
    MemStream& l_entry = m_shareListCache[i_key];
    l_entry.Reset();
    l_entry.WriteBuffer(i_message.GetBuffer(), static_cast<size_t>(i_message.GetWriteIndex()));
}

void SharedFoldersManager::LogShareListCut(const QString& i_user, const ShareAnswerMessages::Cut& i_cut)
{
    if (i_cut.m_cut)
        Log(kSharedArea, 1,
            QStringLiteral("Share list for user %1 cut to %2 of %3 files to fit one message")
                .arg(i_user)
                .arg(i_cut.m_written)
                .arg(i_cut.m_total));
}

void SharedFoldersManager::SetShareListWorkerFiles(size_t i_files)
{
    m_shareListWorkerFiles = i_files;
}

void SharedFoldersManager::OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder)
{
    AnswerFolder(FolderAsker{AskerOf(i_user), i_req, i_folder});
}

AnswerCompressor::Asker SharedFoldersManager::AskerOf(const QString& i_user) const
{
    AnswerCompressor::Asker l_asker;
    l_asker.m_name = i_user;
    if (peerMessenger != nullptr) {
        bool l_isIPv4 = false;
        const quint32 l_address = QHostAddress(peerMessenger->SenderAddress()).toIPv4Address(&l_isIPv4);
        l_asker.m_address = l_isIPv4 ? l_address : 0;
    }
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    l_asker.m_first = l_user.IsNotNull() && l_user["in_user_list"].IsNotNull();
    return l_asker;
}

void SharedFoldersManager::AnswerFolder(const FolderAsker& i_asker)
{
    const QString& l_user = i_asker.m_asker.m_name;
    QString l_localPath = i_asker.m_folder;
    l_localPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const ItemPtr l_folder = mp_folderType->HasItem(Value(l_localPath));
    if (l_folder.IsNull() || l_folder.GetItems("shared_folder").Common(GetUserSharedFolders(l_user)).Empty())
        return;
    if (peerMessenger == nullptr)
        return;
    const FolderAnswerCache::Folder l_key = reinterpret_cast<quintptr>(l_folder.GetItem());
    // Written once while the shares stay as they are, whoever asks and by whatever number.
    if (const FolderAnswerCache::Files lp_files = m_folderAnswers.Find(l_key)) {
        SendFolderContents(i_asker, lp_files);
        return;
    }
    // Being written for another asker: this one gets it too, once however often he asks meanwhile,
    // under his newest number.
    const auto l_making = m_folderAnswersInMaking.find(l_key);
    if (l_making != m_folderAnswersInMaking.end()) {
        std::vector<FolderAsker>& l_askers = l_making->second;
        const auto l_same = std::find_if(l_askers.begin(), l_askers.end(), [&](const FolderAsker& i_waiting) {
            return i_waiting.m_asker.m_address == i_asker.m_asker.m_address &&
                   i_waiting.m_asker.m_name == i_asker.m_asker.m_name && i_waiting.m_folder == i_asker.m_folder;
        });
        if (l_same != l_askers.end())
            *l_same = i_asker;
        else
            l_askers.push_back(i_asker);
        return;
    }

    const size_t l_count = l_folder.GetItem()->ConnectedCount(mp_fileType);
    // Room for the records while they are written: a name, a size, their set's node.
    const qint64 l_holds = qint64(l_count) * 128;
    const bool l_onTheWorker = l_count > m_shareListWorkerFiles;
    if (l_onTheWorker && !m_answerCompressor.HasRoomFor(i_asker.m_asker, l_holds)) {
        DeferFolder(i_asker);
        return;
    }
    ++m_folderAnswersWritten;
    if (!l_onTheWorker) {
        SharedFolderInfo l_contents;
        const RecordTypes l_types;
        for (const ItemPtr l_file : l_folder.GetItems("shared_file"))
            ReadFolderFile(*l_file.GetItem(), l_types, l_contents);
        const auto lp_files =
            std::make_shared<const ShareAnswerMessages::FolderFiles>(ShareAnswerMessages::WriteFolderFiles(l_contents));
        m_folderAnswers.Keep(l_key, lp_files);
        SendFolderContents(i_asker, lp_files);
        return;
    }
    // A large folder's records are read a slice per turn of the event loop, then written on the
    // worker; read anew if the shares change meanwhile, and kept only if they did not change before
    // it was written.
    m_folderAnswersInMaking[l_key].push_back(i_asker);
    const quint64 l_generation = m_shareListGeneration;
    auto lp_files = std::make_shared<std::vector<Item*>>();
    lp_files->reserve(l_count);
    for (const ItemPtr l_file : l_folder.GetItems("shared_file"))
        lp_files->push_back(l_file.GetItem());
    auto lp_contents = std::make_shared<SharedFolderInfo>();
    auto lp_types = std::make_shared<const RecordTypes>();
    SlicedLoop::Run(
        this, static_cast<int>(lp_files->size()),
        [this, l_generation, lp_files, lp_contents, lp_types](int i_index) {
            // Changed meanwhile: the records may be gone.
            if (l_generation == m_shareListGeneration)
                ReadFolderFile(*(*lp_files)[size_t(i_index)], *lp_types, *lp_contents);
        },
        [this, l_key, l_generation, l_holds, i_asker, lp_contents] {
            if (l_generation != m_shareListGeneration) {
                const std::vector<FolderAsker> l_askers = std::move(m_folderAnswersInMaking[l_key]);
                m_folderAnswersInMaking.erase(l_key);
                for (const FolderAsker& l_waiting : l_askers)
                    AnswerFolder(l_waiting);
                return;
            }
            WriteFolderOnTheWorker(i_asker.m_asker, l_key, l_holds, lp_contents);
        });
}

void SharedFoldersManager::WriteFolderOnTheWorker(const AnswerCompressor::Asker& i_asker,
                                                  FolderAnswerCache::Folder i_key, qint64 i_holds,
                                                  std::shared_ptr<SharedFolderInfo> ip_contents)
{
    const quint64 l_generation = m_shareListGeneration;
    auto lp_files = std::make_shared<ShareAnswerMessages::FolderFiles>();
    m_answerCompressor.Run(
        i_asker, i_holds,
        [lp_contents = std::move(ip_contents), lp_files] {
            *lp_files = ShareAnswerMessages::WriteFolderFiles(*lp_contents);
            return MemStream();
        },
        [this, i_key, l_generation, lp_files](MemStream&) {
            const std::vector<FolderAsker> l_askers = std::move(m_folderAnswersInMaking[i_key]);
            m_folderAnswersInMaking.erase(i_key);
            if (l_generation == m_shareListGeneration)
                m_folderAnswers.Keep(i_key, lp_files);
            for (const FolderAsker& l_waiting : l_askers)
                SendFolderContents(l_waiting, lp_files);
        });
}

void SharedFoldersManager::SendFolderContents(const FolderAsker& i_asker, const FolderAnswerCache::Files& ip_files)
{
    if (peerMessenger == nullptr)
        return;
    // A large folder is compressed on the worker, in the asker's turn; the user is looked up again
    // when it is ready.
    if (ip_files->m_count > m_shareListWorkerFiles) {
        // Its body and its message.
        const qint64 l_holds = 2 * qint64(ip_files->m_bytes.size());
        if (!m_answerCompressor.HasRoomFor(i_asker.m_asker, l_holds)) {
            DeferFolder(i_asker);
            return;
        }
        m_answerCompressor.Run(
            i_asker.m_asker, l_holds,
            [ip_files, i_asker] {
                return ShareAnswerMessages::FolderContentsMessage(i_asker.m_req, i_asker.m_folder, *ip_files);
            },
            [l_user = i_asker.m_asker.m_name](MemStream& io_message) {
                if (io_message.GetWriteIndex() > 0 && peerMessenger != nullptr)
                    peerMessenger->SendMessage(l_user, io_message);
            });
        return;
    }
    MemStream l_message = ShareAnswerMessages::FolderContentsMessage(i_asker.m_req, i_asker.m_folder, *ip_files);
    if (l_message.GetWriteIndex() > 0)
        peerMessenger->SendMessage(i_asker.m_asker.m_name, l_message);
}

void SharedFoldersManager::DeferFolder(const FolderAsker& i_asker)
{
    // Held until room is made: a request, not its answer.
    WaitForRoom(i_asker.m_asker, QStringLiteral("folder ") + i_asker.m_folder,
                [this, i_asker] { AnswerFolder(i_asker); });
}

void SharedFoldersManager::WaitForRoom(const AnswerCompressor::Asker& i_asker, const QString& i_what,
                                       WaitingAnswers::Answer i_answer)
{
    if (!m_waitingAnswers.Add(i_asker, i_what, std::move(i_answer)))
        Log(kSharedArea, 2,
            QStringLiteral("User %1 asked more while his answers wait beyond the bound of %2: the reading of his "
                           "connections waits from now")
                .arg(i_asker.m_name)
                .arg(WaitingAnswers::kMaxCount));
}

bool SharedFoldersManager::MakesSearchAnswerFor(const AnswerCompressor::Asker& i_asker) const
{
    return !i_asker.m_first && m_searchAnswersInMaking.count(std::make_pair(i_asker.m_address, i_asker.m_name)) != 0;
}

void SharedFoldersManager::OnAnswerRoomMade()
{
    // Answered in turn while there is room; an address still above its share keeps waiting, the rest
    // go on.
    if (m_retryingDeferred)
        return;
    m_retryingDeferred = true;
    const auto l_done = qScopeGuard([this] { m_retryingDeferred = false; });
    // What the waiting request needs at most: its answer's body and message.
    const int l_answered =
        m_waitingAnswers.AnswerThoseWithRoom([this](const AnswerCompressor::Asker& i_asker, const QString& i_what) {
            // His waiting search goes once his last search's answer is made, not searched again meanwhile.
            return m_answerCompressor.HasRoomFor(i_asker, 0) &&
                   (!i_what.startsWith(kWaitingSearch) || !MakesSearchAnswerFor(i_asker));
        });
    // Connections held for want of room may be read again.
    if (l_answered > 0 && peerMessenger != nullptr)
        peerMessenger->ResumeHeldReading();
}

void SharedFoldersManager::RemoveUserShare(QString i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    const ItemPtr l_share = l_user["user_share"];
    if (l_share.IsNull())
        return;
    // Only what the share held goes with it: a collection of the whole store would cost as much as
    // the store for every list replaced.
    UserShareRemoval l_removal(l_share);
    SliceBudget l_budget = SliceBudget::Unlimited();
    l_removal.Remove(l_budget);
}

// ---- The server ----

void SharedFoldersManager::OnConnectedToServer()
{
    if (gp_server == nullptr)
        return;
    // Counts taken halfway through a merge would be neither the old share nor the new one.
    if (IsMerging()) {
        m_countsAfterMerge = true;
        return;
    }
    SendShareCounts();
}

void SharedFoldersManager::SendShareCounts()
{
    m_reportedFolders = static_cast<int>(mp_folderType->ItemCount());
    m_reportedFiles = static_cast<int>(mp_fileType->ItemCount());
    gp_server->SendFilesFolders(m_reportedFolders, m_reportedFiles);
    gp_server->GetUserStats(Settings::Read(SettingKey::Username));
}

void SharedFoldersManager::ReportShareCounts()
{
    if (gp_server == nullptr || !gp_server->IsConnected())
        return;
    // Their end reports again.
    if (IsMerging() || m_rescanRunning || IsUnsharing())
        return;
    const int l_folders = static_cast<int>(mp_folderType->ItemCount());
    const int l_files = static_cast<int>(mp_fileType->ItemCount());
    if (l_folders == m_reportedFolders && l_files == m_reportedFiles)
        return;
    m_reportedFolders = l_folders;
    m_reportedFiles = l_files;
    gp_server->SendFilesFolders(l_folders, l_files);
}

void SharedFoldersManager::ScheduleShareCountsReport()
{
    if (m_countsReportQueued)
        return;
    m_countsReportQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_countsReportQueued = false;
            ReportShareCounts();
        },
        Qt::QueuedConnection);
}

void SharedFoldersManager::OnReceivedUserStats(QString i_user, UserStats i_stats)
{
    if (i_user != Settings::Read(SettingKey::Username))
        return;
    Settings::Write(SettingKey::UploadSpeed, Value(i_stats.m_averageSpeed));
}
