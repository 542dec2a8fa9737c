// Browse view benchmark: a share list of 2,000 folders holding 40,000 files becomes a share graph and a
// folder tree, then a folder of 20,000 files is listed, then a filter runs over the whole tree. Each
// step runs in one turn of the event loop, so its time is the window's stall. Run a release build by
// hand.

#include "tests/ui/users/UsersFixture.h"
#include "ui/users/ShareForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeWidget>

#include <cstdio>

namespace {

FileInfoMap BigShare()
{
    FileInfoMap l_share;
    for (int l_artist = 0; l_artist < 100; ++l_artist) {
        const std::string l_artistPath = "Music\\Artist " + std::to_string(l_artist);
        l_share[l_artistPath];
        for (int l_album = 0; l_album < 19; ++l_album) {
            std::set<FileInfo>& l_files = l_share[l_artistPath + "\\Album " + std::to_string(l_album)];
            for (int l_track = 0; l_track < 10; ++l_track) {
                FileInfo l_file;
                l_file.m_fileName = "Track " + std::to_string(l_track) + ".mp3";
                l_file.m_size = 3000000 + l_track * 7919;
                l_file.m_attributes.m_attributes = {{0, 320}, {1, 200 + static_cast<quint32>(l_track)}, {2, 0}};
                l_files.insert(l_file);
            }
        }
    }
    std::set<FileInfo>& l_big = l_share["Everything"];
    for (int l_index = 0; l_index < 20000; ++l_index) {
        FileInfo l_file;
        l_file.m_fileName = "file " + std::to_string(l_index) + ".flac";
        l_file.m_size = l_index * 104729LL;
        l_big.insert(l_file);
    }
    return l_share;
}

void Report(const char* ip_what, qint64 i_nanoseconds)
{
    std::printf("%-44s %8.3f s\n", ip_what, i_nanoseconds / 1e9);
}

}

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    UsersFixture l_fixture;
    Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
    ShareForm* lp_view = l_fixture.mp_shares->OpenShareBrowse(QStringLiteral("bench"));
    FileInfoMap l_share = BigShare();
    AttributeTranslationTable l_table;

    QElapsedTimer l_timer;
    l_timer.start();
    emit peerMessenger->UserShare(QStringLiteral("bench"), l_share, l_table);
    Report("share list of 2,000 folders, 40,000 files", l_timer.nsecsElapsed());

    QTreeWidget* lp_tree = lp_view->findChild<QTreeWidget*>(QStringLiteral("folderTree"));
    l_timer.restart();
    lp_tree->setCurrentItem(lp_tree->findItems(QStringLiteral("Everything"), Qt::MatchExactly).value(0));
    Report("listing a folder of 20,000 files", l_timer.nsecsElapsed());

    l_timer.restart();
    lp_view->findChild<QLineEdit*>(QStringLiteral("filterEdit"))->setText(QStringLiteral("track -album mfif:2"));
    Report("filter over the whole tree", l_timer.nsecsElapsed());

    l_timer.restart();
    emit peerMessenger->UserShare(QStringLiteral("bench"), l_share, l_table);
    Report("the same list again, replacing the first", l_timer.nsecsElapsed());
    return 0;
}
