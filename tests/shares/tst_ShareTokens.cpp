/*
 * Runs ShareTokens::Of over a table of texts and compares each result whole with the tokens listed
 * for that row. A missing, extra, repeated or misplaced token therefore fails the row.
 */
#include <QtTest>

#include "shares/ShareTokens.h"

class TestShareTokens final : public QObject
{
    Q_OBJECT

private slots:
    // A lower-case path and its tokens: words, then chunks between spaces and slashes, sorted, once.
    void Tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");

        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("one word") << "song" << QStringList{"song"};
        QTest::newRow("words and chunks") << "my song.mp3" << QStringList{"mp3", "my", "song", "song.mp3"};
        QTest::newRow("path") << "/music/a-b" << QStringList{"a", "a-b", "b", "music"};
        QTest::newRow("backslash separates both") << "x\\y z" << QStringList{"x", "y", "z"};
        QTest::newRow("twice once") << "la la" << QStringList{"la"};
        // The bytes c3 a9 are one letter in UTF-8, U+00E9, and the word must keep it whole.
        QTest::newRow("latin-1 is a letter")
            << QString::fromUtf8("caf\xc3\xa9 bar") << QStringList{"bar", QString::fromUtf8("caf\xc3\xa9")};
        // The dash U+2014 parts the words a and b but not the chunk, so three tokens come out. The
        // literal is split before b, which would otherwise be read as another hex digit.
        QTest::newRow("beyond latin-1 separates") << QString::fromUtf8("a\xe2\x80\x94"
                                                                       "b")
                                                  << QStringList{"a",
                                                                 QString::fromUtf8("a\xe2\x80\x94"
                                                                                   "b"),
                                                                 "b"};
    }
    void Tokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QStringList l_tokens;
        for (const std::string& l_token : ShareTokens::Of(text))
            l_tokens << QString::fromStdString(l_token);
        QStringList l_expected = tokens;
        // Sorted by UTF-8 bytes, the order std::string compares in, so a row may list its tokens
        // in any order.
        std::sort(l_expected.begin(), l_expected.end(),
                  [](const QString& i_a, const QString& i_b) { return i_a.toUtf8() < i_b.toUtf8(); });
        QCOMPARE(l_tokens, l_expected);
    }
};

QTEST_GUILESS_MAIN(TestShareTokens)
#include "tst_ShareTokens.moc"
