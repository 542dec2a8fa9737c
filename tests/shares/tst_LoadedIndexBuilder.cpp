/*
 * Checks that an index built on the builder's own thread and one filled in slices come out the
 * same. Records are loaded into the store, StartBuild or IndexInSlices sets the builder going, and
 * the test then runs the event loop until the index holds the expected number of files. Files
 * added in slices pass through a callback that counts them, so the count tells which way was
 * taken. Index then turns the result into sorted text that can be compared.
 */
#include <QtTest>

#include "shares/LoadedIndexBuilder.h"
#include "shares/ShareTokens.h"
#include "store/base/SliceBudget.h"
#include "tests/support/ShareManagers.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// ItemPtr takes a pointer to a non-const Item, hence the cast; the item is only read here.
ShareTokenIndex::Tokens NameTokens(const Item* ip_file)
{
    return ShareTokens::Of(ItemPtr(const_cast<Item*>(ip_file))["shared_file_name"].AsString().toLower());
}

}

// The loaded records' index, built on its own thread or in slices; the schema comes from a shares
// manager, whose own index stays empty.
class TestLoadedIndexBuilder final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private:
    // Declared before the builder, which refers to it: members are destroyed in reverse order, so
    // the builder goes first.
    std::unique_ptr<ShareTokenIndex> mp_index;
    std::unique_ptr<LoadedIndexBuilder> mp_builder;
    // Counts the files that came through the slice callback; it stays 0 when a build is taken over
    // whole.
    int m_indexedInSlices = 0;

    void NewBuilder()
    {
        // The old builder refers to the old index, which the next assignment destroys, so it has
        // to go first.
        mp_builder.reset();
        mp_index = std::make_unique<ShareTokenIndex>(
            [](const Item* ip_file, ShareTokenIndex::Tokens& o_tokens) { o_tokens = NameTokens(ip_file); },
            [](const Item* ip_folder, ShareTokenIndex::Tokens& o_tokens) {
                o_tokens = ShareTokens::Of(ItemPtr(const_cast<Item*>(ip_folder)).AsString().toLower());
            });
        // As the manager indexes a file: the folder's tokens through the folder, its own besides.
        const auto l_indexFile = [this](Item* ip_file, Item* ip_folder, const ShareTokenIndex::Tokens& i_folderTokens,
                                        const QString& i_name) {
            // The callback reaches mp_builder through this when it runs, so it can be made before
            // the builder is, but must not run until mp_builder is set.
            ++m_indexedInSlices;
            const ShareTokenIndex::Tokens l_name = ShareTokens::Of(i_name.toLower());
            ShareTokenIndex::Tokens l_own;
            // Both ranges must be sorted for set_difference. For "Track 3.ogg" in "/load/Album 3"
            // the token 3 is already the folder's, so only 3.ogg, ogg and track are the file's
            // own.
            std::set_difference(l_name.begin(), l_name.end(), i_folderTokens.begin(), i_folderTokens.end(),
                                std::back_inserter(l_own));
            // AddFolder is called again for every file of a folder; 100 files in 4 folders still
            // have to leave a folder count of 4.
            mp_index->AddFile(ip_file, mp_index->AddFolder(ip_folder, i_folderTokens), l_own);
            mp_builder->NoteChange();
        };
        mp_builder = std::make_unique<LoadedIndexBuilder>(
            *mp_index, &ShareTokens::Of, [] { return SliceBudget(0, 3); }, l_indexFile);
    }

    // Folders of files as a load gives them back.
    static void LoadRecords(int i_folders, int i_filesPerFolder)
    {
        // Names repeat from folder to folder: 4 folders of 25 files give 100 records but 25
        // different names, so only the folder tells such files apart.
        const ItemPtr l_root = d["shared_folder"]->GetItem(Value("/load"));
        for (int l_folder = 0; l_folder < i_folders; ++l_folder) {
            const ItemPtr l_folderItem =
                d["shared_file_folder"]->GetItem(Value(QStringLiteral("/load/Album %1").arg(l_folder)));
            l_folderItem += l_root;
            for (int l_file = 0; l_file < i_filesPerFolder; ++l_file) {
                const ItemPtr l_record = d["shared_file"]->NewItem();
                l_record += l_folderItem;
                l_record += d["shared_file_name"]->GetItem(Value(QStringLiteral("Track %1.ogg").arg(l_file)));
            }
        }
    }

    // Every file's tokens, whole (its folder's and its own), as "folder/name: tokens", sorted.
    QStringList Index() const
    {
        QStringList l_lines;
        for (const ItemPtr l_file : d["shared_file"]->GetItems()) {
            QStringList l_tokens;
            for (const std::string& l_token : mp_index->TokensOf(l_file.GetItem()))
                l_tokens << QString::fromStdString(l_token);
            // Sorted so that the text does not depend on the order in which the index gives the
            // tokens.
            l_tokens.sort();
            l_lines << l_file["shared_file_folder"].AsString() + "/" + l_file["shared_file_name"].AsString() + ": " +
                           l_tokens.join(' ');
        }
        l_lines.sort();
        return l_lines;
    }

private slots:
    void initTestCase() { StartShareManagers(); }

    void cleanupTestCase()
    {
        // The builder goes before the index it refers to, and both go before the managers that set
        // up the records' schema.
        mp_builder.reset();
        mp_index.reset();
        StopShareManagers();
    }

    void init()
    {
        // Runs before each test function and each data row, so no row sees the records, count or
        // index of the one before.
        d.RemoveAllItems();
        m_indexedInSlices = 0;
        NewBuilder();
    }

    // The facts when a build comes back, and what is done with it.
    void Decisions_data()
    {
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("indexEmpty");
        QTest::addColumn<int>("builtFiles");
        QTest::addColumn<int>("copiedFiles");
        QTest::addColumn<bool>("takeOver");
        QTest::addColumn<bool>("slices");

        // The rows expect a build to be taken over when it succeeded, nothing changed since the
        // copy and the index is still empty. Slices are wanted when it is refused or falls short.
        QTest::newRow("current and whole") << true << false << true << 10 << 10 << true << false;
        // Both at once: the 8 files built are taken over, and the slices are left to index the
        // other 2 of the 10.
        QTest::newRow("current, names it could not read") << true << false << true << 8 << 10 << true << true;
        QTest::newRow("records changed meanwhile") << true << true << true << 10 << 10 << false << true;
        QTest::newRow("index filled meanwhile") << true << false << false << 10 << 10 << false << true;
        QTest::newRow("memory ran out") << false << false << true << 0 << 10 << false << true;
    }
    void Decisions()
    {
        QFETCH(bool, built);
        QFETCH(bool, changed);
        QFETCH(bool, indexEmpty);
        QFETCH(int, builtFiles);
        QFETCH(int, copiedFiles);
        QFETCH(bool, takeOver);
        QFETCH(bool, slices);

        LoadedIndexBuilder::BuildFacts l_facts;
        l_facts.m_built = built;
        l_facts.m_changedSinceCopy = changed;
        l_facts.m_indexEmpty = indexEmpty;
        l_facts.m_builtFiles = size_t(builtFiles);
        l_facts.m_copiedFiles = size_t(copiedFiles);
        // Decide works from the facts alone, so no thread has to be brought into each of these
        // states.
        const LoadedIndexBuilder::BuildDecision l_decision = LoadedIndexBuilder::Decide(l_facts);
        QCOMPARE(l_decision.m_takeOver, takeOver);
        QCOMPARE(l_decision.m_indexInSlices, slices);
    }

    // Built on its thread or, when a record changed meanwhile, in slices: the same index either way.
    void BuildOrSlices_data()
    {
        QTest::addColumn<bool>("changeMeanwhile");
        QTest::newRow("taken over") << false;
        QTest::newRow("stale, indexed in slices") << true;
    }
    void BuildOrSlices()
    {
        QFETCH(bool, changeMeanwhile);
        LoadRecords(4, 25);
        QVERIFY(mp_builder->StartBuild());
        QVERIFY(mp_builder->IsBuilding());
        // A second start while one runs is the same build.
        QVERIFY(mp_builder->StartBuild());
        // Only the note is given, no record is touched, so both rows can expect the same index.
        if (changeMeanwhile)
            mp_builder->NoteChange();
        // The end of the build is not enough to wait for: a stale one ends before the slices have
        // filled the index with its 4 * 25 files.
        QVERIFY(QTest::qWaitFor([this] { return !mp_builder->IsBuilding() && mp_index->FileCount() == 100; }, kWaitMs));
        QCOMPARE(m_indexedInSlices, changeMeanwhile ? 100 : 0);
        QCOMPARE(mp_index->FolderCount(), size_t(4));
        const QStringList l_index = Index();
        QCOMPARE(l_index.size(), 100);
        // The folder gives 3, album and load; the name gives 7, 7.ogg, ogg and track.
        QVERIFY(l_index.contains("/load/Album 3/Track 7.ogg: 3 7 7.ogg album load ogg track"));
        // Nothing to build once the index holds the records.
        QVERIFY(!mp_builder->StartBuild());
    }

    void NothingLoadedNothingBuilt()
    {
        QVERIFY(!mp_builder->StartBuild());
        QVERIFY(!mp_builder->IsBuilding());
    }

    // A folder removed while the slices run is passed over; the rest are indexed.
    void SlicesPassRemovedFolders()
    {
        LoadRecords(3, 10);
        mp_builder->IndexInSlices();
        // The files are found through their folder, so they are removed while it still exists.
        d["shared_file_folder"]->HasItem(Value("/load/Album 1")).GetItem()->ConnectedItems(d["shared_file"]).Remove();
        d["shared_file_folder"]->HasItem(Value("/load/Album 1")).Remove();
        QVERIFY(QTest::qWaitFor([this] { return mp_index->FileCount() == 20; }, kWaitMs));
        // One more turn of the event loop, so that a slice still waiting could run and push the
        // count past 3 * 10 - 10 = 20.
        QTest::qWait(0);
        QCOMPARE(m_indexedInSlices, 20);
    }
};

QTEST_GUILESS_MAIN(TestLoadedIndexBuilder)
#include "tst_LoadedIndexBuilder.moc"
