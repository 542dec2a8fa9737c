/*
 * Checks the search filter parser by itself: how filter text turns into words, minimums and flags,
 * and how these judge a text with an optional file record. The _data functions fill tables, and
 * QtTest runs the test of the same name once for each row, between init and cleanup. File records
 * travel through the tables as plain specs and become store items only in the test body. Match
 * results are compared as numbers: 0 for a match, 1 when an include word is still missing and 2
 * for a rejection.
 */
#include <QtTest>

#include "store/Store.h"
#include "ui/search/FilterParser.h"

#include <limits>
#include <memory>

namespace {

// A file record as the peer messenger writes one: its attributes are connected value items.
struct FileRecordSpec
{
    // False stands for no record at all, which is not the same as a record without attributes:
    // "isvbr iscbr" passes a text without a record but rejects a record.
    bool m_exists = false;
    // An empty text in this or the next two fields leaves the attribute unconnected instead of
    // connecting an empty value.
    QString m_mode;
    QString m_bitrate;
    QString m_size;
};

}

// Test columns carry their values through Qt's meta type system, so the struct is declared to it.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FileRecordSpec)

class TestFilterParser final : public QObject
{
    Q_OBJECT

private:
    // Null while the _data functions run, because QtTest calls those before init. Tables therefore
    // cannot hold store items.
    std::unique_ptr<Data> mp_store;

    // Turns a spec into a store item, or into a null ItemPtr when the spec has no record. Sizes
    // and bit rates go in as text, so a row can use any digits, up to the largest qint64.
    ItemPtr MakeRecord(const FileRecordSpec& i_spec)
    {
        if (!i_spec.m_exists)
            return ItemPtr();
        const ItemPtr l_record = (*mp_store)["search_result"]->NewItem();
        if (!i_spec.m_mode.isEmpty())
            l_record += (*mp_store)["bitrate_mode"]->GetItem(Value(i_spec.m_mode));
        if (!i_spec.m_bitrate.isEmpty())
            l_record += (*mp_store)["bitrate"]->GetItem(Value(i_spec.m_bitrate));
        if (!i_spec.m_size.isEmpty())
            l_record += (*mp_store)["file_size"]->GetItem(Value(i_spec.m_size));
        return l_record;
    }

    // Sets m_exists, so Record("", "", "") is a record with no attributes, while a default
    // FileRecordSpec is no record.
    static FileRecordSpec Record(const char* ip_mode, const char* ip_bitrate, const char* ip_size)
    {
        return FileRecordSpec{true, QString::fromLatin1(ip_mode), QString::fromLatin1(ip_bitrate),
                              QString::fromLatin1(ip_size)};
    }

private slots:
    void init()
    {
        mp_store = std::make_unique<Data>();
        Type* lp_result = mp_store->NewType("search_result", PrimacyPassing, true, true);
        // These are the type names MakeRecord looks up. A new attribute in FileRecordSpec needs
        // its type here as well.
        for (const char* lp_name : {"bitrate_mode", "bitrate", "file_size"})
            lp_result->RelateToType(mp_store->NewType(lp_name, PrimacyLeaf, false, true), Many, One);
    }

    // The tests use the items from MakeRecord only as temporaries, so none of their handles
    // outlives the store dropped here.
    void cleanup() { mp_store.reset(); }

    void ParseGivesTheTokens_data()
    {
        // clang-format off
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<int>("minBitrate");
        QTest::addColumn<qint64>("minFileSize");
        QTest::addColumn<int>("minFilesInFolder");
        QTest::addColumn<bool>("isVbr");
        QTest::addColumn<bool>("isCbr");
        // In these rows a bit rate, size or mode token sets this even if its number is unusable,
        // while a folder count alone does not.
        QTest::addColumn<bool>("hasAttributes");

        const QStringList l_none;
        QTest::newRow("empty") << "" << l_none << l_none << 0 << qint64(0) << 0 << false << false << false;
        QTest::newRow("spaces only") << "    " << l_none << l_none << 0 << qint64(0) << 0 << false << false << false;
        QTest::newRow("spaces around") << "   Song    -live  " << QStringList{"Song"} << QStringList{"live"} << 0
                                       << qint64(0) << 0 << false << false << false;
        // Only spaces separate tokens, so the tab becomes part of one word.
        QTest::newRow("tab stays inside") << "a\tb" << QStringList{"a\tb"} << l_none << 0 << qint64(0) << 0 << false
                                          << false << false;
        QTest::newRow("lone dash ignored") << "- x" << QStringList{"x"} << l_none << 0 << qint64(0) << 0 << false
                                           << false << false;
        // Only the first dash is taken off and the rest is a plain word: "-isvbr" excludes the
        // text "isvbr" and sets no flag, and "--x" excludes "-x".
        QTest::newRow("dash before a token") << "-isvbr --x" << l_none << QStringList{"isvbr", "-x"} << 0
                                             << qint64(0) << 0 << false << false << false;
        QTest::newRow("mfif alone") << "mfif:8" << l_none << l_none << 0 << qint64(0) << 8 << false << false << false;
        QTest::newRow("minfilesinfolder") << "minfilesinfolder:3" << l_none << l_none << 0 << qint64(0) << 3 << false
                                          << false << false;
        // A key with an unusable number is still consumed: it leaves the minimum at 0 and does not
        // become an include word.
        QTest::newRow("bad bit rate") << "mbr:abc" << l_none << l_none << 0 << qint64(0) << 0 << false << false
                                      << true;
        QTest::newRow("empty bit rate") << "minbitrate:" << l_none << l_none << 0 << qint64(0) << 0 << false << false
                                        << true;
        QTest::newRow("bit rate too wide") << "mbr:4294967296" << l_none << l_none << 0 << qint64(0) << 0 << false
                                           << false << true;
        // A megabyte counts as 1000000 bytes here, not 1048576, so 10 gives 10000000.
        QTest::newRow("file size megabytes") << "mfs:10" << l_none << l_none << 0 << qint64(10000000) << 0 << false
                                             << false << true;
        // 9223372036855 times 1000000 is 224193 above the largest qint64. The product has to stop
        // at the limit, since a wrapped negative minimum would let every ordinary file pass.
        QTest::newRow("file size saturates") << "minfilesize:9223372036855" << l_none << l_none << 0
                                             << std::numeric_limits<qint64>::max() << 0 << false << false << true;
        QTest::newRow("negative size saturates") << "mfs:-9223372036855" << l_none << l_none << 0
                                                 << std::numeric_limits<qint64>::min() << 0 << false << false << true;
        // One megabyte less than the saturating row still fits, so the product must come out exact
        // and not be clamped.
        QTest::newRow("largest exact size") << "mfs:9223372036854" << l_none << l_none << 0
                                            << qint64(9223372036854000000LL) << 0 << false << false << true;
        // Keys count only in lower case, although the words themselves match in any case.
        QTest::newRow("upper case is a word") << "ISVBR MBR:320" << QStringList{"ISVBR", "MBR:320"} << l_none << 0
                                              << qint64(0) << 0 << false << false << false;
        QTest::newRow("later token wins") << "mbr:128 minbitrate:192" << l_none << l_none << 192 << qint64(0) << 0
                                          << false << false << true;
        QTest::newRow("long form") << "lackluster container iscbr minbitrate:320 minfilesize:10 minfilesinfolder:8"
                                   << QStringList{"lackluster", "container"} << l_none << 320 << qint64(10000000)
                                   << 8 << false << true << true;
        QTest::newRow("shorthand form") << "lackluster container iscbr mbr:320 mfs:10 mfif:8"
                                        << QStringList{"lackluster", "container"} << l_none << 320
                                        << qint64(10000000) << 8 << false << true << true;
        // The two flags are independent, so the second mode does not clear the first.
        QTest::newRow("both modes") << "isvbr iscbr" << l_none << l_none << 0 << qint64(0) << 0 << true << true
                                    << true;
        // clang-format on
    }

    void ParseGivesTheTokens()
    {
        QFETCH(QString, text);
        FilterParser l_filter;
        l_filter.Parse(text);
        QTEST(l_filter.IncludeWords(), "include");
        QTEST(l_filter.ExcludeWords(), "exclude");
        QTEST(l_filter.MinBitrate(), "minBitrate");
        QTEST(l_filter.MinFileSize(), "minFileSize");
        QTEST(l_filter.MinFilesInFolder(), "minFilesInFolder");
        QTEST(l_filter.IsVbr(), "isVbr");
        QTEST(l_filter.IsCbr(), "isCbr");
        QTEST(l_filter.HasAttributes(), "hasAttributes");
    }

    // Parse adds to the words and keeps minimums that the new text does not mention. A filter that
    // should start afresh needs a new parser.
    void ParseAppendsToWhatItHolds()
    {
        FilterParser l_filter;
        l_filter.Parse(QStringLiteral("a mbr:128"));
        l_filter.Parse(QStringLiteral("b"));
        QCOMPARE(l_filter.IncludeWords(), (QStringList{"a", "b"}));
        QCOMPARE(l_filter.MinBitrate(), 128);
    }

    void IsMatchingOneLevel_data()
    {
        // clang-format off
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<FileRecordSpec>("record");
        QTest::addColumn<int>("expected");

        const FileRecordSpec l_noRecord;
        QTest::newRow("empty filter, text") << "" << "anything.mp3" << l_noRecord << 0;
        QTest::newRow("empty filter, bare record") << "" << "x" << Record("", "", "") << 0;
        // The default minimum of 0 is still compared when a record has a size, so -1 fails even
        // with an empty filter. The bare record above has no size and passes.
        QTest::newRow("empty filter, negative size") << "" << "x" << Record("", "", "-1") << 2;
        QTest::newRow("include found any case") << "cat" << "Concatenate.mp3" << l_noRecord << 0;
        QTest::newRow("include missing") << "dog" << "Concatenate.mp3" << l_noRecord << 1;
        QTest::newRow("first missing word stops") << "dog cat" << "cat.mp3" << l_noRecord << 1;
        QTest::newRow("exclude found") << "-LIVE" << "Album (live)" << l_noRecord << 2;
        // Exclusions decide first: "song" is missing too, which alone would give 1, but the
        // excluded "live" makes it 2.
        QTest::newRow("exclude before include") << "song -live" << "live" << l_noRecord << 2;
        QTest::newRow("size below") << "mfs:10" << "x" << Record("", "", "9999999") << 2;
        QTest::newRow("size reached") << "mfs:10" << "x" << Record("", "", "10000000") << 0;
        // The minimum saturates at the largest qint64, and a file of exactly that size passes
        // because reaching the minimum is enough.
        QTest::newRow("saturated size passes the largest") << "mfs:99999999999999" << "x"
                                                   << Record("", "", "9223372036854775807") << 0;
        QTest::newRow("bit rate below") << "mbr:192" << "x" << Record("cbr", "160", "1") << 2;
        QTest::newRow("bit rate reached") << "mbr:192" << "x" << Record("cbr", "192", "1") << 0;
        QTest::newRow("vbr without mode") << "isvbr" << "x" << Record("", "320", "1") << 2;
        QTest::newRow("vbr on vbr") << "isvbr" << "x" << Record("vbr", "320", "1") << 0;
        // The mode is compared with its case, unlike the words.
        QTest::newRow("vbr mode case") << "isvbr" << "x" << Record("VBR", "320", "1") << 2;
        QTest::newRow("cbr on vbr") << "iscbr" << "x" << Record("vbr", "320", "1") << 2;
        // A record here has one mode, so it cannot satisfy both flags. Without a record the flags
        // are not tested, as the next row shows.
        QTest::newRow("both modes reject every record") << "isvbr iscbr" << "x" << Record("vbr", "1", "1") << 2;
        QTest::newRow("both modes pass a bare text") << "isvbr iscbr" << "x" << l_noRecord << 0;
        // IsMatching does not apply the folder count. The parser only stores it.
        QTest::newRow("mfif tests nothing") << "mfif:5" << "x" << Record("", "", "") << 0;
        // clang-format on
    }

    void IsMatchingOneLevel()
    {
        QFETCH(QString, filter);
        QFETCH(QString, text);
        QFETCH(FileRecordSpec, record);
        FilterParser l_filter;
        l_filter.Parse(filter);
        QTEST(l_filter.IsMatching(text, nullptr, MakeRecord(record)), "expected");
    }

    void IsMatchingHandsOnTheMissingWords_data()
    {
        // clang-format off
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("folderResult");
        QTest::addColumn<QStringList>("nextInclude");
        QTest::addColumn<QStringList>("nextExclude");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("fileResult");

        // "red" is found in the folder and dropped, so only "blue" is left for the file name to
        // supply.
        QTest::newRow("red found in the folder") << "red blue" << "Album/Red/Music" << 1 << QStringList{"blue"}
                                                 << QStringList{} << "Blue.mp3" << 0;
        QTest::newRow("nothing found in the folder") << "red blue" << "Music" << 1 << QStringList{"red", "blue"}
                                                     << QStringList{} << "Blue.mp3" << 1;
        QTest::newRow("all found in the folder") << "red blue" << "Red Blue" << 0 << QStringList{} << QStringList{}
                                                 << "anything" << 0;
        // Exclude words are handed on even though the folder passed them, so the file is rejected
        // although it contains "song".
        QTest::newRow("exclusions apply again") << "song -live" << "Album" << 1 << QStringList{"song"}
                                                << QStringList{"live"} << "Song (Live).mp3" << 2;
        // A rejected folder hands on no words. The test skips the file step for this row, so its
        // last two values are not checked.
        QTest::newRow("exclusion in the folder") << "red -live" << "Live/Red" << 2 << QStringList{}
                                                 << QStringList{} << "red.mp3" << 0;
        // clang-format on
    }

    void IsMatchingHandsOnTheMissingWords()
    {
        QFETCH(QString, filter);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        FilterParser l_filter;
        l_filter.Parse(filter);
        FilterParser l_nextLevel;
        // Words left from an earlier folder must not leak into this one.
        l_nextLevel.Parse(QStringLiteral("stale -stale"));
        // The null ItemPtr stands for a folder, which has no attributes to test.
        QTEST(l_filter.IsMatching(folder, &l_nextLevel, ItemPtr()), "folderResult");
        QTEST(l_nextLevel.IncludeWords(), "nextInclude");
        QTEST(l_nextLevel.ExcludeWords(), "nextExclude");
        QFETCH(int, folderResult);
        if (folderResult != FilterParser::kRejected)
            QTEST(l_nextLevel.IsMatching(file, nullptr, ItemPtr()), "fileResult");
    }

    // The attributes pass down even when the folder has matched every word. The folder itself is
    // not held to them, having no record, but the file below is: the two records at the end differ
    // only in their mode.
    void NextLevelTakesTheAttributes()
    {
        FilterParser l_filter;
        l_filter.Parse(QStringLiteral("iscbr mbr:320 mfs:10 mfif:8 red"));
        FilterParser l_nextLevel;
        QCOMPARE(l_filter.IsMatching(QStringLiteral("Red"), &l_nextLevel, ItemPtr()), 0);
        QVERIFY(l_nextLevel.HasAttributes());
        QVERIFY(l_nextLevel.IsCbr());
        QCOMPARE(l_nextLevel.MinBitrate(), 320);
        QCOMPARE(l_nextLevel.MinFileSize(), qint64(10000000));
        QCOMPARE(l_nextLevel.MinFilesInFolder(), 8);
        QCOMPARE(l_nextLevel.IsMatching(QStringLiteral("x"), nullptr, MakeRecord(Record("cbr", "320", "10000000"))), 0);
        QCOMPARE(l_nextLevel.IsMatching(QStringLiteral("x"), nullptr, MakeRecord(Record("vbr", "320", "10000000"))), 2);
    }

    // The bit rate of 128 is below 320, so the match fails before anything is handed on. The old
    // words are gone, yet the old folder count of 4 stays, so after a rejection the next level
    // does not describe the current filter.
    void FailedRecordLeavesTheNextLevelCleared()
    {
        FilterParser l_filter;
        l_filter.Parse(QStringLiteral("mbr:320 red"));
        FilterParser l_nextLevel;
        l_nextLevel.Parse(QStringLiteral("stale mfif:4"));
        QCOMPARE(l_filter.IsMatching(QStringLiteral("x"), &l_nextLevel, MakeRecord(Record("", "128", "1"))), 2);
        QVERIFY(l_nextLevel.IncludeWords().isEmpty());
        QCOMPARE(l_nextLevel.MinFilesInFolder(), 4);
    }
};

// Runs with a QCoreApplication only, so the tests need no display and must not create widgets.
QTEST_GUILESS_MAIN(TestFilterParser)
#include "tst_FilterParser.moc"
