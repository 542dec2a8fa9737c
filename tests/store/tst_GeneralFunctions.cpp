/*
 * Checks free functions for bits, strings, paths and display text against tables of literal inputs
 * and expected results. Qt Test pairs each slot with the slot of the same name ending in _data:
 * the latter fills a table, then the former runs once per row and fetches that row's columns by
 * name. Rows share no state, so they can be added or reordered freely. The expected values pin
 * down edge cases such as empty input, doubled separators and out-of-range numbers, so a change in
 * one of those is a change of behaviour for callers.
 */
#include <QtTest>

#include "store/base/GeneralFunctions.h"

#include <limits>
#include <string>

// Several slots carry the name of the function they test, and inside the class that name hides the
// global one. Those calls therefore need the leading ::, without which the slot itself would be
// looked up.
class TestGeneralFunctions final : public QObject
{
    Q_OBJECT

private slots:
    void GetBitNumbersFromOne_data()
    {
        // Columns must be declared before the first row, and the values streamed into a row must
        // match them in order and exact type. That is why literals are wrapped, as in quint32(5):
        // a plain 5 is an int and would not fit the column.
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("bit");
        QTest::addColumn<bool>("set");
        // 5 is binary 101, so counting from one at the lowest bit, bits 1 and 3 are set and bit 2
        // is clear.
        QTest::newRow("5 bit 1") << quint32(5) << 1 << true;
        QTest::newRow("5 bit 2") << quint32(5) << 2 << false;
        QTest::newRow("5 bit 3") << quint32(5) << 3 << true;
        QTest::newRow("top bit") << quint32(0x80000000) << 32 << true;
        // With all 32 bits set, a true result here could come only from a missing range check or a
        // wrapped shift. Positions outside 1 to 32 must read as clear.
        QTest::newRow("bit 0 is outside") << quint32(0xffffffff) << 0 << false;
        QTest::newRow("bit 33 is outside") << quint32(0xffffffff) << 33 << false;
        QTest::newRow("negative bit") << quint32(0xffffffff) << -1 << false;
    }

    void GetBitNumbersFromOne()
    {
        QFETCH(quint32, value);
        QFETCH(int, bit);
        QFETCH(bool, set);
        QCOMPARE(GetBit(value, bit), set);
    }

    void StringReplace_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("slashes") << QByteArray("a/b/c") << QByteArray("/") << QByteArray("\\") << QByteArray("a\\b\\c");
        // Each of the two original letters becomes "aa", giving four. A search that resumed inside
        // the inserted text would keep finding new matches.
        QTest::newRow("inserted text not searched again")
            << QByteArray("aa") << QByteArray("a") << QByteArray("aa") << QByteArray("aaaa");
        // The match at index 0 consumes two letters, and the one left over is too short to match,
        // hence "ba".
        QTest::newRow("no overlap") << QByteArray("aaa") << QByteArray("aa") << QByteArray("b") << QByteArray("ba");
        QTest::newRow("to empty") << QByteArray("a-b-") << QByteArray("-") << QByteArray() << QByteArray("ab");
        // An empty pattern matches at every position, so it has to be handled apart: the text
        // comes back unchanged.
        QTest::newRow("empty pattern returns text")
            << QByteArray("abc") << QByteArray() << QByteArray("x") << QByteArray("abc");
    }

    void StringReplace()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, result);
        // The function works on std::string while the table holds QByteArray, a type Qt Test can
        // already store in a column and print on failure.
        QCOMPARE(QByteArray::fromStdString(::StringReplace(text.toStdString(), from.toStdString(), to.toStdString())),
                 result);
    }

    void ReversePathname_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("result");
        // Both kinds of separator are accepted, but the result is joined with "/". Leading,
        // trailing and doubled separators add no empty component.
        QTest::newRow("backslashes, trailing")
            << QStringLiteral("Music\\Artist\\Album\\") << QStringLiteral("Album/Artist/Music");
        QTest::newRow("slashes") << QStringLiteral("/home/me/file") << QStringLiteral("file/me/home");
        QTest::newRow("mixed, doubled") << QStringLiteral("a//b\\\\c") << QStringLiteral("c/b/a");
        QTest::newRow("no separator") << QStringLiteral("file") << QStringLiteral("file");
        // QString() is null, yet it compares equal to an empty string, so this row accepts either.
        QTest::newRow("only separators") << QStringLiteral("/\\/") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one component between separators") << QStringLiteral("\\\\share\\") << QStringLiteral("share");
        QTest::newRow("not ASCII") << QStringLiteral("/M\u00FCsik/\u00C9t\u00E9")
                                   << QStringLiteral("\u00C9t\u00E9/M\u00FCsik");
    }

    void ReversePathname()
    {
        QFETCH(QString, path);
        QFETCH(QString, result);
        QCOMPARE(::ReversePathname(path), result);
    }

    void CommafyNumber_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("result");
        QTest::newRow("999") << qint64(999) << QStringLiteral("999");
        QTest::newRow("1000") << qint64(1000) << QStringLiteral("1,000");
        // Digit counts that are a multiple of three, as here and in 123456, would show a stray
        // leading comma if grouping were off by one.
        QTest::newRow("100") << qint64(100) << QStringLiteral("100");
        QTest::newRow("1234567") << qint64(1234567) << QStringLiteral("1,234,567");
        QTest::newRow("123456") << qint64(123456) << QStringLiteral("123,456");
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QStringLiteral("9,223,372,036,854,775,807");
        // Zero and negative values give an empty string rather than a number, so a caller that
        // wants to show "0" must handle it itself.
        QTest::newRow("0 is empty") << qint64(0) << QString();
        QTest::newRow("-5 is empty") << qint64(-5) << QString();
        QTest::newRow("smallest is empty") << std::numeric_limits<qint64>::min() << QString();
    }

    void CommafyNumber()
    {
        QFETCH(qint64, value);
        QFETCH(QString, result);
        QCOMPARE(::CommafyNumber(value), result);
    }

    void ConvertLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // The full stop ends the sentence, not the address, so it stays behind the closing tag;
        // the comma in the next row is treated likewise.
        QTest::newRow("full stop after link") << QStringLiteral("see http://a.org/x.")
                                              << QStringLiteral("see <a href=\"http://a.org/x\">http://a.org/x</a>.");
        // The & is copied as it is into both the attribute and the visible text: this function
        // does no escaping of its own.
        QTest::newRow("https with query")
            << QStringLiteral("https://a.org/?q=1&r=2, ok")
            << QStringLiteral("<a href=\"https://a.org/?q=1&r=2\">https://a.org/?q=1&r=2</a>, ok");
        QTest::newRow("two links")
            << QStringLiteral("http://a.b http://c.d")
            << QStringLiteral("<a href=\"http://a.b\">http://a.b</a> <a href=\"http://c.d\">http://c.d</a>");
        QTest::newRow("upper-case scheme is not a link")
            << QStringLiteral("HTTP://a.org") << QStringLiteral("HTTP://a.org");
        QTest::newRow("inside a word is not a link")
            << QStringLiteral("xhttp://a.org") << QStringLiteral("xhttp://a.org");
        QTest::newRow("no link") << QStringLiteral("plain text") << QStringLiteral("plain text");
    }

    void ConvertLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(::ConvertLinks(text), result);
    }

    void EscapeHTML_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // The ampersand has to be replaced before the brackets, or in one pass; otherwise the & of
        // a fresh "&lt;" would be escaped again.
        QTest::newRow("brackets and ampersand") << QStringLiteral("a<b & c>d") << QStringLiteral("a&lt;b &amp; c&gt;d");
        // Escaping is not idempotent, so text must go through it exactly once.
        QTest::newRow("existing entity escaped again") << QStringLiteral("&amp;") << QStringLiteral("&amp;amp;");
        QTest::newRow("quotes left alone") << QStringLiteral("\"it's\"") << QStringLiteral("\"it's\"");
    }

    void EscapeHTML()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(::EscapeHTML(text), result);
    }

    void PathHelpers_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("extension");
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("parentFolder");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray();
        // The extension is lowered in case while the file name keeps its own. Without a separator,
        // both folder functions return the whole path.
        QTest::newRow("Song.MP3") << QByteArray("Song.MP3") << QByteArray("mp3") << QByteArray("Song.MP3")
                                  << QByteArray("Song.MP3") << QByteArray("Song.MP3");
        QTest::newRow("README") << QByteArray("README") << QByteArray() << QByteArray("README") << QByteArray("README")
                                << QByteArray("README");
        // A dot counts only after the last separator, so "b\c" is not taken for an extension.
        QTest::newRow("dot in folder only")
            << QByteArray("a.b\\c") << QByteArray() << QByteArray("c") << QByteArray("a.b") << QByteArray("a.b");
        QTest::newRow("dot in folder, slash")
            << QByteArray("a.b/c") << QByteArray() << QByteArray("c") << QByteArray("a.b") << QByteArray("a.b");
        QTest::newRow("a\\b\\c") << QByteArray("a\\b\\c") << QByteArray() << QByteArray("c") << QByteArray("a\\b")
                                 << QByteArray("a\\b");
        QTest::newRow("a/b/c.Ogg") << QByteArray("a/b/c.Ogg") << QByteArray("ogg") << QByteArray("c.Ogg")
                                   << QByteArray("a/b") << QByteArray("a/b");
        // One trailing separator is ignored, so "b" is the name and "a" the folder.
        QTest::newRow("a\\b\\") << QByteArray("a\\b\\") << QByteArray() << QByteArray("b") << QByteArray("a")
                                << QByteArray("a");
        // Only one of the two trailing separators is dropped. The other still ends the path,
        // leaving an empty name and the folder "a\b". Here and in the next row the parent folder
        // lies one level above the folder; in the other rows the two are equal.
        QTest::newRow("a\\b\\\\") << QByteArray("a\\b\\\\") << QByteArray() << QByteArray() << QByteArray("a\\b")
                                  << QByteArray("a");
        QTest::newRow("a\\b\\c\\\\") << QByteArray("a\\b\\c\\\\") << QByteArray() << QByteArray()
                                     << QByteArray("a\\b\\c") << QByteArray("a\\b");
        QTest::newRow("a/b/") << QByteArray("a/b/") << QByteArray() << QByteArray("b") << QByteArray("a")
                              << QByteArray("a");
        QTest::newRow("\\\\") << QByteArray("\\\\") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("trailing dot") << QByteArray("x.") << QByteArray() << QByteArray("x.") << QByteArray("x.")
                                      << QByteArray("x.");
    }

    void PathHelpers()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, extension);
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, parentFolder);
        const std::string l_path = path.toStdString();
        // A failed QCOMPARE returns from the slot, so the later functions go unchecked for that
        // row.
        QCOMPARE(QByteArray::fromStdString(GetFileExtension(l_path)), extension);
        QCOMPARE(QByteArray::fromStdString(GetFileName(l_path)), fileName);
        QCOMPARE(QByteArray::fromStdString(GetFolder(l_path)), folder);
        QCOMPARE(QByteArray::fromStdString(GetParentFolder(l_path)), parentFolder);
    }

    void FormatSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("result");
        // Minutes and seconds appear even when zero, and numbers are not padded.
        QTest::newRow("0") << qint64(0) << QStringLiteral("0m0s");
        QTest::newRow("59") << qint64(59) << QStringLiteral("0m59s");
        QTest::newRow("61") << qint64(61) << QStringLiteral("1m1s");
        QTest::newRow("3600") << qint64(3600) << QStringLiteral("1h0m0s");
        // Hours and days appear once the value reaches them, and every smaller unit then follows,
        // zero or not.
        QTest::newRow("86400") << qint64(86400) << QStringLiteral("1d0h0m0s");
        QTest::newRow("90061") << qint64(90061) << QStringLiteral("1d1h1m1s");
        // 86703 is 86400 + 5 * 60 + 3: the zero hours stay between the day and the minutes.
        QTest::newRow("86703") << qint64(86703) << QStringLiteral("1d0h5m3s");
    }

    void FormatSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, result);
        QCOMPARE(::FormatSeconds(seconds), result);
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// below because a Q_OBJECT class defined in a .cpp file has no header through which its
// meta-object code could be built.
QTEST_GUILESS_MAIN(TestGeneralFunctions)
#include "tst_GeneralFunctions.moc"
