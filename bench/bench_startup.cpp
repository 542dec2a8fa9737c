// Start-up benchmark: the real main window starts on a data file of 100,000 listed users and
// 100,000 shared files (in 100 shared folders that exist on disk, so the rescan after start-up
// keeps them). Prints the time from the start of the program to the first turn of the event loop
// that answers (and the processor time the window's thread spent to get there, which a busy machine
// does not stretch), the longest stall of the loop in the seconds after it, and the resident memory.
// Each start runs in a process of its own, in a home folder of its own that talks to nothing but
// loopback. Run a release build by hand:
//   bench_startup [users] [files]

#include "shell/Application.h"
#include "shell/MainWindow.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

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

// The measured start, as the program's entry point makes it.
int Start(int argc, char* argv[])
{
    QElapsedTimer l_sinceStart;
    l_sinceStart.start();
    auto lp_application = std::make_unique<Application>(QStringLiteral("QuillfenBench"), argc, argv);
    if (lp_application->isRunning())
        return 1;
    qint64 l_answered = -1;
    double l_answeredThreadSeconds = -1;
    qint64 l_longestStall = 0;
    qint64 l_indexWhole = -1;
    qint64 l_lastIndexCheck = 0;
    size_t l_filesIndexed = 0;
    double l_indexWholeThreadSeconds = -1;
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
            } else
                l_longestStall = qMax(l_longestStall, l_beat.nsecsElapsed());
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
        });
        l_beat.start();
        l_heartbeat.start();
        QTimer::singleShot(kWatchMilliseconds, lp_application.get(), &QCoreApplication::quit);
        lp_application->exec();
        std::printf("window built and initialised     %8.3f s\n", l_initDone / 1e9);
        std::printf("first answering turn of the loop %8.3f s\n", l_answered / 1e9);
        std::printf("  window thread's processor time %8.3f s\n", l_answeredThreadSeconds);
        std::printf("longest stall in the next %d s    %8.3f s\n", kWatchMilliseconds / 1000, l_longestStall / 1e9);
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

// Starts the window in a process of its own on the data file in i_home and prints its figures.
int RunStart(const QString& i_self, const QString& i_home)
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
    l_start.start(i_self, {QStringLiteral("--start")});
    if (!l_start.waitForFinished(600000))
        return 1;
    return l_start.exitCode();
}

}

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--start") == 0)
        return Start(argc, argv);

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
    return RunStart(l_self, l_home.path());
}
