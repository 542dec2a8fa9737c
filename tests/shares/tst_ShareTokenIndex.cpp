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
};

QTEST_GUILESS_MAIN(TestShareTokenIndex)
#include "tst_ShareTokenIndex.moc"
