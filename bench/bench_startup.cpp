// Start-up benchmark: the real main window starts on a data file of 100,000 listed users and
// 100,000 shared files (in 100 shared folders that exist on disk, so the rescan after start-up
// keeps them). Prints the time from the start of the program to the first turn of the event loop
// that answers (and the processor time the window's thread spent to get there, which a busy machine
// does not stretch), the longest stall of the loop in the seconds after it, and the resident memory.
// Each start runs in a process of its own, in a home folder of its own that talks to nothing but
// loopback. Beside it, in a process of its own, a prototype does the same work plainly: it reads the
// same data file's listed users into a hash and the same shared files' tokens into a token ->
// numbers map, with no store and no window, and prints when each was whole; a second time it also
// starts an application and shows the users in a window first. Run a release build by hand:
//   bench_startup [users] [files]

#include "shell/Application.h"
#include "shell/MainWindow.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataFileImage.h"
#include "store/save/DataFileReader.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kDefaultUsers = 100000;
constexpr int kDefaultFiles = 100000;
constexpr int kFilesPerFolder = 1000;
// How long the loop is watched after its first answer: the deferred work of the start runs there.
constexpr int kWatchMilliseconds = 8000;

// Whether every shared file is in the search-token index: a search from another user is answered
// from the whole index from then on. A file once indexed stays so: each look goes on from the first
// file the last one found without tokens.
bool IsIndexWhole(size_t& io_checked)
{
    std::vector<Item*> l_files;
    d["shared_file"]->GetItemList(l_files);
    if (sharedFoldersManager == nullptr)
        return false;
    for (; io_checked < l_files.size(); ++io_checked) {
        if (!sharedFoldersManager->IsSharedFileIndexed(l_files[io_checked]))
            return false;
    }
    return true;
}

// Processor time of the calling thread, in seconds.
double ThreadSeconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return static_cast<double>(l_time.tv_sec) + static_cast<double>(l_time.tv_nsec) / 1e9;
}

// Where the window thread's time went up to a moment: running, ready but waiting for a processor
// (the kernel's run-queue delay), and neither (asleep, blocked on a file or a lock); beside the
// processor time of the process's other threads, which a busy machine sets against the window's.
struct ThreadTimes
{
    double m_wall = -1;
    double m_running = -1;
    double m_runQueue = -1;
    double m_otherThreads = -1;

    void Take(qint64 i_wallNanoseconds)
    {
        m_wall = i_wallNanoseconds / 1e9;
        QFile l_schedule(QStringLiteral("/proc/thread-self/schedstat"));
        if (l_schedule.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> l_fields = l_schedule.readAll().simplified().split(' ');
            if (l_fields.size() >= 2) {
                m_running = l_fields[0].toLongLong() / 1e9;
                m_runQueue = l_fields[1].toLongLong() / 1e9;
            }
        }
        timespec l_process{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &l_process);
        m_otherThreads = double(l_process.tv_sec) + double(l_process.tv_nsec) / 1e9 - ThreadSeconds();
    }
    // Since the start's own figures, taken as its clock started.
    void Print(const char* ip_prefix, const ThreadTimes& i_start) const
    {
        const double l_runQueue = m_runQueue - i_start.m_runQueue;
        std::printf("%s  window thread waiting for a processor %.3f s, off it otherwise %.3f s; other threads' "
                    "processor time %.3f s\n",
                    ip_prefix, l_runQueue, m_wall - (m_running - i_start.m_running) - l_runQueue,
                    m_otherThreads - i_start.m_otherThreads);
    }
};

long ResidentKilobytes()
{
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith("VmRSS:"))
            return l_line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The saved part of the client's store, written by a store of its own with the same type names:
// the settings, the listed users and the shared folders with their files.
bool WriteDataFile(const QString& i_home, int i_users, int i_files)
{
    Data l_store;
    DataSaver l_saver(&l_store);
    Settings::DeclareSavedTypes(l_store, l_saver);
    const auto l_setting = [&l_store](const char* ip_key, const QString& i_value) {
        l_store[Settings::KeyType]->GetItem(Value(ip_key)) += l_store[Settings::ValueType]->GetItem(Value(i_value));
    };
    l_setting(SettingKey::Username, QStringLiteral("benchuser"));
    l_setting(SettingKey::Password, QStringLiteral("secret"));
    l_setting(SettingKey::UseUpnp, QStringLiteral("no"));

    Type* const lp_user = l_store.NewType("user", PrimacyRoot, false, true);
    Type* const lp_inList = l_store.NewType("in_user_list", PrimacyLeaf, true, true);
    lp_user->RelateToType(lp_inList, One, One);
    for (int l_index = 0; l_index < i_users; ++l_index)
        lp_user->GetItem(Value(QStringLiteral("user %1").arg(l_index))) += lp_inList->NewItem();
    l_saver.AddSavedType("in_user_list");
    l_saver.AddSavedByConnectionType("user", "in_user_list");

    Type* const lp_root = l_store.NewType("shared_folder", PrimacyRoot, false, true);
    Type* const lp_public = l_store.NewType("shared_public", PrimacyLeaf, true, true);
    Type* const lp_id = l_store.NewType("shared_folder_id", PrimacyLeaf, false, true);
    Type* const lp_folder = l_store.NewType("shared_file_folder", PrimacyPassing, false, true);
    Type* const lp_file = l_store.NewType("shared_file", PrimacyPassing, true, true);
    Type* const lp_name = l_store.NewType("shared_file_name", PrimacyPassing, false, true);
    Type* const lp_size = l_store.NewType("shared_file_size", PrimacyLeaf, false, true);
    lp_root->RelateToType(lp_public, Many, One);
    lp_root->RelateToType(lp_id, One, One);
    lp_folder->RelateToType(lp_root, Many, Many);
    lp_file->RelateToType(lp_folder, Many, One);
    lp_file->RelateToType(lp_name, Many, One);
    lp_file->RelateToType(lp_size, Many, One);
    l_saver.AddSavedType("shared_folder");
    for (const char* lp_type : {"shared_public", "shared_folder_id"})
        l_saver.AddSavedByConnectionType(lp_type, "shared_folder");
    l_saver.AddSavedByConnectionType("shared_file_folder", "shared_folder");
    l_saver.AddSavedByConnectionType("shared_file", "shared_file_folder");
    for (const char* lp_type : {"shared_file_name", "shared_file_size"})
        l_saver.AddSavedByConnectionType(lp_type, "shared_file");

    const int l_folders = (i_files + kFilesPerFolder - 1) / kFilesPerFolder;
    for (int l_folderIndex = 0; l_folderIndex < l_folders; ++l_folderIndex) {
        const QString l_path = QDir(i_home).filePath(QStringLiteral("share/album %1").arg(l_folderIndex));
        if (!QDir().mkpath(l_path))
            return false;
        const ItemPtr l_root = lp_root->GetItem(Value(l_path));
        l_root += lp_public->GetGlobalNullItem();
        l_root += lp_id->GetItem(Value(QStringLiteral("[%1]album %1").arg(l_folderIndex)));
        const ItemPtr l_folder = lp_folder->GetItem(Value(l_path));
        l_folder += l_root;
        for (int l_fileIndex = 0; l_fileIndex < kFilesPerFolder; ++l_fileIndex) {
            if (l_folderIndex * kFilesPerFolder + l_fileIndex >= i_files)
                break;
            const QString l_fileName = QStringLiteral("track %1 of album %2.flac").arg(l_fileIndex).arg(l_folderIndex);
            QFile l_onDisk(QDir(l_path).filePath(l_fileName));
            if (!l_onDisk.open(QIODevice::WriteOnly))
                return false;
            const ItemPtr l_file = lp_file->NewItem();
            l_file += l_folder;
            l_file += lp_name->GetItem(Value(l_fileName));
            l_file += lp_size->GetItem(Value(0LL));
        }
    }
    l_saver.Save(QDir(i_home).filePath(QStringLiteral(".Quillfen")));
    return QFile::exists(QDir(i_home).filePath(QStringLiteral(".Quillfen")));
}

// ---- The prototype ----

// The runs of the lowered text that the separator test does not stop, in UTF-8.
template <typename IsSeparator>
void AppendPlainRuns(const QString& i_text, IsSeparator i_isSeparator, std::vector<std::string>& io_tokens)
{
    int l_start = -1;
    for (int l_index = 0; l_index <= i_text.size(); ++l_index) {
        if (l_index < i_text.size() && !i_isSeparator(i_text.at(l_index))) {
            if (l_start < 0)
                l_start = l_index;
            continue;
        }
        if (l_start >= 0)
            io_tokens.push_back(i_text.midRef(l_start, l_index - l_start).toUtf8().toStdString());
        l_start = -1;
    }
}

// A name's or a path's tokens, as the client makes them: its word runs and its space- or
// slash-separated chunks, each once.
std::vector<std::string> PlainTokens(const QString& i_text)
{
    const QString l_lowered = i_text.toLower();
    std::vector<std::string> l_tokens;
    AppendPlainRuns(l_lowered, &SharedFoldersManager::IsSearchTokenSeparator, l_tokens);
    AppendPlainRuns(
        l_lowered, [](QChar i_character) { return i_character == ' ' || i_character == '/' || i_character == '\\'; },
        l_tokens);
    std::sort(l_tokens.begin(), l_tokens.end());
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}

// Reads the data file in the current home and builds the listed users and the token index plainly.
// With a window (i_window), it starts an application as the client does and shows the listed users
// in a sorted tree of a main window, each row with its name and the offline icon, before it builds
// the index; it prints when the loop first answers.
int RunPrototype(bool i_window, int argc, char* argv[])
{
    QElapsedTimer l_sinceStart;
    l_sinceStart.start();
    ThreadTimes l_atStart;
    l_atStart.Take(0);
    std::unique_ptr<QApplication> lp_application;
    if (i_window)
        lp_application = std::make_unique<QApplication>(argc, argv);
    QFile l_file(QDir::home().filePath(QStringLiteral(".Quillfen")));
    if (!l_file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray l_bytes = l_file.readAll();
    l_file.close();

    // Only the types read here: the reader checks the rest and leaves it out.
    enum Kind : quint8
    {
        Other,
        User,
        InUserList,
        Folder,
        File,
        Name
    };
    Data l_types;
    const std::pair<const char*, bool> lc_types[] = {{"user", false},
                                                     {"in_user_list", true},
                                                     {"shared_file_folder", false},
                                                     {"shared_file", true},
                                                     {"shared_file_name", false}};
    for (const auto& l_type : lc_types)
        l_types.NewType(l_type.first, PrimacyLeaf, l_type.second, true);
    DataFileImage l_image;
    QString l_reason;
    DataFileReader l_reader(l_types, l_bytes);
    if (!l_reader.Read(l_image, l_reason) || !l_image.m_idsInOrder) {
        std::printf("prototype: cannot read the data file: %s\n", qPrintable(l_reason));
        return 1;
    }

    // Each record by its id: its kind and its place among the records of its kind.
    std::vector<Kind> l_kinds(size_t(l_image.m_recordCount) + 1, Other);
    std::vector<quint32> l_places(l_kinds.size(), 0);
    std::vector<QString> l_userNames;
    std::vector<QString> l_folderPaths;
    std::vector<QString> l_fileNames;
    quint32 l_fileCount = 0;
    for (const DataFileImage::Section& l_section : l_image.m_sections) {
        const std::string& l_typeName = l_section.mp_type->Name();
        const Kind l_kind = l_typeName == "user"                 ? User
                            : l_typeName == "in_user_list"       ? InUserList
                            : l_typeName == "shared_file_folder" ? Folder
                            : l_typeName == "shared_file"        ? File
                                                                 : Name;
        DataFileImage::Cursor l_cursor(l_bytes.constData(), l_section.m_offset);
        for (qint32 l_index = 0; l_index < l_section.m_count; ++l_index) {
            const DataFileImage::Record l_record = l_cursor.ReadRecord(l_section.mp_type->IsNull());
            const QString l_value = QString::fromUtf8(l_record.mp_value, l_record.m_valueLength);
            l_kinds[size_t(l_record.m_id)] = l_kind;
            std::vector<QString>* const lp_values = l_kind == User     ? &l_userNames
                                                    : l_kind == Folder ? &l_folderPaths
                                                    : l_kind == Name   ? &l_fileNames
                                                                       : nullptr;
            if (lp_values != nullptr) {
                l_places[size_t(l_record.m_id)] = quint32(lp_values->size());
                lp_values->push_back(l_value);
            } else if (l_kind == File)
                l_places[size_t(l_record.m_id)] = l_fileCount++;
        }
    }

    // The links give the listed users, and each file its name and folder.
    QHash<QString, quint32> l_listedUsers;
    std::vector<quint32> l_nameOfFile(l_fileCount, ShareTokenIndex::kNone);
    std::vector<quint32> l_folderOfFile(l_fileCount, ShareTokenIndex::kNone);
    DataFileImage::Cursor l_links(l_bytes.constData(), l_image.m_linksOffset);
    for (qint32 l_index = 0; l_index < l_image.m_linkCount; ++l_index) {
        qint32 l_first = l_links.ReadInt();
        qint32 l_second = l_links.ReadInt();
        if (l_first < 1 || l_second < 1 || l_first > l_image.m_recordCount || l_second > l_image.m_recordCount)
            continue;
        if (l_kinds[size_t(l_first)] > l_kinds[size_t(l_second)])
            std::swap(l_first, l_second);
        const Kind l_firstKind = l_kinds[size_t(l_first)];
        const Kind l_secondKind = l_kinds[size_t(l_second)];
        const quint32 l_firstPlace = l_places[size_t(l_first)];
        const quint32 l_secondPlace = l_places[size_t(l_second)];
        if (l_firstKind == User && l_secondKind == InUserList)
            l_listedUsers.insert(l_userNames[l_firstPlace], l_firstPlace);
        else if (l_firstKind == Folder && l_secondKind == File)
            l_folderOfFile[l_secondPlace] = l_firstPlace;
        else if (l_firstKind == File && l_secondKind == Name)
            l_nameOfFile[l_firstPlace] = l_secondPlace;
    }
    std::unique_ptr<QMainWindow> lp_window;
    if (i_window) {
        lp_window = std::make_unique<QMainWindow>();
        auto* const lp_tree = new QTreeWidget(lp_window.get());
        lp_tree->setHeaderLabels({QStringLiteral("User"), QStringLiteral("Files"), QStringLiteral("Speed")});
        const QIcon l_offline(QStringLiteral(":/icons/offline_icon"));
        std::vector<std::pair<QString, QTreeWidgetItem*>> l_rows;
        l_rows.reserve(size_t(l_listedUsers.size()));
        for (auto l_user = l_listedUsers.cbegin(); l_user != l_listedUsers.cend(); ++l_user) {
            auto* const lp_row = new QTreeWidgetItem;
            lp_row->setText(0, l_user.key());
            lp_row->setIcon(0, l_offline);
            l_rows.emplace_back(l_user.key(), lp_row);
        }
        std::sort(l_rows.begin(), l_rows.end(), [](const auto& i_left, const auto& i_right) {
            return QString::compare(i_left.first, i_right.first, Qt::CaseInsensitive) < 0;
        });
        QList<QTreeWidgetItem*> l_items;
        l_items.reserve(int(l_rows.size()));
        for (const auto& l_row : l_rows)
            l_items.append(l_row.second);
        lp_tree->addTopLevelItems(l_items);
        lp_window->setCentralWidget(lp_tree);
        lp_window->resize(1000, 600);
        lp_window->show();
    }
    const qint64 l_usersListed = l_sinceStart.nsecsElapsed();

    // Each folder's tokens once; a file holds the tokens of its name that its folder does not.
    struct Lists
    {
        std::vector<quint32> m_files;
        std::vector<quint32> m_folders;
    };
    std::unordered_map<std::string, Lists> l_index;
    std::vector<std::vector<std::string>> l_folderTokens(l_folderPaths.size());
    for (quint32 l_folder = 0; l_folder < l_folderPaths.size(); ++l_folder) {
        l_folderTokens[l_folder] = PlainTokens(l_folderPaths[l_folder]);
        for (const std::string& l_token : l_folderTokens[l_folder])
            l_index[l_token].m_folders.push_back(l_folder);
    }
    size_t l_filesIndexed = 0;
    for (quint32 l_fileNumber = 0; l_fileNumber < l_fileCount; ++l_fileNumber) {
        if (l_nameOfFile[l_fileNumber] == ShareTokenIndex::kNone)
            continue;
        const std::vector<std::string> l_nameTokens = PlainTokens(l_fileNames[l_nameOfFile[l_fileNumber]]);
        const quint32 l_folder = l_folderOfFile[l_fileNumber];
        for (const std::string& l_token : l_nameTokens) {
            if (l_folder != ShareTokenIndex::kNone &&
                std::binary_search(l_folderTokens[l_folder].begin(), l_folderTokens[l_folder].end(), l_token))
                continue;
            l_index[l_token].m_files.push_back(l_fileNumber);
        }
        ++l_filesIndexed;
    }
    const qint64 l_indexWhole = l_sinceStart.nsecsElapsed();
    qint64 l_answered = -1;
    double l_answeredThreadSeconds = -1;
    ThreadTimes l_answeredTimes;
    if (i_window) {
        QTimer::singleShot(0, lp_application.get(), [&] {
            l_answered = l_sinceStart.nsecsElapsed();
            l_answeredThreadSeconds = ThreadSeconds();
            l_answeredTimes.Take(l_answered);
            lp_application->quit();
        });
        lp_application->exec();
    }
    const char* const lp_name = i_window ? "prototype with a window" : "prototype";
    std::printf("%s: %d listed users at      %8.3f s\n", lp_name, int(l_listedUsers.size()), l_usersListed / 1e9);
    std::printf("%s: %zu files' index whole at %8.3f s (%zu tokens)\n", lp_name, l_filesIndexed, l_indexWhole / 1e9,
                l_index.size());
    if (i_window) {
        std::printf("%s: first answering turn      %8.3f s\n", lp_name, l_answered / 1e9);
        // The figure to set beside the window's on a busy machine, where waits to be scheduled
        // stretch both starts by seconds.
        std::printf("%s:   window thread's processor time %8.3f s\n", lp_name, l_answeredThreadSeconds);
        l_answeredTimes.Print(QByteArray(lp_name).append(':').constData(), l_atStart);
    }
    std::printf("%s: resident memory            %8.1f MB\n", lp_name, ResidentKilobytes() / 1024.0);
    std::fflush(stdout);
    return 0;
}

// The measured start, as the program's entry point makes it.
int Start(int argc, char* argv[])
{
    QElapsedTimer l_sinceStart;
    l_sinceStart.start();
    ThreadTimes l_atStart;
    l_atStart.Take(0);
    auto lp_application = std::make_unique<Application>(QStringLiteral("QuillfenBench"), argc, argv);
    if (lp_application->isRunning())
        return 1;
    qint64 l_answered = -1;
    double l_answeredThreadSeconds = -1;
    qint64 l_longestStall = 0;
    // The longest stall's processor time on the window's thread, and the turn that took the most: a
    // stall with little of it was the machine's, not the window's work.
    double l_longestStallProcessor = 0;
    double l_mostProcessor = 0;
    double l_mostProcessorStall = 0;
    double l_beatThreadSeconds = 0;
    // The longest stall's switches away from the processor: voluntary (asleep: a lock, a file) and not.
    long l_longestStallVoluntary = 0;
    long l_longestStallInvoluntary = 0;
    rusage l_beatUsage{};
    qint64 l_indexWhole = -1;
    qint64 l_lastIndexCheck = 0;
    size_t l_filesIndexed = 0;
    double l_indexWholeThreadSeconds = -1;
    ThreadTimes l_answeredTimes;
    {
        MainWindow l_window;
        l_window.show();
        l_window.Init();
        const qint64 l_initDone = l_sinceStart.nsecsElapsed();

        // A turn of the loop that answers: a zero timer armed before the loop runs fires once the
        // events already waiting have been handled.
        QElapsedTimer l_beat;
        QTimer l_heartbeat;
        l_heartbeat.setInterval(0);
        QObject::connect(&l_heartbeat, &QTimer::timeout, [&] {
            if (l_answered < 0) {
                l_answered = l_sinceStart.nsecsElapsed();
                l_answeredThreadSeconds = ThreadSeconds();
                l_answeredTimes.Take(l_answered);
            } else {
                const qint64 l_stall = l_beat.nsecsElapsed();
                const double l_processor = ThreadSeconds() - l_beatThreadSeconds;
                if (l_stall > l_longestStall) {
                    rusage l_usage{};
                    getrusage(RUSAGE_THREAD, &l_usage);
                    l_longestStall = l_stall;
                    l_longestStallProcessor = l_processor;
                    l_longestStallVoluntary = l_usage.ru_nvcsw - l_beatUsage.ru_nvcsw;
                    l_longestStallInvoluntary = l_usage.ru_nivcsw - l_beatUsage.ru_nivcsw;
                }
                if (l_processor > l_mostProcessor) {
                    l_mostProcessor = l_processor;
                    l_mostProcessorStall = l_stall / 1e9;
                }
            }
            // Looked at every 20 ms, not every turn: the look walks every file.
            const qint64 l_now = l_sinceStart.nsecsElapsed();
            if (l_indexWhole < 0 && l_now - l_lastIndexCheck >= 20 * 1000 * 1000) {
                l_lastIndexCheck = l_now;
                if (IsIndexWhole(l_filesIndexed)) {
                    l_indexWhole = l_sinceStart.nsecsElapsed();
                    l_indexWholeThreadSeconds = ThreadSeconds();
                }
            }
            l_beat.restart();
            l_beatThreadSeconds = ThreadSeconds();
            getrusage(RUSAGE_THREAD, &l_beatUsage);
        });
        l_beat.start();
        l_heartbeat.start();
        QTimer::singleShot(kWatchMilliseconds, lp_application.get(), &QCoreApplication::quit);
        lp_application->exec();
        std::printf("window built and initialised     %8.3f s\n", l_initDone / 1e9);
        std::printf("first answering turn of the loop %8.3f s\n", l_answered / 1e9);
        std::printf("  window thread's processor time %8.3f s\n", l_answeredThreadSeconds);
        l_answeredTimes.Print("", l_atStart);
        std::printf("longest stall in the next %d s    %8.3f s\n", kWatchMilliseconds / 1000, l_longestStall / 1e9);
        std::printf("  its processor time %.3f s, switches %ld voluntary %ld not; the turn of most processor time %.3f "
                    "s (its stall %.3f s)\n",
                    l_longestStallProcessor, l_longestStallVoluntary, l_longestStallInvoluntary, l_mostProcessor,
                    l_mostProcessorStall);
        if (l_indexWhole >= 0)
            std::printf("search-token index whole         %8.3f s (window thread's processor time %.3f s)\n",
                        l_indexWhole / 1e9, l_indexWholeThreadSeconds);
        else
            std::printf("search-token index whole         not within %d s\n", kWatchMilliseconds / 1000);
        std::printf("resident memory                  %8.1f MB\n", ResidentKilobytes() / 1024.0);
        std::fflush(stdout);
        // The window's own shutdown saves a large file; not part of the figure.
        std::_Exit(0);
    }
}

// Starts the window, or the prototype, in a process of its own on the data file in i_home and prints
// its figures.
int RunStart(const QString& i_self, const QString& i_home, const QString& i_what = QStringLiteral("--start"))
{
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    if (!l_environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        l_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    l_environment.insert(QStringLiteral("HOME"), i_home);
    l_environment.insert(QStringLiteral("TMPDIR"), i_home);
    l_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), i_home);
    // Nothing leaves this machine: the server, the web host and the router are loopback ports that
    // nobody answers.
    l_environment.insert(QStringLiteral("QUILLFEN_SERVER"), QStringLiteral("127.0.0.1:9"));
    l_environment.insert(QStringLiteral("QUILLFEN_WEB_HOST"), QStringLiteral("127.0.0.1:9"));
    l_environment.insert(QStringLiteral("QUILLFEN_UPNP_GATEWAY"), QStringLiteral("http://127.0.0.1:9/rootDesc.xml"));
    // No box waits for a person: an empty script answers every prompt no.
    const QString l_script = QDir(i_home).filePath(QStringLiteral("prompt-script"));
    QFile l_scriptFile(l_script);
    if (l_scriptFile.open(QIODevice::WriteOnly))
        l_scriptFile.write("\n");
    l_scriptFile.close();
    l_environment.insert(QStringLiteral("QUILLFEN_PROMPT_SCRIPT"), l_script);

    QProcess l_start;
    l_start.setProcessEnvironment(l_environment);
    l_start.setWorkingDirectory(i_home);
    l_start.setProcessChannelMode(QProcess::ForwardedChannels);
    l_start.start(i_self, {i_what});
    if (!l_start.waitForFinished(600000))
        return 1;
    return l_start.exitCode();
}

}

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--start") == 0)
        return Start(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--prototype") == 0)
        return RunPrototype(false, argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--prototype-window") == 0)
        return RunPrototype(true, argc, argv);

    const QString l_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const int l_users = argc > 1 ? QByteArray(argv[1]).toInt() : kDefaultUsers;
    const int l_files = argc > 2 ? QByteArray(argv[2]).toInt() : kDefaultFiles;

    // The baseline of the same run: the same window on a data file with settings only.
    QTemporaryDir l_emptyHome;
    if (!l_emptyHome.isValid() || !WriteDataFile(l_emptyHome.path(), 0, 0))
        return 1;
    std::printf("baseline: settings only\n");
    std::fflush(stdout);
    if (RunStart(l_self, l_emptyHome.path()) != 0)
        return 1;

    QTemporaryDir l_home;
    if (!l_home.isValid())
        return 1;
    // To profile the start alone: the home is kept, and "bench_startup --start" run in it with the
    // environment of RunStart starts the window again.
    if (qEnvironmentVariableIsSet("QUILLFEN_BENCH_KEEP_HOME")) {
        l_home.setAutoRemove(false);
        std::printf("home kept: %s\n", qPrintable(l_home.path()));
    }
    QElapsedTimer l_timer;
    l_timer.start();
    if (!WriteDataFile(l_home.path(), l_users, l_files)) {
        std::printf("could not write the data file\n");
        return 1;
    }
    std::printf("%d listed users, %d shared files (data file written in %.1f s)\n", l_users, l_files,
                l_timer.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    if (RunStart(l_self, l_home.path()) != 0)
        return 1;
    if (RunStart(l_self, l_home.path(), QStringLiteral("--prototype")) != 0)
        return 1;
    return RunStart(l_self, l_home.path(), QStringLiteral("--prototype-window"));
}
