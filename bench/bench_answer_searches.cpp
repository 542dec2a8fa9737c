// Answering other users' searches: an index of 100,000 files in 1,000 folders (merged from a
// generated walk, no disk), one public root, and 10,000 searches of a mixed kind — one file, a
// folder of 100, an artist of 1,000, words no path holds, and searches whose exclusion empties
// them. Prints the median, 99th-percentile and longest time per search and the bytes sent.
// Run a release build by hand.

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/SettingKeys.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kSearches = 10000;
const QString kRoot = QStringLiteral("/home/user/Music");

FolderWalkResult GeneratedWalk()
{
    FolderWalkResult l_walk;
    FolderWalkResult::Root l_root;
    l_root.m_path = kRoot;
    l_root.m_available = true;
    for (int l_folder = 0; l_folder < kFolders; ++l_folder) {
        FolderWalkResult::Folder l_entry;
        l_entry.m_path = QStringLiteral("%1/Artist %2/Album %3")
                             .arg(kRoot)
                             .arg(l_folder / 10, 3, 10, QLatin1Char('0'))
                             .arg(l_folder, 4, 10, QLatin1Char('0'));
        for (int l_file = 0; l_file < kFilesPerFolder; ++l_file) {
            const int l_number = l_folder * kFilesPerFolder + l_file;
            l_entry.m_files.append({QStringLiteral("%1 Track %2.mp3")
                                        .arg(l_file, 2, 10, QLatin1Char('0'))
                                        .arg(l_number, 6, 10, QLatin1Char('0')),
                                    qint64(3000000 + l_number)});
        }
        l_root.m_folders.append(l_entry);
    }
    l_walk.m_roots.append(l_root);
    return l_walk;
}

QString Search(std::mt19937& io_random, int i_kind)
{
    const int l_file = int(io_random() % (kFolders * kFilesPerFolder));
    const int l_folder = l_file / kFilesPerFolder;
    switch (i_kind) {
    case 0: return QStringLiteral("track %1").arg(l_file, 6, 10, QLatin1Char('0'));
    case 1: return QStringLiteral("album %1").arg(l_folder, 4, 10, QLatin1Char('0'));
    case 2: return QStringLiteral("artist %1").arg(l_folder / 10, 3, 10, QLatin1Char('0'));
    case 3: return QStringLiteral("xyzzy %1").arg(l_file);
    default: return QStringLiteral("album %1 -track").arg(l_folder, 4, 10, QLatin1Char('0'));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    DataSaver l_dataSaver;
    Settings::DeclareSavedTypes(d, l_dataSaver);
    Server::CreateData();
    PeerMessenger* const lp_messenger = new PeerMessenger;
    SharedFoldersManager* const lp_manager = new SharedFoldersManager(nullptr);
    Settings::Write(SettingKey::Username, Value("alice"));
    d["shared_folder"]->NewItem(Value(kRoot)).NewItem("shared_public");

    QElapsedTimer l_timer;
    l_timer.start();
    lp_manager->OnFoldersRescanned(GeneratedWalk());
    // The merge runs in slices between turns of the event loop.
    while (lp_manager->IsMerging())
        QCoreApplication::processEvents();
    std::printf("index: %zu files, %zu search tokens, merged in %.2f s\n", d["shared_file"]->ItemCount(),
                d["search_token"]->ItemCount(), l_timer.nsecsElapsed() / 1e9);

    // Kinds in proportion: 40% one file, 20% a folder, 10% an artist, 20% no such word, 10% excluded.
    const int l_kinds[] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 4};
    std::mt19937 l_random(16);
    std::vector<qint64> l_nanoseconds;
    l_nanoseconds.reserve(kSearches);
    qint64 l_bytes = 0;
    int l_answered = 0;
    for (int l_index = 0; l_index < kSearches; ++l_index) {
        const QString l_text = Search(l_random, l_kinds[l_index % 10]);
        l_timer.restart();
        const bool l_sent = lp_manager->ProcessSearch(QStringLiteral("searcher"), quint32(l_index), l_text);
        l_nanoseconds.push_back(l_timer.nsecsElapsed());
        if (!l_sent)
            continue;
        ++l_answered;
        // The answer waits in the send queue: count it and let it go.
        for (const ItemPtr l_unsent : d["unsent_message"]->GetItems())
            l_bytes += l_unsent.AsPtr<MemStream>()->GetWriteIndex();
        d["unsent_message"]->GetItems().Remove();
    }

    std::sort(l_nanoseconds.begin(), l_nanoseconds.end());
    const auto Milliseconds = [&](double i_fraction) {
        return l_nanoseconds[std::min(size_t(i_fraction * l_nanoseconds.size()), l_nanoseconds.size() - 1)] / 1e6;
    };
    std::printf("searches: %d, answered: %d, bytes sent: %lld (%.0f per answer)\n", kSearches, l_answered,
                static_cast<long long>(l_bytes), l_answered ? double(l_bytes) / l_answered : 0.0);
    std::printf("per search: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms\n", Milliseconds(0.5),
                Milliseconds(0.99), l_nanoseconds.back() / 1e6);

    delete lp_manager;
    delete lp_messenger;
    return 0;
}
