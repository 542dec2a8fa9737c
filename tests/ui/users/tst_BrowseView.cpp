/*
 * Sends made-up share lists to the browse view through peerMessenger's UserShare signal and checks
 * what follows in the store, in the folder and file trees, and in the download queue. The
 * functions at the top make lists of different shapes, Receive delivers one, and small helpers
 * turn the outcome into string lists to compare. A view must be open before its list is sent.
 * Small lists are shown when Receive returns; large ones take several turns of the event loop, so
 * those tests wait. Store and fixture are shared, and init clears what earlier tests left.
 */
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/CutNames.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/users/UsersFixture.h"
#include "store/base/SlicedLoop.h"
#include "toolkit/NameOrder.h"
#include "toolkit/NameTreeSort.h"
#include "ui/users/ShareForm.h"
#include "ui/users/ShareViewTree.h"
#include "ui_ShareForm.h"
#include "ui_SharesForm.h"

namespace {

FileInfo File(const char* ip_name, qint64 i_size, AttributeMap::Pairs i_attributes = {})
{
    FileInfo l_file;
    l_file.m_fileName = ip_name;
    l_file.m_size = i_size;
    l_file.m_attributes.m_attributes = std::move(i_attributes);
    return l_file;
}

// Music with Rock and Live below it, Jazz and Pop beside Rock, and Video\Clips without Video.
FileInfoMap MusicShare()
{
    // Several tests count on these numbers: six folders and ten files, three of them in Music
    // itself. With .nfo excluded, nine files are left to download.
    FileInfoMap l_share;
    l_share["Music"] = {File("a.mp3", 1000), File("b.mp3", 999), File("c.nfo", 5)};
    l_share["Music\\Rock"] = {File("rock1.mp3", 10)};
    l_share["Music\\Rock\\Live"] = {File("live.mp3", 20)};
    l_share["Music\\Jazz"] = {File("x.mp3", 30), File("y.mp3", 40)};
    l_share["Music\\Pop"] = {File("rocking.mp3", 50), File("p2.mp3", 60), File("p3.mp3", 70)};
    // An empty folder whose parent is not in the list. It has no parent folder in the store and
    // stands at the top of the tree, under its last part, "Clips".
    l_share["Video\\Clips"] = {};
    return l_share;
}

// Folders nested one in another, each named "d" and holding one file.
FileInfoMap NestedShare(int i_levels)
{
    FileInfoMap l_share;
    // The path grows by one part per level: level 0 is "d", level 2 is "d\d\d". Every folder has
    // the same name, so a filter on that name meets all of them.
    std::string l_path = "d";
    for (int l_level = 0; l_level < i_levels; ++l_level) {
        l_share[l_path] = {File("deep.mp3", l_level)};
        l_path += "\\d";
    }
    return l_share;
}

// Artists, each with albums of two discs; two files on each disc.
FileInfoMap ArtistShare(int i_artists, int i_albums)
{
    // Gives artists * (1 + 3 * albums) folders and four files per album. For 2 artists with 3
    // albums that is 2 * 10 = 20 folders and 2 * 3 * 4 = 24 files, the figures the count line is
    // checked against.
    FileInfoMap l_share;
    for (int l_artist = 0; l_artist < i_artists; ++l_artist) {
        const std::string l_artistPath = "Artist " + std::to_string(l_artist);
        // Entered although it holds no files, so that the folder is in the list itself and the
        // albums have a parent to hang from.
        l_share[l_artistPath] = {};
        for (int l_album = 0; l_album < i_albums; ++l_album) {
            const std::string l_albumPath = l_artistPath + "\\Album " + std::to_string(l_album);
            l_share[l_albumPath] = {};
            for (const char* lp_disc : {"\\CD1", "\\CD2"})
                l_share[l_albumPath + lp_disc] = {File("1.flac", 10), File("2.flac", 20)};
        }
    }
    return l_share;
}

// One folder of many files.
FileInfoMap LargeShare(int i_files)
{
    FileInfoMap l_share;
    std::set<FileInfo>& l_files = l_share["Large"];
    for (int l_index = 0; l_index < i_files; ++l_index)
        l_files.insert(File(("file " + std::to_string(l_index) + ".mp3").c_str(), l_index));
    return l_share;
}

}

// A browse view of another user's share list: the share graph, one tab and one request per user, the
// folder tree with its filter, and downloads of files and folders through the transfer queue.
class TestBrowseView final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;
    // A download folder of the test's own, deleted together with the test object.
    QTemporaryDir m_downloads;

    static ItemPtr User(const QString& i_name) { return d["user"]->GetItem(Value(i_name)); }

    void Receive(const QString& i_user, FileInfoMap i_share)
    {
        AttributeTranslationTable l_table;
        // Stands in for the answer of a peer. The view handles the signal before emit returns,
        // which is why most tests can look at the trees on the next line.
        emit peerMessenger->UserShare(i_user, i_share, l_table);
    }

    // Lists the rows from top to bottom, each folder before those inside it. isHidden() tells of a
    // row's own flag only, so the parents are walked as well: a row under a hidden folder does not
    // count. Whether a folder is open makes no difference; rows in a closed folder are listed too.
    static QStringList VisibleFolders(QTreeWidget* ip_tree)
    {
        QStringList l_names;
        QTreeWidgetItemIterator l_iterator(ip_tree);
        for (; *l_iterator != nullptr; ++l_iterator) {
            bool l_visible = true;
            for (QTreeWidgetItem* lp_row = *l_iterator; lp_row != nullptr; lp_row = lp_row->parent())
                l_visible = l_visible && !lp_row->isHidden();
            if (l_visible)
                l_names << (*l_iterator)->text(0);
        }
        return l_names;
    }

    // Looks for the name, not the path, through all levels, and returns the first match or null.
    // With equal names on different levels, as in NestedShare, it could not pick out one of them.
    static QTreeWidgetItem* FolderRow(QTreeWidget* ip_tree, const QString& i_name)
    {
        const QList<QTreeWidgetItem*> l_rows = ip_tree->findItems(i_name, Qt::MatchExactly | Qt::MatchRecursive);
        return l_rows.isEmpty() ? nullptr : l_rows.first();
    }

    static QStringList FileRows(QTreeWidget* ip_list)
    {
        QStringList l_names;
        for (int l_row = 0; l_row < ip_list->topLevelItemCount(); ++l_row)
            l_names << ip_list->topLevelItem(l_row)->text(0);
        return l_names;
    }

    // The queued downloads in queue order: "folder|file|level".
    static QStringList Downloads()
    {
        QStringList l_entries;
        // Sorted by the number in download_order, as the store's own order need not be that of the
        // queue. An entry reads, for example, "Music\Rock|rock1.mp3|1".
        for (const ItemPtr& l_entry : g("download_entry").SortNumericBy("download_order", true))
            l_entries << QStringLiteral("%1|%2|%3")
                             .arg(l_entry["remote_folder"].AsString(), l_entry["file_name"].AsString(),
                                  l_entry["subfolder_save_level"].AsString());
        return l_entries;
    }

    // Closes each tab the way a click on its cross would, always at index 0, since the others move
    // up. The deferred deletes are then sent by hand, so that the views are really gone on return
    // and not at some later turn of the event loop.
    void CloseAllViews()
    {
        Ui::SharesForm& l_tabs = mp_fixture->mp_shares->Form();
        while (l_tabs.tabControl->count() > 0)
            mp_fixture->mp_shares->OnTabCloseRequested(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        mp_fixture = std::make_unique<UsersFixture>();
        Settings::Write(SettingKey::DownloadFolder, Value(m_downloads.path()));
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
    }
    void cleanupTestCase() { mp_fixture.reset(); }

    // Runs before each test and each data row. The views go first, then what they left in the
    // store. The unsent messages matter because SentCodes returns all that wait for a user: a
    // request to "ann" from an earlier test would make the expected {4} into {4, 4}. Settings are
    // not reset here.
    void init()
    {
        CloseAllViews();
        g("download_entry").Remove();
        g("unsent_message").Remove();
        g("excluded_download_extension").Remove();
    }

    // While no user is browsed, the page says how to browse one.
    void AnEmptyBrowseTabSaysHowToBrowse()
    {
        SharesForm* lp_shares = mp_fixture->mp_shares.get();
        const QLabel* lp_hint = lp_shares->Form().browseHintLabel;
        QVERIFY(lp_hint->isVisibleTo(lp_shares));
        QVERIFY(lp_hint->text().contains("\"Browse user's files\""));
        lp_shares->OpenShareBrowse("ann");
        QVERIFY(!lp_hint->isVisibleTo(lp_shares));
        CloseAllViews();
        QVERIFY(lp_hint->isVisibleTo(lp_shares));
    }

    void ShareGraphMirrorsTheList()
    {
        FileInfoMap l_share = MusicShare();
        // The pairs 0, 1 and 2 must come out as bitrate 320, length 245 and mode "cbr". The one
        // with key 7 is there to show that a further pair does not disturb them.
        l_share["Music"].insert(File("tagged.mp3", 1, {{0, 320}, {1, 245}, {2, 0}, {7, 5}}));
        AttributeTranslationTable l_table;
        // Called directly, not through a received list, so the share belongs to no user and no
        // view.
        const ItemPtr l_graph = mp_fixture->mp_shares->CreateUserShareData(l_share, l_table);
        QVERIFY(l_graph["user"].IsNull());
        QCOMPARE(static_cast<int>(l_graph.GetItems("user_share_folder").Size()), 6);
        // Needs both the share and the name, because the item for a folder name is shared by all
        // shares that have a folder of that path. HasItem only looks the name up; it gives null
        // for one the store does not hold.
        auto l_folder = [&](const char* ip_path) {
            return d.GetItem(l_graph, d["user_share_folder_name"]->HasItem(Value(ip_path)), "user_share_folder");
        };
        // The parent is reached over three links. If one is missing the result is a null item and
        // not an error, and the checks for folders without a parent build on that.
        auto l_parentOf = [&](const char* ip_path) {
            return l_folder(ip_path)["user_share_folder_parent"]["user_share_folder_child"]["user_share_folder"];
        };
        QCOMPARE(l_parentOf("Music\\Rock"), l_folder("Music"));
        QCOMPARE(l_parentOf("Music\\Rock\\Live"), l_folder("Music\\Rock"));
        QVERIFY(l_parentOf("Video\\Clips").IsNull());
        QVERIFY(l_parentOf("Music").IsNull());
        QVERIFY(l_folder("Video\\Clips").GetItems("user_share_file").Empty());
        const ItemPtr l_tagged =
            l_folder("Music").GetItems("user_share_file").Connected("user_share_file_name", Value("tagged.mp3"));
        QCOMPARE(l_tagged["bitrate"].AsString(), QString("320"));
        QCOMPARE(l_tagged["length_seconds"].AsString(), QString("245"));
        QCOMPARE(l_tagged["bitrate_mode"].AsString(), QString("cbr"));
        QCOMPARE(l_tagged["file_size"].AsString(), QString("1"));
        // Another share with the same folder path has its own folder item, sharing the name item.
        const ItemPtr l_other = mp_fixture->mp_shares->CreateUserShareData(l_share, l_table);
        QVERIFY(d.GetItem(l_other, d["user_share_folder_name"]->HasItem(Value("Music")), "user_share_folder") !=
                l_folder("Music"));
        // Nobody owns these two shares, so closing the views would not remove them, and later
        // tests count the folders of the whole store. The files go first: they are reached through
        // the folders and could not be found once those were removed.
        for (const ItemPtr& l_share : {l_graph, l_other}) {
            l_share.GetItems("user_share_folder").GetItems("user_share_file").Remove();
            l_share.GetItems("user_share_folder").Remove();
            l_share.Remove();
        }
    }

    void SizeColumnHoldsTheLargestFiles()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("sizes");
        // Measures with the widest number the column is meant for, twelve digits with their
        // separators, so no file of that size is needed.
        const QString l_cut = ColumnCutsText(*lp_view->Form().fileList, 1, QStringLiteral("999,999,999,999"));
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // Tracks of one album share the start of their names: cut at the end they would all read alike.
    // The File column takes the width the other columns leave, at both window sizes.
    void LongNamesAreToldApart_data() { CutNames::WindowSizes(); }

    void LongNamesAreToldApart()
    {
        QFETCH(QSize, window);
        // The width is part of the name, so each window size browses a user of its own.
        const QString l_user = QStringLiteral("keeper%1").arg(window.width());
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse(l_user);
        // At the default size the File column holds a third of such a name or less: the titles end
        // these names. At the widest window, names too long even for it.
        const int l_repeats = window.width() >= 1920 ? 4 : 1;
        QList<QByteArray> l_names;
        FileInfoMap l_share;
        for (int l_track = 5; l_track < 8; ++l_track) {
            l_names << AlbumNames::TrackName(l_track, 1, false).repeated(l_repeats).toUtf8();
            FileInfo l_file;
            l_file.m_fileName = l_names.last().constData();
            l_file.m_size = 1000 + l_track;
            l_share["Album"].insert(l_file);
        }
        Receive(l_user, l_share);
        SharesForm& l_tabs = *mp_fixture->mp_shares;
        l_tabs.resize(window);
        l_tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tabs));
        QTreeWidget* lp_folders = lp_view->Form().folderTree;
        QTRY_COMPARE_WITH_TIMEOUT(lp_folders->topLevelItemCount(), 1, TestSupport::kSlowMachineWaitMs);
        lp_folders->setCurrentItem(lp_folders->topLevelItem(0));
        QTreeWidget* lp_files = lp_view->Form().fileList;
        QTRY_COMPARE_WITH_TIMEOUT(lp_files->topLevelItemCount(), 3, TestSupport::kSlowMachineWaitMs);
        // Puts the rows in a known order, so that the first and the last one compared below are
        // tracks 5 and 7.
        lp_files->sortByColumn(ShareViewTree::kFileColumn, Qt::AscendingOrder);
        QTest::qWait(20);
        const QString l_apart = CutNames::CutNamesToldApart(*lp_files, lp_files->topLevelItem(0),
                                                            lp_files->topLevelItem(2), ShareViewTree::kFileColumn);
        const QString l_filled = CutNames::ColumnsFillTheView(*lp_files);
        // Hidden before the checks, because a failing one returns at once and would leave the
        // window showing for the tests that follow.
        l_tabs.hide();
        QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
        QVERIFY2(l_filled.isEmpty(), qPrintable(l_filled));
    }

    void BrowsingTwiceSendsOneRequestAndShowsOneTab()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        // The second call finds the view already open for this user and returns it: the tab count
        // stays at one and a single message waits to be sent.
        QCOMPARE(mp_fixture->mp_shares->OpenShareBrowse("ann"), lp_view);
        QCOMPARE(mp_fixture->mp_shares->Form().tabControl->count(), 1);
        QCOMPARE(mp_fixture->mp_shares->Form().tabControl->tabText(0), QString("ann"));
        QCOMPARE(UsersFixture::SentCodes("ann"), QList<quint32>({4}));
        QVERIFY(lp_view->Form().messageBrowser->toPlainText().contains("Requesting file list..."));
    }

    // Tab titles show the name as it is: an "&" in it is no shortcut mark.
    void TabTitlesShowAmpersands_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("shown");
        QTest::newRow("browse") << false << "dave&co";
        QTest::newRow("upload") << true << "Upload to dave&co";
    }

    void TabTitlesShowAmpersands()
    {
        QFETCH(bool, upload);
        QFETCH(QString, shown);
        if (upload)
            mp_fixture->mp_shares->OpenUploadBrowse("dave&co");
        else
            mp_fixture->mp_shares->OpenShareBrowse("dave&co");
        // QAction works out its icon text by taking the shortcut marks out, just as a tab does
        // when drawing its title. A title of "dave&&co" comes back as "dave&co", while an
        // unescaped "dave&co" would come back as "daveco" and fail.
        QCOMPARE(QAction(mp_fixture->mp_shares->Form().tabControl->tabText(0)).iconText(), shown);
    }

    void ReceivedShareFillsTheFolderTree()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        QVERIFY(User("ann")["user_share"] == lp_view->Share());
        // Levels count from 0: Music is 0, Rock 1 and Live 2.
        QCOMPARE(lp_view->DeepestLevel(), 2);
        QTreeWidget* lp_tree = lp_view->Form().folderTree;
        QCOMPARE(lp_tree->topLevelItemCount(), 2);
        QCOMPARE(lp_tree->topLevelItem(0)->text(0), QString("Music"));
        QCOMPARE(lp_tree->topLevelItem(1)->text(0), QString("Clips"));
        QVERIFY(lp_view->Form().messageBrowser->isHidden());
        // Sizes sort as numbers.
        lp_tree->setCurrentItem(lp_tree->topLevelItem(0));
        // The sizes are 5, 999 and 1000. Sorted as text, the 1000 of a.mp3 would come first.
        lp_view->Form().fileList->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(FileRows(lp_view->Form().fileList), QStringList({"c.nfo", "b.mp3", "a.mp3"}));
    }

    void AShareListFromAUserNotBrowsedIsIgnored()
    {
        // No view is open for this user, so nothing is kept in the store: a list nobody asked for
        // takes up no room.
        Receive("nobody", MusicShare());
        QVERIFY(User("nobody")["user_share"].IsNull());
    }

    void Filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("no filter") << "" << QStringList({"Music", "Jazz", "Pop", "Rock", "Live", "Clips"});
        // Rock matches by its name, Pop through its file rocking.mp3. Music is shown because it
        // leads to them and Live because it lies inside Rock; Jazz and Clips have no such tie and
        // go.
        QTest::newRow("rock") << "rock" << QStringList({"Music", "Pop", "Rock", "Live"});
        QTest::newRow("-live") << "-live" << QStringList({"Music", "Jazz", "Pop", "Rock", "Clips"});
        // Folders with fewer than three files go: Jazz has two, Rock and Live one each, Clips
        // none. Music and Pop have three.
        QTest::newRow("mfif:3") << "mfif:3" << QStringList({"Music", "Pop"});
    }

    void Filter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, visible);
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        lp_view->Form().filterEdit->setText(filter);
        QCOMPARE(VisibleFolders(lp_view->Form().folderTree), visible);
    }

    void FilterHidingTheCurrentFolderEmptiesTheFileList()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        lp_view->Form().folderTree->setCurrentItem(FolderRow(lp_view->Form().folderTree, "Jazz"));
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 2);
        // A hidden folder must not leave its files on show, where they could still be picked. The
        // view remembers the folder all the same: once the filter is cleared, its two files are
        // listed again without a new click.
        lp_view->Form().filterEdit->setText("-jazz");
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 0);
        lp_view->Form().filterEdit->clear();
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 2);
    }

    void DownloadFolderQueuesItsFilesThenItsSubfolders()
    {
        // Read when the folder is queued, so it has to be in the store before the double click.
        // The next init removes it.
        d["excluded_download_extension"]->GetItem(Value(".nfo"));
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        lp_view->Form().folderTree->setCurrentItem(FolderRow(lp_view->Form().folderTree, "Music"));
        lp_view->OnFolderDoubleClicked(FolderRow(lp_view->Form().folderTree, "Music"), 0);
        const QStringList l_downloads = Downloads();
        QCOMPARE(l_downloads.mid(0, 2), QStringList({"Music|a.mp3|0", "Music|b.mp3|0"}));
        QVERIFY(!l_downloads.join(' ').contains("c.nfo"));
        // The ten files of the share without c.nfo: two from Music itself and seven from the
        // folders below.
        QCOMPARE(l_downloads.size(), 9);
        // The last part is 0 for files of the folder that was clicked and 1 for those below it. It
        // is not the depth, as Music\Rock\Live, two levels down, has 1 as well.
        for (const QString& l_entry : l_downloads.mid(2))
            QVERIFY2(l_entry.endsWith("|1"), qPrintable(l_entry));
        // A folder's own files come before those of its subfolders.
        QVERIFY(l_downloads.indexOf("Music\\Rock|rock1.mp3|1") < l_downloads.indexOf("Music\\Rock\\Live|live.mp3|1"));
        // Listed rows of queued files are marked; the excluded one is not.
        for (QTreeWidgetItem* lp_row : lp_view->Form().fileList->findItems("*", Qt::MatchWildcard))
            QCOMPARE(lp_row->icon(0).isNull(), lp_row->text(0) == "c.nfo");
    }

    // Folders and files sort as people read them: numbers by value, capitals and small letters alike;
    // Download Folder queues the files in the order the list shows them.
    void FoldersAndFilesSortAsPeopleRead()
    {
        // The names are given as a plain comparison of bytes would order them, "Artist 101" before
        // "Artist 11" and "Fig" before "apple". A view that merely kept such an order would fail.
        FileInfoMap l_share;
        for (const char* lp_artist :
             {"Artist 0", "Artist 1", "Artist 10", "Artist 100", "Artist 101", "Artist 11", "Artist 2"})
            l_share[std::string("Music\\") + lp_artist] = {File("song.mp3", 1)};
        l_share["Music"] = {File("Banana.mp3", 1), File("Damson.mp3", 1),   File("Fig.mp3", 1),
                            File("apple.mp3", 1),  File("track 10.mp3", 1), File("track 9.mp3", 1)};
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", l_share);
        lp_view->Form().folderTree->expandAll();
        QCOMPARE(VisibleFolders(lp_view->Form().folderTree),
                 QStringList({"Music", "Artist 0", "Artist 1", "Artist 2", "Artist 10", "Artist 11", "Artist 100",
                              "Artist 101"}));
        lp_view->Form().folderTree->setCurrentItem(FolderRow(lp_view->Form().folderTree, "Music"));
        const QStringList l_files{"apple.mp3", "Banana.mp3", "Damson.mp3", "Fig.mp3", "track 9.mp3", "track 10.mp3"};
        QCOMPARE(FileRows(lp_view->Form().fileList), l_files);
        lp_view->OnFolderDoubleClicked(FolderRow(lp_view->Form().folderTree, "Music"), 0);
        QStringList l_queued;
        for (const QString& l_entry : Downloads().mid(0, 6))
            l_queued << l_entry.section('|', 1, 1);
        QCOMPARE(l_queued, l_files);
    }

    // A folder of more files than a sort at once takes is sorted by name off the window's thread, the
    // names taken a slice a turn, when listed and when the header is clicked; the selected and
    // current rows stay; a click on Size while a sort by name runs sorts by size in its place.
    void ManyFilesSortByNameOffTheWindowsThread()
    {
        // Tiny limits bring the slow path within reach of a small list: 150 files are far more
        // than the two that may be sorted at once, and at 20 names a turn collecting them takes
        // eight turns.
        NameTreeSort::SetRowsSortedAtOnceForTesting(2);
        NameTreeSort::SetRowsCollectedPerTurnForTesting(20);
        // The limits apply to the whole program. The guard puts them back even when a check fails
        // and returns early, so that later tests sort as usual.
        const auto l_restore = qScopeGuard([]() {
            NameTreeSort::SetRowsSortedAtOnceForTesting(NameTreeSort::kRowsSortedAtOnce);
            NameTreeSort::SetRowsCollectedPerTurnForTesting(0);
        });
        FileInfoMap l_share;
        QStringList l_names;
        for (int l_file = 0; l_file < 150; ++l_file) {
            l_names << QStringLiteral("%1 track %2.mp3").arg(l_file % 3 == 0 ? "Harbour" : "harbour").arg(l_file);
            // Sizes run against the numbers in the names, from 1000 for file 0 down to 851 for
            // file 149, so that an order by size cannot be mistaken for one by name.
            l_share["Music"].insert(File(qPrintable(l_names.last()), 1000 - l_file));
        }
        // The expected order comes from the same comparison the view uses. This test is therefore
        // about the sort on the other thread reaching the right end; the rules of the comparison
        // are checked in the test above.
        std::stable_sort(l_names.begin(), l_names.end(), NameOrder::Less);
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", l_share);
        QTreeWidget* const lp_files = lp_view->Form().fileList;
        lp_view->Form().folderTree->setCurrentItem(FolderRow(lp_view->Form().folderTree, "Music"));
        // The lone folder may have been listed, and its names taken, while the share was received: its
        // sort is then under way or done, never made at once.
        QVERIFY(NameTreeSort::IsCollecting(lp_files) || NameTreeSort::IsSorting(lp_files) ||
                FileRows(lp_files) == l_names);
        QTRY_VERIFY(!NameTreeSort::IsSorting(lp_files));
        QCOMPARE(FileRows(lp_files), l_names);
        // Kept as a pointer to the row: sorting must move the rows and not make new ones, or the
        // current and selected row could not be found again below.
        QTreeWidgetItem* const lp_picked = lp_files->topLevelItem(7);
        lp_files->setCurrentItem(lp_picked);
        lp_files->header()->setSortIndicator(ShareViewTree::kFileColumn, Qt::DescendingOrder);
        QVERIFY(NameTreeSort::IsSorting(lp_files));
        QTRY_VERIFY(!NameTreeSort::IsSorting(lp_files));
        // No two names are equal, so the descending order is exactly the reverse of the ascending
        // one.
        std::reverse(l_names.begin(), l_names.end());
        QCOMPARE(FileRows(lp_files), l_names);
        QCOMPARE(lp_files->currentItem(), lp_picked);
        QCOMPARE(lp_files->selectedItems(), QList<QTreeWidgetItem*>({lp_picked}));
        lp_files->header()->setSortIndicator(ShareViewTree::kFileColumn, Qt::AscendingOrder);
        QVERIFY(NameTreeSort::IsSorting(lp_files));
        // Arrives while the sort by name is still running. If the result of that sort were put in
        // place afterwards, the rows would end up by name, and the two checks at the end would
        // fail.
        lp_files->header()->setSortIndicator(ShareViewTree::kSizeColumn, Qt::AscendingOrder);
        QVERIFY(NameTreeSort::IsSorting(lp_files));
        QTRY_VERIFY(!NameTreeSort::IsSorting(lp_files));
        // The last file is the smallest.
        QCOMPARE(lp_files->topLevelItem(0)->text(ShareViewTree::kFileColumn), QString("harbour track 149.mp3"));
        QCOMPARE(lp_files->topLevelItem(149)->text(ShareViewTree::kFileColumn), QString("Harbour track 0.mp3"));
    }

    // A folder of thousands of files is queued a slice per turn of the event loop, in order, its listed
    // rows marked as their files are queued; the queueing goes on when the view closes.
    void ALargeFolderIsQueuedInSlices()
    {
        FileInfoMap l_share;
        for (int l_file = 0; l_file < 30; ++l_file)
            l_share["Big"].insert(File(qPrintable(QString("track %1.mp3").arg(l_file, 2, 10, QChar('0'))), 1));
        l_share["Other"] = {File("other.mp3", 1)};
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", l_share);
        QTreeWidgetItem* const lp_big = FolderRow(lp_view->Form().folderTree, "Big");
        lp_view->Form().folderTree->setCurrentItem(lp_big);
        // Limits a slice to ten files. The first slice is queued inside the double click itself,
        // so ten downloads are there before the event loop has turned once, and the other twenty
        // follow while QTRY_COMPARE waits.
        SlicedLoop::SetSliceForTesting(0, 10);
        lp_view->OnFolderDoubleClicked(lp_big, 0);
        SlicedLoop::ResetSliceForTesting();
        QCOMPARE(Downloads().size(), 10);
        QStringList l_marked;
        for (QTreeWidgetItem* lp_row : lp_view->Form().fileList->findItems("*", Qt::MatchWildcard))
            if (!lp_row->icon(0).isNull())
                l_marked << lp_row->text(0);
        QCOMPARE(l_marked.size(), 10);
        QVERIFY(l_marked.contains("track 00.mp3") && l_marked.contains("track 09.mp3"));
        QTRY_COMPARE(Downloads().size(), 30);
        QCOMPARE(Downloads().first(), QString("Big|track 00.mp3|0"));
        QCOMPARE(Downloads().last(), QString("Big|track 29.mp3|0"));
        for (QTreeWidgetItem* lp_row : lp_view->Form().fileList->findItems("*", Qt::MatchWildcard))
            QVERIFY2(!lp_row->icon(0).isNull(), qPrintable(lp_row->text(0)));

        // Closed part-way, the view leaves the rest to be queued.
        g("download_entry").Remove();
        SlicedLoop::SetSliceForTesting(0, 10);
        lp_view->OnFolderDoubleClicked(lp_big, 0);
        SlicedLoop::ResetSliceForTesting();
        // Also sends the deferred deletes, so the view no longer exists while the remaining files
        // are queued. The queueing must hold on to nothing that belongs to the view.
        CloseAllViews();
        QTRY_COMPARE(Downloads().size(), 30);
    }

    // A stranger's folder and file names cannot place a download outside the download folder.
    void FolderDownloadsStayInsideTheDownloadFolder()
    {
        FileInfoMap l_share;
        l_share["Music"] = {File("good.mp3", 1)};
        // Two forms are tried: a folder whose last part is "..", which is dropped with its file,
        // and a file named "..", which is dropped while its neighbour fine.mp3 is still queued.
        l_share["Music\\.."] = {File("escape.mp3", 1)};
        l_share["Music\\Sub"] = {File("..", 1), File("fine.mp3", 1)};
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", l_share);
        lp_view->OnFolderDoubleClicked(FolderRow(lp_view->Form().folderTree, "Music"), 0);
        QCOMPARE(Downloads(), QStringList({"Music|good.mp3|0", "Music\\Sub|fine.mp3|1"}));
    }

    void ASecondListReplacesTheShareAndBothTrees()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        // The first share's item is gone once the second arrives, and its slot may hold the new one:
        // they are told apart by the serial the store gives each item it makes.
        QVERIFY(User("ann")["user_share"].IsNotNull());
        const quint64 l_first = User("ann")["user_share"].GetItem()->Serial();
        lp_view->Form().folderTree->setCurrentItem(FolderRow(lp_view->Form().folderTree, "Music"));
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 3);
        FileInfoMap l_second;
        l_second["Books"] = {File("novel.epub", 7)};
        Receive("ann", l_second);
        QVERIFY(User("ann")["user_share"].IsNotNull());
        QVERIFY(User("ann")["user_share"].GetItem()->Serial() != l_first);
        QCOMPARE(lp_view->Share(), User("ann")["user_share"]);
        QCOMPARE(VisibleFolders(lp_view->Form().folderTree), QStringList({"Books"}));
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 0);
        // Each row on screen has a node item in the store. One folder node and no file nodes,
        // counted over the whole store, show that the rows of the first list took their nodes with
        // them.
        QCOMPARE(static_cast<int>(g("user_share_folder_node").Size()), 1);
        QCOMPARE(static_cast<int>(g("user_share_file_node").Size()), 0);
        lp_view->Form().folderTree->setCurrentItem(lp_view->Form().folderTree->topLevelItem(0));
        QCOMPARE(FileRows(lp_view->Form().fileList), QStringList({"novel.epub"}));
    }

    void AnUnreachableUserIsToldOnce()
    {
        // This port has to turn up again in the link that the message offers for testing it.
        Settings::Write(SettingKey::ListeningPort, Value("2240"));
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        // Neither of these two concerns the view: the first is for the right user but another type
        // of connection, the second for the right type but another user.
        emit peerMessenger->ConnectionToUserFailed("ann", "F");
        emit peerMessenger->ConnectionToUserFailed("bea", "P");
        QVERIFY(!lp_view->Form().messageBrowser->toPlainText().contains("could not be"));
        emit peerMessenger->ConnectionToUserFailed("ann", "P");
        // Repeated on purpose: the message must appear once however often the connection fails.
        emit peerMessenger->ConnectionToUserFailed("ann", "P");
        const QString l_text = lp_view->Form().messageBrowser->toPlainText();
        QCOMPARE(l_text.count("A connection could not be successfully formed to the user."), 1);
        QVERIFY(lp_view->Form().messageBrowser->toHtml().contains("/porttest.php?port=2240"));
        // A share arriving later is still shown.
        Receive("ann", MusicShare());
        QVERIFY(lp_view->Form().messageBrowser->isHidden());
        QCOMPARE(lp_view->Form().folderTree->topLevelItemCount(), 2);
    }

    void BrowseToFolderBeforeTheShareArrives()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        // There are no folders yet, so the view has to remember the path and choose the folder
        // when the list arrives.
        lp_view->BrowseToFolder("Music\\Rock");
        Receive("ann", MusicShare());
        QCOMPARE(lp_view->Form().folderTree->currentItem()->text(0), QString("Rock"));
        QCOMPARE(FileRows(lp_view->Form().fileList), QStringList({"rock1.mp3"}));
        // A path that is not in the share leaves the chosen folder as it was.
        lp_view->BrowseToFolder("Nowhere");
        QCOMPARE(lp_view->Form().folderTree->currentItem()->text(0), QString("Rock"));
    }

    void AnEmptyShareSaysSo()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", FileInfoMap());
        QVERIFY(lp_view->Form().messageBrowser->toPlainText().contains("No files returned."));
        QVERIFY(lp_view->Form().folderTree->isHidden());
    }

    void ClosingTheViewRemovesTheReceivedShare()
    {
        mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        // A share this small is removed within the call, so the counts below need no waiting;
        // compare the large lists further down.
        CloseAllViews();
        QVERIFY(User("ann")["user_share"].IsNull());
        QVERIFY(User("ann")["user_share_tab"].IsNull());
        QCOMPARE(static_cast<int>(g("user_share_folder").Size()), 0);
        // Browsing again asks again.
        g("unsent_message").Remove();
        mp_fixture->mp_shares->OpenShareBrowse("ann");
        QCOMPARE(UsersFixture::SentCodes("ann"), QList<quint32>({4}));
    }

    // A large list is made into rows over several turns of the event loop: the window answers while
    // the view builds, and a newer list replaces one still being built.
    void ALargeListIsBuiltWhileTheWindowAnswers()
    {
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        bool l_answeredBeforeShown = false;
        // Fires on the first turn of the event loop after Receive. If the tree is still hidden
        // then, the loop got its turn before the build was finished. The lambda writes to a local
        // variable, which lives on through the wait below.
        QTimer::singleShot(0, [&]() { l_answeredBeforeShown = lp_view->Form().folderTree->isHidden(); });
        Receive("ann", LargeShare(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!lp_view->Form().folderTree->isHidden(), 120000);
        QVERIFY(l_answeredBeforeShown);
        QCOMPARE(static_cast<int>(g("user_share_file").Size()), 20000);

        // The shares replaced, whole or half built, leave over the next turns.
        Receive("ann", LargeShare(20000));
        // Follows at once, while the large list before it is only partly built. The new list is
        // small enough to be shown when the call returns, so the tree is checked without a wait.
        Receive("ann", MusicShare());
        QCOMPARE(VisibleFolders(lp_view->Form().folderTree),
                 QStringList({"Music", "Jazz", "Pop", "Rock", "Live", "Clips"}));
        // Ten files are those of MusicShare; the large shares shrink a slice at a time until
        // nothing else is left.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(g("user_share_file").Size()), 10, 120000);
        QCOMPARE(static_cast<int>(g("user_share_folder").Size()), 6);
        // The name items go too once no file uses them, otherwise names from lists long gone would
        // pile up in the store.
        QVERIFY(d["user_share_file_name"]->HasItem(Value("file 19999.mp3")).IsNull());
    }

    // A stranger's folders may nest far deeper than any real share: the view leaves out what lies
    // deeper than its limit, says so, and walks the rest without running the stack out.
    void DeeplyNestedFolders()
    {
        LogRecorder l_log;
        SetLogSink(&l_log);
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        // Levels 0 to 256 are kept, which makes 257 folders; the other 1500 - 257 = 1243 are the
        // number in the log line.
        Receive("ann", NestedShare(1500));
        QTRY_VERIFY_WITH_TIMEOUT(!lp_view->Form().folderTree->isHidden(), 120000);
        SetLogSink(nullptr);
        QVERIFY2(l_log.m_lines.contains(
                     "Browse: Share list of user ann: 1243 folders nested deeper than 256 levels not shown"),
                 qPrintable(l_log.m_lines.join('\n')));
        QCOMPARE(lp_view->DeepestLevel(), 256);
        QCOMPARE(static_cast<int>(g("user_share_folder").Size()), 257);
        QTreeWidgetItem* lp_top = lp_view->Form().folderTree->topLevelItem(0);
        // Every folder is named "d", so this hides the whole chain. The next filter, "deep",
        // matches the file in each folder and brings it back. Both have to work through all 257
        // levels.
        lp_view->Form().filterEdit->setText("-d");
        QVERIFY(lp_top->isHidden());
        lp_view->Form().filterEdit->setText("deep");
        QVERIFY(!lp_top->isHidden());
        lp_view->Form().filterEdit->clear();
        lp_view->OnFolderDoubleClicked(lp_top, 0);
        // One file from each folder that was kept; the folders left out of the view are not
        // downloaded either.
        QTRY_COMPARE(Downloads().size(), 257);
        CloseAllViews();
        // The nodes of the rows go with the view at once, while the folders of the share leave
        // over later turns, hence the wait on the next check.
        QCOMPARE(static_cast<int>(g("user_share_folder_node").Size()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(g("user_share_folder").Size()), 0, 120000);
    }

    // A share of thousands of folders opened whole is a wall of folders: it opens one level deep, and
    // the view says how many folders and files there are.
    void LargeSharesOpenOneLevelDeepAndCountTheirFolders_data()
    {
        QTest::addColumn<int>("artists");
        QTest::addColumn<int>("albums");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<bool>("artistsOpen");
        QTest::addColumn<bool>("albumsOpen");
        QTest::newRow("small") << 2 << 3 << "20 folders, 24 files" << true << true;
        // Opening the artists shows 25 + 25 * 4 = 125 rows, which is still done; the albums with
        // their discs stay closed.
        QTest::newRow("large")
            << 25 << 4
            << "325 folders, 400 files; only the top level is open (click a folder, then Expand Level on the tool "
               "bar opens more)"
            << true << false;
        // Here the artists alone would open to 100 + 400 = 500 rows, so even the top level stays
        // closed.
        QTest::newRow("large at the top")
            << 100 << 4
            << "1,300 folders, 1,600 files; all are closed (click a folder, then Expand Level on the tool bar "
               "opens them)"
            << false << false;
    }

    void LargeSharesOpenOneLevelDeepAndCountTheirFolders()
    {
        QFETCH(int, artists);
        QFETCH(int, albums);
        QFETCH(QString, counts);
        QFETCH(bool, artistsOpen);
        QFETCH(bool, albumsOpen);
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", ArtistShare(artists, albums));
        QTRY_VERIFY_WITH_TIMEOUT(!lp_view->Form().folderTree->isHidden(), 120000);
        QTreeWidget* lp_tree = lp_view->Form().folderTree;
        QVERIFY(lp_view->Form().shareCountLabel->isVisibleTo(lp_view));
        QCOMPARE(lp_view->Form().shareCountLabel->text(), counts);
        QCOMPARE(lp_tree->topLevelItem(0)->isExpanded(), artistsOpen);
        QCOMPARE(lp_tree->topLevelItem(0)->child(0)->isExpanded(), albumsOpen);
        // The small share is already open all the way, so there is no next level to try.
        if (albumsOpen)
            return;
        // Expand Level goes on from the level shown.
        mp_fixture->mp_shares->Form().tabControl->setCurrentWidget(lp_view);
        mp_fixture->mp_shares->OnToolBarActionTriggered(nullptr, "expand_level");
        QVERIFY(lp_tree->topLevelItem(0)->isExpanded());
        // One step opens the level after the one shown. With the artists already open, the albums
        // follow; with everything closed, only the artists open and the albums stay shut. Both
        // cases equal artistsOpen.
        QCOMPARE(lp_tree->topLevelItem(0)->child(0)->isExpanded(), artistsOpen);
        // The count line tells the truth after each action.
        lp_view->ExpandAll();
        // With everything open there is nothing to explain, so only the part before the semicolon
        // remains, such as "325 folders, 400 files".
        QCOMPARE(lp_view->Form().shareCountLabel->text(), counts.section(';', 0, 0));
        lp_view->CollapseAll();
        QVERIFY2(lp_view->Form().shareCountLabel->text().endsWith("; all are closed (click a folder, then Expand "
                                                                  "Level on the tool bar opens them)"),
                 qPrintable(lp_view->Form().shareCountLabel->text()));
        // CollapseAll sets the level back as well, so the next step starts again at the top and
        // does not go on from the deepest.
        lp_view->ExpandLevel();
        QVERIFY(lp_view->Form().shareCountLabel->text().contains("only the top level is open"));
    }

    // A user met nowhere in the window can be browsed by name.
    void BrowsingByName()
    {
        Ui::SharesForm& l_form = mp_fixture->mp_shares->Form();
        // Return in an empty field opens no tab and asks nobody.
        QTest::keyClick(l_form.browseUserEdit, Qt::Key_Return);
        QCOMPARE(l_form.tabControl->count(), 0);
        l_form.browseUserEdit->setText("  bea ");
        QTest::keyClick(l_form.browseUserEdit, Qt::Key_Return);
        QCOMPARE(l_form.tabControl->count(), 1);
        QCOMPARE(l_form.tabControl->tabText(0), QString("bea"));
        QCOMPARE(UsersFixture::SentCodes("bea"), QList<quint32>({4}));
        QVERIFY(l_form.browseUserEdit->text().isEmpty());
        l_form.browseUserEdit->setText("bea");
        // The button does the same as Return, and a user who is already browsed gets no second
        // tab.
        l_form.browseUserButton->click();
        QCOMPARE(l_form.tabControl->count(), 1);
    }

    void ExpandLevelGoesOneLevelDeeperUntilTheDeepest()
    {
        // Starts with everything closed, so that the steps can be counted. The other tests rely on
        // "yes", which is written just once for the run, so it is put back right after the list is
        // received, before any check could return early.
        Settings::Write(SettingKey::ExpandNewShares, Value("no"));
        ShareForm* lp_view = mp_fixture->mp_shares->OpenShareBrowse("ann");
        Receive("ann", MusicShare());
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
        QTreeWidgetItem* lp_music = FolderRow(lp_view->Form().folderTree, "Music");
        QTreeWidgetItem* lp_rock = FolderRow(lp_view->Form().folderTree, "Rock");
        QVERIFY(!lp_music->isExpanded());
        // The tool bar's action is for the tab in front, so the view has to be that one.
        mp_fixture->mp_shares->Form().tabControl->setCurrentWidget(lp_view);
        mp_fixture->mp_shares->OnToolBarActionTriggered(nullptr, "expand_level");
        QVERIFY(lp_music->isExpanded());
        QVERIFY(!lp_rock->isExpanded());
        QCOMPARE(mp_fixture->mp_actionBar->WidgetActionText(lp_view->Form().folderTree, "expand_level"),
                 QString("Expand Level [1]"));
        mp_fixture->mp_shares->OnToolBarActionTriggered(nullptr, "expand_level");
        QVERIFY(lp_rock->isExpanded());
        // A step too many: level 2, where Live lies, is the deepest, so the number in the action's
        // text stops at 2.
        mp_fixture->mp_shares->OnToolBarActionTriggered(nullptr, "expand_level");
        QCOMPARE(mp_fixture->mp_actionBar->WidgetActionText(lp_view->Form().folderTree, "expand_level"),
                 QString("Expand Level [2]"));
        mp_fixture->mp_shares->OnToolBarActionTriggered(nullptr, "collapse_all");
        QVERIFY(!lp_music->isExpanded());
    }
};

QTEST_MAIN(TestBrowseView)
#include "tst_BrowseView.moc"
