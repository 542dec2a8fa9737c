#include <QtTest>

#include "shares/SearchNameFilter.h"
#include "shares/SearchParser.h"
#include "store/Store.h"

// A file's name held to a search's excluded words and parts, lowered: a name of ASCII bytes on its
// bytes, any other as text. The letters at the ends of the capitals' range are lowered, the signs
// just outside it are not, and a name with a letter beyond the Basic Multilingual Plane is lowered
// as text.
class TestSearchNameFilter final : public QObject
{
    Q_OBJECT

private slots:
    void NameIsHeldToTheWordsLowered_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("passes");
        // clang-format off
        QTest::newRow("first capital") << "Aardvark.mp3" << "x -aardvark" << false;
        QTest::newRow("last capital") << "Zebra Crossing.mp3" << "x -zebra" << false;
        QTest::newRow("last capital in a part") << "Jazz ZZ.mp3" << "x *zz.mp" << true;
        QTest::newRow("first capital in a part") << "BAA.mp3" << "x *baa" << true;
        QTest::newRow("sign before the capitals") << "@home.mp3" << "x -`home" << true;
        QTest::newRow("sign after the capitals") << "[live].mp3" << "x -{live}" << true;
        QTest::newRow("signs kept as they are") << "@home [live].mp3" << "x *@home *[live]" << true;
        QTest::newRow("small letters") << "azure.mp3" << "x *azure" << true;
        QTest::newRow("beyond the plane, a word in it") << QString::fromUtf8("Zulu \xF0\x9F\x8E\xB5.mp3")
                                                        << "x -zulu" << false;
        QTest::newRow("beyond the plane, a part of it") << QString::fromUtf8("Zulu \xF0\x9F\x8E\xB5.mp3")
                                                        << QString::fromUtf8("x *\xF0\x9F\x8E\xB5") << true;
        // A capital beyond the plane and its small letter.
        QTest::newRow("beyond the plane, its capital")
            << QString::fromUtf8("\xF0\x90\x90\x80.mp3") << QString::fromUtf8("x -\xF0\x90\x90\xA8") << false;
        QTest::newRow("beyond the plane, another word") << QString::fromUtf8("\xF0\x90\x90\x80.mp3")
                                                        << "x -zulu" << true;
        // clang-format on
    }

    void NameIsHeldToTheWordsLowered()
    {
        QFETCH(QString, name);
        QFETCH(QString, search);
        QFETCH(bool, passes);
        SearchParser l_parser;
        QVERIFY(l_parser.SetSearchText(search));
        SearchNameFilter l_filter(l_parser);
        QVERIFY(!l_filter.IsEmpty());
        Data l_names;
        QCOMPARE(l_filter.Passes(NameType(l_names)->NewItem(Value(name))), passes);
    }

    // One filter serves a search's every name: what it lowered for one name is not kept for the next.
    void EachNameIsLoweredAfresh()
    {
        SearchParser l_parser;
        QVERIFY(l_parser.SetSearchText("x -zebra"));
        SearchNameFilter l_filter(l_parser);
        Data l_names;
        Type* const lp_names = NameType(l_names);
        QVERIFY(!l_filter.Passes(lp_names->NewItem(Value("ZEBRA.mp3"))));
        QVERIFY(l_filter.Passes(lp_names->NewItem(Value("Zeb.mp3"))));
        QVERIFY(l_filter.Passes(lp_names->NewItem(Value(QString::fromUtf8("Zeb \xC3\xA9.mp3")))));
        QVERIFY(!l_filter.Passes(lp_names->NewItem(Value("a zebra.mp3"))));
    }

private:
    // A store of names alone, as a shared file's name is an item of its own.
    static Type* NameType(Data& io_store) { return io_store.NewType("name", PrimacyRoot, false, false); }
};

QTEST_GUILESS_MAIN(TestSearchNameFilter)
#include "tst_SearchNameFilter.moc"
