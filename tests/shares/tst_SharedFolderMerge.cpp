#include <QtTest>

#include "shares/ShareTokens.h"
#include "shares/SharedFolderMerge.h"
#include "store/base/SliceBudget.h"
#include "tests/support/ShareManagers.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// "name:size" pairs, as a folder's files are written in the tables.
QVector<FolderWalkResult::File> Files(const QStringList& i_files)
{
    QVector<FolderWalkResult::File> l_files;
    for (const QString& l_file : i_files)
        l_files.append({l_file.section(':', 0, 0), l_file.section(':', 1).toLongLong()});
    return l_files;
}

}

// The merge over the share records alone: the schema comes from a shares manager, whose own merge
// stays idle; this one is told its facts by the test.
class TestSharedFolderMerge final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private:
    std::unique_ptr<SharedFolderMerge> mp_merge;
    std::vector<SharedFolderMerge::Outcome> m_outcomes;
    QStringList m_mp3Requests;
    // The roots the walks spoke for, "path:found" or "path:missing".
    QStringList m_rootsWalked;
    QStringList m_filesMet;
    QStringList m_rootsScannedSince;
    int m_unitsPerSlice = 1000;

    void NewMerge()
    {
        SharedFolderMerge::Hooks l_hooks;
        // A slice of exactly m_unitsPerSlice files: the unit after them finds the time spent.
        l_hooks.m_budget = [this] { return SliceBudget(0, m_unitsPerSlice + 1); };
        l_hooks.m_isRootScannedAfter = [this](const QString& i_root, quint64) {
            return m_rootsScannedSince.contains(i_root);
        };
        l_hooks.m_fileMet = [this](Item* ip_file, Item* ip_folder, const ShareTokenIndex::Tokens& i_folderTokens,
                                   const QString& i_name) {
            const bool l_tokensRight = i_folderTokens == ShareTokens::Of(ItemPtr(ip_folder).AsString().toLower());
            m_filesMet << ItemPtr(ip_folder).AsString() + "/" + i_name + (l_tokensRight ? "" : " (wrong tokens)");
            QCOMPARE(ItemPtr(ip_file)["shared_file_name"].AsString(), i_name);
        };
        l_hooks.m_mp3Required = [this](const QString& i_path) { m_mp3Requests << i_path; };
        l_hooks.m_rootWalked = [this](const QString& i_root, bool i_found) {
            m_rootsWalked << i_root + (i_found ? ":found" : ":missing");
        };
        l_hooks.m_merged = [this](const SharedFolderMerge::Outcome& i_outcome) {
            m_outcomes.push_back(i_outcome);
            mp_merge->StartNext();
        };
        mp_merge = std::make_unique<SharedFolderMerge>(&ShareTokens::Of, std::move(l_hooks));
    }

    // A folder record under a root, with files "name:size".
    static void Records(const QString& i_root, const QString& i_folder, const QStringList& i_files)
    {
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value(i_folder));
        l_folder += d["shared_folder"]->GetItem(Value(i_root));
        for (const FolderWalkResult::File& l_walked : Files(i_files)) {
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += l_folder;
            l_file += d["shared_file_name"]->GetItem(Value(l_walked.m_name));
            l_file += d["shared_file_size"]->GetItem(Value(static_cast<long long>(l_walked.m_size)));
        }
    }

    // Every file record as "folder/name:size", sorted.
    static QStringList State()
    {
        QStringList l_state;
        for (const ItemPtr l_file : d["shared_file"]->GetItems())
            l_state << l_file["shared_file_folder"].AsString() + "/" + l_file["shared_file_name"].AsString() + ":" +
                           l_file["shared_file_size"].AsString();
        l_state.sort();
        return l_state;
    }

    bool MergeAndWait(const FolderWalkResult& i_walk, quint64 i_generation = 1,
                      SharedFolderMerge::WalkKind i_kind = SharedFolderMerge::WalkKind::Rescan)
    {
        const size_t l_before = m_outcomes.size();
        mp_merge->Queue(i_walk, i_generation, i_kind);
        return QTest::qWaitFor([&] { return m_outcomes.size() > l_before && !mp_merge->IsRunning(); }, kWaitMs);
    }

private slots:
    void initTestCase() { StartShareManagers(); }

    void cleanupTestCase()
    {
        mp_merge.reset();
        StopShareManagers();
    }

    void init()
    {
        d.RemoveAllItems();
        m_outcomes.clear();
        m_mp3Requests.clear();
        m_rootsWalked.clear();
        m_filesMet.clear();
        m_rootsScannedSince.clear();
        m_unitsPerSlice = 1000;
        NewMerge();
    }

    // One folder's records before, the walk's files, slices of one file or of many: what the merge
    // adds, removes and keeps, and which files go to the analysis.
    void FolderMergeDecisions_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("walked");
        QTest::addColumn<int>("unitsPerSlice");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("mp3");

        for (const int l_units : {1, 1000}) {
            const QByteArray l_slices = l_units == 1 ? " (one file a slice)" : "";
            QTest::newRow("new folder" + l_slices) << QStringList() << QStringList{"a:1", "b:2"} << l_units
                                                   << QStringList{"/r/f/a:1", "/r/f/b:2"} << 2 << 0 << QStringList();
            QTest::newRow("unchanged" + l_slices) << QStringList{"a:1", "b:2"} << QStringList{"b:2", "a:1"} << l_units
                                                  << QStringList{"/r/f/a:1", "/r/f/b:2"} << 0 << 0 << QStringList();
            QTest::newRow("size changed keeps the record" + l_slices)
                << QStringList{"a:1"} << QStringList{"a:7"} << l_units << QStringList{"/r/f/a:7"} << 0 << 0
                << QStringList();
            QTest::newRow("gone from disk" + l_slices) << QStringList{"a:1", "b:2", "c:3"} << QStringList{"b:2"}
                                                       << l_units << QStringList{"/r/f/b:2"} << 0 << 2 << QStringList();
            QTest::newRow("second record of one name" + l_slices)
                << QStringList{"a:1", "a:1"} << QStringList{"a:1"} << l_units << QStringList{"/r/f/a:1"} << 0 << 1
                << QStringList();
            QTest::newRow("names differ in case only" + l_slices)
                << QStringList{"Song.ogg:1"} << QStringList{"song.ogg:1"} << l_units << QStringList{"/r/f/song.ogg:1"}
                << 1 << 1 << QStringList();
            QTest::newRow("two spellings of mp3 analysed" + l_slices)
                << QStringList() << QStringList{"a.mp3:1", "b.MP3:1", "c.Mp3:1", ".mp3:1"} << l_units
                << QStringList{"/r/f/.mp3:1", "/r/f/a.mp3:1", "/r/f/b.MP3:1", "/r/f/c.Mp3:1"} << 4 << 0
                << QStringList{"/r/f/a.mp3", "/r/f/b.MP3"};
        }
    }
    void FolderMergeDecisions()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, walked);
        QFETCH(int, unitsPerSlice);
        QFETCH(QStringList, after);
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(QStringList, mp3);

        Records("/r", "/r/f", before);
        m_unitsPerSlice = unitsPerSlice;
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/r", true, {{"/r/f", Files(walked)}}});
        QVERIFY(MergeAndWait(l_walk));

        QCOMPARE(State(), after);
        QCOMPARE(int(m_outcomes.size()), 1);
        QCOMPARE(m_outcomes[0].m_filesAdded, added);
        QCOMPARE(m_outcomes[0].m_filesRemoved, removed);
        QCOMPARE(m_outcomes[0].m_filesMerged, walked.size());
        QCOMPARE(m_mp3Requests, mp3);
        // Every walked file is met once, with its folder's tokens, for the search index.
        QCOMPARE(m_filesMet.size(), walked.size());
        QVERIFY(m_filesMet.filter("wrong tokens").isEmpty());
        QCOMPARE(mp_merge->WalkFilesHeld(), 0);
    }

    // A folder the walk no longer lists: it goes with its files when every root it hangs under is one
    // the walk covers; a root rescanned since the walk keeps its records. A root missing on disk is
    // covered with nothing listed: every folder under it alone goes, whatever the walk holds for it.
    void UnlistedFolderDecisions_data()
    {
        QTest::addColumn<bool>("alsoUnderOtherRoot");
        QTest::addColumn<bool>("rootScannedSince");
        QTest::addColumn<bool>("rootAvailable");
        QTest::addColumn<bool>("folderStays");
        QTest::addColumn<int>("keptFiles");
        QTest::addColumn<int>("removed");

        QTest::newRow("under the walked root alone") << false << false << true << false << 1 << 2;
        QTest::newRow("also under a root the walk leaves alone") << true << false << true << true << 1 << 0;
        QTest::newRow("root rescanned since the walk") << false << true << true << true << 1 << 0;
        QTest::newRow("root missing or unreadable") << false << false << false << false << 0 << 3;
        QTest::newRow("root missing, folder also under another") << true << false << false << true << 0 << 1;
    }
    void UnlistedFolderDecisions()
    {
        QFETCH(bool, alsoUnderOtherRoot);
        QFETCH(bool, rootScannedSince);
        QFETCH(bool, rootAvailable);
        QFETCH(bool, folderStays);
        QFETCH(int, keptFiles);
        QFETCH(int, removed);

        Records("/r", "/r/kept", {"k:1"});
        Records("/r", "/r/gone", {"x:1", "y:2"});
        if (alsoUnderOtherRoot)
            d["shared_file_folder"]->HasItem(Value("/r/gone")) += d["shared_folder"]->GetItem(Value("/other"));
        if (rootScannedSince)
            m_rootsScannedSince << "/r";
        m_unitsPerSlice = 1;
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/r", rootAvailable, {{"/r/kept", Files({"k:1"})}}});
        QVERIFY(MergeAndWait(l_walk));

        QCOMPARE(d["shared_file_folder"]->HasItem(Value("/r/gone")).IsNotNull(), folderStays);
        QCOMPARE(State().filter("/r/gone/").size(), folderStays ? 2 : 0);
        QCOMPARE(State().filter("/r/kept/").size(), keptFiles);
        QCOMPARE(m_outcomes[0].m_filesRemoved, removed);
        // The root stays shared, missing or not: the files come back when it does.
        QVERIFY(d["shared_folder"]->HasItem(Value("/r")).IsNotNull());
        // A walk that no longer speaks for the root tells nothing of it.
        const QStringList l_told{QString("/r:") + (rootAvailable ? "found" : "missing")};
        QCOMPARE(m_rootsWalked, rootScannedSince ? QStringList() : l_told);
        // A listed folder's mark is taken off once the walk is merged.
        const ItemPtr l_kept = d["shared_file_folder"]->HasItem(Value("/r/kept"));
        QVERIFY(l_kept.IsNull() || !l_kept.IsConnected("is_scanned"));
    }

    // A walk of two roots stops inside the first root's folder; the first root is then rescanned or
    // unshared. The second root is merged from its first file, and, being covered, loses the folder
    // that went from disk; a first folder shorter than where the first stopped is no read past its end.
    void RootLeftPartWayLeavesNoPositionBehind_data()
    {
        QTest::addColumn<bool>("unshared");
        QTest::addColumn<QStringList>("secondFolder");

        const QStringList l_long{"1:1", "2:1", "3:1", "4:1", "5:1"};
        const QStringList l_short{"1:1"};
        QTest::newRow("rescanned, next folder as long") << false << l_long;
        QTest::newRow("unshared, next folder as long") << true << l_long;
        QTest::newRow("rescanned, next folder shorter") << false << l_short;
        QTest::newRow("unshared, next folder shorter") << true << l_short;
    }
    void RootLeftPartWayLeavesNoPositionBehind()
    {
        QFETCH(bool, unshared);
        QFETCH(QStringList, secondFolder);

        d["shared_folder"]->GetItem(Value("/a"));
        Records("/b", "/b/gone", {"x:1"});
        m_unitsPerSlice = 3;
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/a", true, {{"/a/f", Files({"a1:1", "a2:1", "a3:1", "a4:1", "a5:1"})}}});
        l_walk.m_roots.append({"/b", true, {{"/b/g", Files(secondFolder)}, {"/b/h", Files({"h:1"})}}});
        const size_t l_before = m_outcomes.size();
        mp_merge->Queue(l_walk, 1, SharedFolderMerge::WalkKind::Rescan);
        QCOMPARE(State().filter("/a/f/").size(), 3);
        if (unshared)
            d["shared_folder"]->HasItem(Value("/a")).Remove();
        else
            m_rootsScannedSince << "/a";
        QVERIFY(QTest::qWaitFor([&] { return m_outcomes.size() > l_before && !mp_merge->IsRunning(); }, kWaitMs));

        QStringList l_expected;
        for (const FolderWalkResult::File& l_file : Files(secondFolder))
            l_expected << "/b/g/" + l_file.m_name + ":1";
        l_expected << "/b/h/h:1";
        QCOMPARE(State().filter("/b/"), l_expected);
        QVERIFY(d["shared_file_folder"]->HasItem(Value("/b/gone")).IsNull());
    }

    // The folder's record goes between two slices of its merge, and may be made again before the
    // next: the record the folder ends with holds every file of the walk, those met before included,
    // once each.
    void FolderRecordGoneInsideItsMerge_data()
    {
        QTest::addColumn<bool>("filesToo");
        QTest::addColumn<QStringList>("madeAgain");

        QTest::newRow("record and files removed") << true << QStringList();
        QTest::newRow("record removed, files left without folder") << false << QStringList();
        QTest::newRow("made again with the files met") << true << QStringList{"a:1", "b:1"};
        QTest::newRow("made again with other files") << true << QStringList{"b:1", "z:9"};
    }
    void FolderRecordGoneInsideItsMerge()
    {
        QFETCH(bool, filesToo);
        QFETCH(QStringList, madeAgain);

        d["shared_folder"]->GetItem(Value("/r"));
        m_unitsPerSlice = 2;
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/r", true, {{"/r/f", Files({"a:1", "b:1", "c:1", "d:1", "e:1"})}}});
        const size_t l_before = m_outcomes.size();
        mp_merge->Queue(l_walk, 1, SharedFolderMerge::WalkKind::Rescan);
        QCOMPARE(State(), (QStringList{"/r/f/a:1", "/r/f/b:1"}));
        const ItemPtr l_folder = d["shared_file_folder"]->HasItem(Value("/r/f"));
        if (filesToo)
            l_folder.GetItem()->ConnectedItems(d["shared_file"]).Remove();
        l_folder.Remove();
        if (!madeAgain.isEmpty())
            Records("/r", "/r/f", madeAgain);
        QVERIFY(QTest::qWaitFor([&] { return m_outcomes.size() > l_before && !mp_merge->IsRunning(); }, kWaitMs));

        QCOMPARE(State(), (QStringList{"/r/f/a:1", "/r/f/b:1", "/r/f/c:1", "/r/f/d:1", "/r/f/e:1"}));
    }

    // Records that lost their folder (an older data file leaves them) go at the end of a merge.
    void FilesWithoutFolderGo()
    {
        Records("/r", "/r/f", {"a:1"});
        d["shared_file"]->NewItem() += d["shared_file_name"]->GetItem(Value("lost"));
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/r", true, {{"/r/f", Files({"a:1"})}}});
        QVERIFY(MergeAndWait(l_walk));
        QCOMPARE(State(), QStringList{"/r/f/a:1"});
        QCOMPARE(m_outcomes[0].m_filesRemoved, 1);
    }

    // A walk's parts join the walk they continue, even while it is merged; another walker's walk waits
    // its turn; the outcomes come in order.
    void WalksQueueAndJoin()
    {
        using Kind = SharedFolderMerge::WalkKind;
        m_unitsPerSlice = 1;
        d["shared_folder"]->GetItem(Value("/n"));
        d["shared_folder"]->GetItem(Value("/r"));
        FolderWalkResult l_first;
        l_first.m_complete = false;
        l_first.m_roots.append({"/r", true, {{"/r/a", Files({"1:1", "2:1", "3:1"})}}});
        mp_merge->Queue(l_first, 1, Kind::Startup);
        QVERIFY(mp_merge->IsRunning());
        FolderWalkResult l_added;
        l_added.m_roots.append({"/n", true, {{"/n", Files({"n:1"})}}});
        mp_merge->Queue(l_added, 2, Kind::AddedRoot);
        QVERIFY(mp_merge->HasWaiting());
        FolderWalkResult l_rest;
        l_rest.m_roots.append({"/r", true, {{"/r/b", Files({"4:1"})}}});
        QTest::qWait(0);
        mp_merge->Queue(l_rest, 1, Kind::Startup);
        QVERIFY(QTest::qWaitFor([&] { return m_outcomes.size() == 2 && !mp_merge->IsRunning(); }, kWaitMs));

        QCOMPARE(int(m_outcomes[0].m_kind), int(Kind::Startup));
        QCOMPARE(m_outcomes[0].m_filesAdded, 4);
        QCOMPARE(int(m_outcomes[1].m_kind), int(Kind::AddedRoot));
        QCOMPARE(m_outcomes[1].m_generation, quint64(2));
        QCOMPARE(m_outcomes[1].m_filesAdded, 1);
        QCOMPARE(State(), (QStringList{"/n/n:1", "/r/a/1:1", "/r/a/2:1", "/r/a/3:1", "/r/b/4:1"}));
        QVERIFY(!mp_merge->HasWaiting());
    }

    // The synchronous scan's steps, without the slices: gathered records met, the rest removed.
    void FolderStepsWithoutSlices()
    {
        Records("/r", "/r/f", {"a:1", "b:1"});
        SharedFolderMerge::FolderRecords l_records;
        l_records.m_folder = d["shared_file_folder"]->HasItem(Value("/r/f"));
        mp_merge->FillFolderRecords(l_records);
        QCOMPARE(int(l_records.m_unmet.size()), 2);
        const ShareTokenIndex::Tokens l_tokens = ShareTokens::Of("/r/f");
        QVERIFY(!mp_merge->ProcessFile("/r/f", {"a", 1}, l_records, l_tokens));
        QVERIFY(mp_merge->ProcessFile("/r/f", {"c", 3}, l_records, l_tokens));
        QCOMPARE(SharedFolderMerge::RemoveStaleFiles(l_records), 1);
        QCOMPARE(State(), (QStringList{"/r/f/a:1", "/r/f/c:3"}));
    }
};

QTEST_GUILESS_MAIN(TestSharedFolderMerge)
#include "tst_SharedFolderMerge.moc"
