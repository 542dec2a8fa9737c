// The folders' written files kept for their answers: found again, bounded in bytes and in folders
// with the folder asked for least lately going first, and emptied when the shares change.
#include <QtTest>

#include "shares/FolderAnswerCache.h"

#include <memory>

namespace {

FolderAnswerCache::Files FilesOf(qint64 i_bytes)
{
    auto lp_files = std::make_shared<ShareAnswerMessages::FolderFiles>();
    lp_files->m_bytes = QByteArray(int(i_bytes), 'x');
    lp_files->m_count = 1;
    return lp_files;
}

}

class TestFolderAnswerCache final : public QObject
{
    Q_OBJECT

private slots:
    void BoundsKeepTheLatestAsked_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<qint64>("bytesEach");
        QTest::addColumn<bool>("firstAskedAgain");
        // The folders kept at the end, by number.
        QTest::addColumn<QList<int>>("kept");
        const int l_most = FolderAnswerCache::kMaxFolders;
        const qint64 l_half = FolderAnswerCache::kMaxBytes / 2;
        QList<int> l_all;
        for (int l_folder = 0; l_folder < l_most; ++l_folder)
            l_all.append(l_folder);
        QTest::newRow("as many folders as kept") << l_most << qint64(8) << false << l_all;
        QTest::newRow("one folder more: the first goes")
            << l_most + 1 << qint64(8) << false << l_all.mid(1) + QList<int>{l_most};
        // Asked again, the first is the latest; the second goes instead.
        QTest::newRow("the first asked again, then one more")
            << l_most + 1 << qint64(8) << true << QList<int>{0} + l_all.mid(2) + QList<int>{l_most};
        QTest::newRow("bytes exactly at the bound") << 2 << l_half << false << QList<int>{0, 1};
        QTest::newRow("a byte past the bound: the first goes") << 2 << l_half + 1 << false << QList<int>{1};
        QTest::newRow("one folder of the whole bound") << 1 << FolderAnswerCache::kMaxBytes << false << QList<int>{0};
        QTest::newRow("one folder a byte larger is not kept")
            << 1 << FolderAnswerCache::kMaxBytes + 1 << false << QList<int>();
    }

    void BoundsKeepTheLatestAsked()
    {
        QFETCH(int, folders);
        QFETCH(qint64, bytesEach);
        QFETCH(bool, firstAskedAgain);
        QFETCH(QList<int>, kept);
        FolderAnswerCache l_cache;
        for (int l_folder = 0; l_folder < folders; ++l_folder) {
            if (firstAskedAgain && l_folder == folders - 1)
                QVERIFY(l_cache.Find(0) != nullptr);
            l_cache.Keep(FolderAnswerCache::Folder(l_folder), FilesOf(bytesEach));
        }
        for (int l_folder = 0; l_folder < folders; ++l_folder)
            QCOMPARE(l_cache.Find(FolderAnswerCache::Folder(l_folder)) != nullptr, kept.contains(l_folder));
        QCOMPARE(l_cache.Folders(), kept.size());
        QCOMPARE(l_cache.Bytes(), kept.size() * bytesEach);
        QVERIFY(l_cache.Bytes() <= FolderAnswerCache::kMaxBytes);
    }

    // A folder written again replaces what was kept; a change of the shares empties it.
    void KeptAgainAndCleared()
    {
        FolderAnswerCache l_cache;
        l_cache.Keep(1, FilesOf(10));
        const FolderAnswerCache::Files lp_newer = FilesOf(30);
        l_cache.Keep(1, lp_newer);
        QCOMPARE(l_cache.Find(1), lp_newer);
        QCOMPARE(l_cache.Bytes(), qint64(30));
        l_cache.Keep(2, FilesOf(5));
        l_cache.Clear();
        QVERIFY(l_cache.Find(1) == nullptr && l_cache.Find(2) == nullptr);
        QCOMPARE(l_cache.Bytes(), qint64(0));
        QCOMPARE(l_cache.Folders(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFolderAnswerCache)
#include "tst_FolderAnswerCache.moc"
