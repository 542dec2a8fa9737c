#include <QtTest>

#include "shares/ShareTokenIndex.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class Item;

namespace {

constexpr size_t kFolders = 64;

// The index only keeps addresses and hands them back to the token sources: distinct addresses of
// a plain array stand for the items.
struct Fixture
{
    explicit Fixture(size_t i_files)
        : m_cells(i_files + kFolders)
        , m_index(
              [this](const Item* ip_file, ShareTokenIndex::Tokens& o_tokens) { o_tokens = FileTokens(Of(ip_file)); },
              [this](const Item* ip_folder, ShareTokenIndex::Tokens& o_tokens) {
                  o_tokens = FolderTokens(Of(ip_folder) - m_files);
              })
        , m_files(i_files)
    {}

    Item* At(size_t i_cell) { return reinterpret_cast<Item*>(&m_cells[i_cell]); }
    size_t Of(const Item* ip_item) const { return size_t(reinterpret_cast<const Cell*>(ip_item) - m_cells.data()); }
    Item* File(size_t i_file) { return At(i_file); }
    Item* Folder(size_t i_folder) { return At(m_files + i_folder); }

    // A token of the file alone, one of a few hundred files, and one of every file.
    static ShareTokenIndex::Tokens FileTokens(size_t i_file)
    {
        ShareTokenIndex::Tokens l_tokens = {"all", "name" + std::to_string(i_file),
                                            "word" + std::to_string(i_file % 50)};
        std::sort(l_tokens.begin(), l_tokens.end());
        return l_tokens;
    }
    static ShareTokenIndex::Tokens FolderTokens(size_t i_folder)
    {
        ShareTokenIndex::Tokens l_tokens = {"folder" + std::to_string(i_folder), "music"};
        std::sort(l_tokens.begin(), l_tokens.end());
        return l_tokens;
    }

    // Whether the index holds exactly these files under the token, in the order they were added.
    bool Finds(const std::string& i_token, const std::set<size_t>& i_expected)
    {
        std::vector<Item*> l_expected;
        for (const size_t l_file : i_expected)
            l_expected.push_back(File(l_file));
        const std::vector<Item*> l_found = m_index.FilesOf(i_token);
        if (l_found != l_expected)
            qWarning("token %s: %zu files found, %zu expected", i_token.c_str(), l_found.size(), l_expected.size());
        return l_found == l_expected;
    }

    struct Cell
    {
        char m_bytes[16];
    };
    std::vector<Cell> m_cells;
    ShareTokenIndex m_index;
    size_t m_files;
};

}  // namespace

class TestShareTokenIndex final : public QObject
{
    Q_OBJECT

private slots:
    void NoChangeMovesMoreThanAFewTokens_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("removeEvery");
        // Grows by half many times over.
        QTest::newRow("adding only") << 12000 << 0;
        // Removals reach tokens still in the table being left.
        QTest::newRow("removing one for every third added") << 12000 << 3;
        QTest::newRow("removing one for every fifth added") << 12000 << 5;
    }

    // Lookups and removals while tokens are being moved to a grown table find exactly what a
    // plain set holds, and no single change moves more than a few tokens.
    void NoChangeMovesMoreThanAFewTokens()
    {
        QFETCH(int, files);
        QFETCH(int, removeEvery);
        Fixture l_fixture{size_t(files)};
        ShareTokenIndex& l_index = l_fixture.m_index;
        std::map<std::string, std::set<size_t>> l_reference;
        std::vector<ShareTokenIndex::Number> l_folderNumbers;
        for (size_t l_folder = 0; l_folder < kFolders; ++l_folder)
            l_folderNumbers.push_back(l_index.AddFolder(l_fixture.Folder(l_folder), Fixture::FolderTokens(l_folder)));

        const auto l_check = [&](const std::string& i_token) {
            std::vector<Item*> l_expected;
            for (const size_t l_file : l_reference[i_token])
                l_expected.push_back(l_fixture.File(l_file));
            const std::vector<Item*> l_found = l_index.FilesOf(i_token);
            if (l_found != l_expected)
                qWarning("token %s: %zu files found, %zu expected", i_token.c_str(), l_found.size(), l_expected.size());
            return l_found == l_expected;
        };

        size_t l_removed = 0;
        bool l_sawMove = false;
        for (size_t l_file = 0; l_file < size_t(files); ++l_file) {
            const size_t l_folder = l_file % kFolders;
            l_index.AddFile(l_fixture.File(l_file), l_folderNumbers[l_folder], Fixture::FileTokens(l_file));
            for (const std::string& l_token : Fixture::FileTokens(l_file))
                l_reference[l_token].insert(l_file);
            for (const std::string& l_token : Fixture::FolderTokens(l_folder))
                l_reference[l_token].insert(l_file);
            // Removing runs behind adding: the oldest files go, wherever the tables hold them.
            if (removeEvery > 0 && l_file % size_t(removeEvery) == 0) {
                const size_t l_victim = l_removed++;
                l_index.RemoveFile(l_fixture.File(l_victim), Fixture::FileTokens(l_victim));
                for (const std::string& l_token : Fixture::FileTokens(l_victim))
                    l_reference[l_token].erase(l_victim);
                for (const std::string& l_token : Fixture::FolderTokens(l_victim % kFolders))
                    l_reference[l_token].erase(l_victim);
            }
            QVERIFY2(l_index.MostMovedAtOnce() <= 16, qPrintable(QString::number(l_index.MostMovedAtOnce())));
            if (!l_index.IsMoving() || l_file % 23 != 0)
                continue;
            l_sawMove = true;
            // Numbers are found wherever their tables have got to.
            QVERIFY(l_index.HasFile(l_fixture.File(l_file)));
            QVERIFY(l_index.HasFile(l_fixture.File(l_file / 2)) == (l_file / 2 >= l_removed));
            QVERIFY(l_check("name" + std::to_string(l_file)));
            QVERIFY(l_check("name" + std::to_string(l_file / 2)));
            QVERIFY(l_check("word" + std::to_string(l_file % 50)));
            QVERIFY(l_check("folder" + std::to_string(l_file % kFolders)));
            QVERIFY(l_check("absent"));
        }
        QVERIFY(l_sawMove);
        QCOMPARE(l_index.FileCount(), size_t(files) - l_removed);
        for (const std::string l_token : {"all", "music", "word7", "name0", "name11999", "folder3"})
            QVERIFY(l_check(l_token));
    }

    // A file taken out of the table of numbers being left, before it was moved, must not cut the
    // probe of another file that came after it there: every file still held is found at once.
    void RemovalsWhileTheNumbersGrowHideNoOtherFile()
    {
        constexpr size_t lc_files = 3000;
        Fixture l_fixture{lc_files};
        ShareTokenIndex& l_index = l_fixture.m_index;
        std::set<size_t> l_live;
        size_t l_removals = 0;
        for (size_t l_file = 0; l_file < lc_files; ++l_file) {
            l_index.AddFile(l_fixture.File(l_file), ShareTokenIndex::kNone, Fixture::FileTokens(l_file));
            l_live.insert(l_file);
            if (!l_index.IsMoving() || l_file % 2 != 0)
                continue;
            // Files spread over the whole table, most of them not moved yet.
            const size_t l_victim = *l_live.lower_bound(l_file * 7919 % (l_file + 1));
            l_index.RemoveFile(l_fixture.File(l_victim), Fixture::FileTokens(l_victim));
            l_live.erase(l_victim);
            ++l_removals;
            for (const size_t l_held : l_live)
                QVERIFY2(l_index.HasFile(l_fixture.File(l_held)),
                         qPrintable(QString("file %1 hidden after removing file %2").arg(l_held).arg(l_victim)));
        }
        QVERIFY(l_removals > 100);
        QCOMPARE(l_index.FileCount(), l_live.size());
    }

    void NoChangeRenumbersMoreThanAFewFiles_data()
    {
        QTest::addColumn<bool>("addWhileRenewing");
        QTest::addColumn<bool>("removeFolders");
        QTest::newRow("removing files") << false << false;
        QTest::newRow("removing files and adding others") << true << false;
        // Files stay in folders that have gone, with their own tokens only. Folders gone before
        // the renewal leave the others numbered anew below their old numbers, and their files with
        // them.
        QTest::newRow("removing files and folders") << false << true;
    }

    // Once far more numbers are gone than live, the rest are numbered anew a few per change: lookups
    // and removals meanwhile find exactly what a plain set holds, in the order the files were added,
    // and the numbers end up compact.
    void NoChangeRenumbersMoreThanAFewFiles()
    {
        QFETCH(bool, addWhileRenewing);
        QFETCH(bool, removeFolders);
        constexpr size_t lc_files = 12000;
        // Room for the files added while renewing.
        Fixture l_fixture{2 * lc_files};
        ShareTokenIndex& l_index = l_fixture.m_index;
        std::map<std::string, std::set<size_t>> l_reference;
        std::set<size_t> l_goneFolders;
        size_t l_added = 0;
        const auto l_add = [&](size_t i_file) {
            const size_t l_folder = i_file % kFolders;
            const ShareTokenIndex::Number l_folderNumber =
                l_index.AddFolder(l_fixture.Folder(l_folder), Fixture::FolderTokens(l_folder));
            l_index.AddFile(l_fixture.File(i_file), l_folderNumber, Fixture::FileTokens(i_file));
            for (const std::string& l_token : Fixture::FileTokens(i_file))
                l_reference[l_token].insert(i_file);
            for (const std::string& l_token : Fixture::FolderTokens(l_folder))
                l_reference[l_token].insert(i_file);
            ++l_added;
        };
        const auto l_removeFolder = [&](size_t i_folder) {
            l_index.RemoveFolder(l_fixture.Folder(i_folder), Fixture::FolderTokens(i_folder));
            l_goneFolders.insert(i_folder);
            for (const std::string& l_token : Fixture::FolderTokens(i_folder))
                for (auto l_it = l_reference[l_token].begin(); l_it != l_reference[l_token].end();)
                    l_it = *l_it % kFolders == i_folder ? l_reference[l_token].erase(l_it) : std::next(l_it);
        };
        for (size_t l_file = 0; l_file < lc_files; ++l_file)
            l_add(l_file);
        if (removeFolders)
            for (size_t l_folder = 1; l_folder < kFolders; l_folder += 3)
                l_removeFolder(l_folder);

        bool l_sawRenewing = false;
        size_t l_changes = 0;
        // Three files in four go, in their order.
        for (size_t l_file = 0; l_file < lc_files; ++l_file) {
            if (l_file % 4 == 0)
                continue;
            l_index.RemoveFile(l_fixture.File(l_file), Fixture::FileTokens(l_file));
            for (const std::string& l_token : Fixture::FileTokens(l_file))
                l_reference[l_token].erase(l_file);
            for (const std::string& l_token : Fixture::FolderTokens(l_file % kFolders))
                l_reference[l_token].erase(l_file);
            QVERIFY2(l_index.MostRenewedAtOnce() <= 16, qPrintable(QString::number(l_index.MostRenewedAtOnce())));
            if (!l_index.IsRenewing())
                continue;
            l_sawRenewing = true;
            ++l_changes;
            if (addWhileRenewing)
                l_add(lc_files + l_added % lc_files);
            if (removeFolders && l_changes % 40 == 0 && l_goneFolders.size() < kFolders / 2)
                l_removeFolder(l_goneFolders.size() * 2);
            QVERIFY2(l_index.MostRenewedAtOnce() <= 16, qPrintable(QString::number(l_index.MostRenewedAtOnce())));
            if (l_changes % 7 != 0)
                continue;
            for (const std::string& l_token :
                 {"name" + std::to_string(l_file), "name" + std::to_string(l_file / 4 * 4),
                  "word" + std::to_string(l_file % 50), "folder" + std::to_string(l_file % kFolders),
                  std::string("music"), std::string("all"), std::string("absent")})
                QVERIFY(l_fixture.Finds(l_token, l_reference[l_token]));
        }
        QVERIFY(l_sawRenewing);
        QVERIFY(!l_index.IsRenewing());
        size_t l_live = 0;
        for (size_t l_file = 0; l_file < 2 * lc_files; ++l_file)
            l_live += l_index.HasFile(l_fixture.File(l_file)) ? 1 : 0;
        QCOMPARE(l_index.FileCount(), l_live);
        QCOMPARE(l_index.FolderCount(), kFolders - l_goneFolders.size());
        // The gone numbers are dropped: well under the twelve thousand issued before.
        QVERIFY2(l_index.NumbersIssued() < lc_files * 3 / 4, qPrintable(QString::number(l_index.NumbersIssued())));
        for (const std::string l_token :
             {"all", "music", "word7", "name0", "name11996", "name12001", "folder3", "folder2", "name8"})
            QVERIFY(l_fixture.Finds(l_token, l_reference[l_token]));
        for (size_t l_folder = 0; l_folder < kFolders; ++l_folder)
            QVERIFY(
                l_fixture.Finds("folder" + std::to_string(l_folder), l_reference["folder" + std::to_string(l_folder)]));

        // Unsharing the rest, a renewal begun meanwhile included, leaves nothing behind.
        for (size_t l_file = 0; l_file < 2 * lc_files; ++l_file)
            l_index.RemoveFile(l_fixture.File(l_file), Fixture::FileTokens(l_file));
        for (size_t l_folder = 0; l_folder < kFolders; ++l_folder)
            l_index.RemoveFolder(l_fixture.Folder(l_folder), Fixture::FolderTokens(l_folder));
        QVERIFY(!l_index.IsRenewing());
        QCOMPARE(l_index.LinkCount(), size_t(0));
        QCOMPARE(l_index.TokenCount(), size_t(0));
        QCOMPARE(l_index.NumbersIssued(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestShareTokenIndex)
#include "tst_ShareTokenIndex.moc"
