// The search text as the user and other peers write it: words, phrases in quotes, parts of words
// after '*' and words to leave out after '-', and whether a file's name matches them.
#include <QtTest>

#include "shares/SearchParser.h"

namespace {

// Keeps the set's own order without sorting, so the lists expected in the rows have to be written
// in that order.
QStringList SetToList(const SearchParser::TokenSet& i_set)
{
    QStringList l_list;
    for (const QString& l_token : i_set)
        l_list.append(l_token);
    return l_list;
}

}

// Holds the parser to two tables, one for how a text is split and one for which names it matches.
// Each row makes a parser of its own, so nothing carries over between rows.
class TestSearchParser final : public QObject
{
    Q_OBJECT

private slots:
    void ParserSplitsTheSearchText_data()
    {
        // clang-format off
        QTest::addColumn<QString>("text");
        // What SetSearchText returns. The three lists are compared even when it is false, so the
        // rows also fix what a refused text leaves in the sets.
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QStringList>("included");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QStringList>("excluded");

        // A run of blanks parts words like a single one and adds no empty token; the tokens come
        // out lowered.
        QTest::newRow("two blanks") << "Blue  Harbour" << true << QStringList{"blue", "harbour"} << QStringList()
                                    << QStringList();
        QTest::newRow("tab") << "blue\tharbour" << true << QStringList{"blue", "harbour"} << QStringList()
                             << QStringList();
        QTest::newRow("phrase, exclusion, part")
            << "\"blue harbour\" -live *remast" << true << QStringList{"blue harbour"} << QStringList{"remast"}
            << QStringList{"live"};
        // The end of the text closes an open phrase, and the search stays usable.
        QTest::newRow("unclosed phrase") << "\"blue harbour" << true << QStringList{"blue harbour"} << QStringList()
                                         << QStringList();
        // The closing quote ends the token by itself, with no blank needed before the next word.
        QTest::newRow("phrase then word") << "\"blue\"harbour" << true << QStringList{"blue", "harbour"}
                                          << QStringList() << QStringList();
        // Words to leave out are not enough for a search, though they are still put in their set;
        // a part alone, as in the next row, is enough.
        QTest::newRow("exclusion alone") << "-live" << false << QStringList() << QStringList() << QStringList{"live"};
        QTest::newRow("part alone") << "*remast" << true << QStringList() << QStringList{"remast"} << QStringList();
        // A sign with nothing after it makes the text unusable, but the word read before it stays.
        QTest::newRow("trailing minus") << "blue -" << false << QStringList{"blue"} << QStringList() << QStringList();
        QTest::newRow("trailing star") << "blue *" << false << QStringList{"blue"} << QStringList() << QStringList();
        // The minus must touch its word. Here "live" ends up in no set, neither left out nor
        // included.
        QTest::newRow("empty exclusion") << "blue - live" << false << QStringList{"blue"} << QStringList()
                                         << QStringList();
        QTest::newRow("empty phrase") << "blue \"\"" << false << QStringList{"blue"} << QStringList()
                                      << QStringList();
        // A quote met within a word drops that word whole: not even "bl" is kept.
        QTest::newRow("quote inside a word") << "bl\"ue" << false << QStringList() << QStringList() << QStringList();
        QTest::newRow("quote ending a word") << "blue\"" << false << QStringList() << QStringList() << QStringList();
        // A minus leaves a word out only at its start; further in, it is a letter like the others.
        QTest::newRow("hyphen inside a word") << "ab-c" << true << QStringList{"ab-c"} << QStringList()
                                              << QStringList();
        QTest::newRow("repeated") << "blue blue" << true << QStringList{"blue"} << QStringList() << QStringList();
        QTest::newRow("empty") << "" << false << QStringList() << QStringList() << QStringList();
        QTest::newRow("blanks only") << " \t " << false << QStringList() << QStringList() << QStringList();
        // clang-format on
    }

    void ParserSplitsTheSearchText()
    {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        QFETCH(QStringList, included);
        QFETCH(QStringList, parts);
        QFETCH(QStringList, excluded);
        SearchParser l_parser;

        // Has to come before the sets are read, since it fills them.
        QCOMPARE(l_parser.SetSearchText(text), usable);

        QCOMPARE(SetToList(l_parser.GetIncludedTokenSet()), included);
        QCOMPARE(SetToList(l_parser.GetIncludedPartTokenSet()), parts);
        QCOMPARE(SetToList(l_parser.GetExcludedTokenSet()), excluded);
    }

    void ParserMatches_data()
    {
        // clang-format off
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match");

        // "blue" is found, but one excluded word in the name is enough to refuse it.
        QTest::newRow("excluded word present") << "blue -harbour" << "Blue Harbour.mp3" << false;
        // An included word may also lie inside a longer one, without a star.
        QTest::newRow("part of a word") << "arbo" << "Harbour.mp3" << true;
        QTest::newRow("part token") << "blue *harb" << "Blue Harbour.mp3" << true;
        // One word found is not enough: "blue" is there, "train" is not.
        QTest::newRow("missing word") << "blue train" << "Blue Harbour.mp3" << false;
        QTest::newRow("phrase") << "\"blue harbour\"" << "01 BLUE HARBOUR.mp3" << true;
        // A phrase is matched with its blank as written, so the " - " between the two words breaks
        // it.
        QTest::newRow("phrase apart") << "\"blue harbour\"" << "Blue - Harbour.mp3" << false;
        QTest::newRow("excluded word absent") << "blue -live" << "Blue Harbour.mp3" << true;
        // clang-format on
    }

    void ParserMatches()
    {
        QFETCH(QString, search);
        QFETCH(QString, text);
        QFETCH(bool, match);
        SearchParser l_parser;
        // A search that is not usable ends the row here, so IsMatch is asked only of a parser that
        // accepted its text.
        QVERIFY(l_parser.SetSearchText(search));

        QCOMPARE(l_parser.IsMatch(text), match);
    }
};

// No application object is made: nothing here waits or needs an event loop.
QTEST_APPLESS_MAIN(TestSearchParser)
#include "tst_SearchParser.moc"
