#pragma once

#include <QStringList>
#include <QTest>

// Names as every list that sorts names must show them: numbers by value, capitals among small
// letters, and a letter written outside the Basic Multilingual Plane (two UTF-16 units) beside its
// plain form. Each row: the names in the order they arrive, then in the order the list shows.
namespace NameOrderCases {

inline void AddRows()
{
    QTest::addColumn<QStringList>("arriving");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("numbers by value") << QStringList{"Artist 10", "Artist 2", "Artist 100", "Artist 1"}
                                      << QStringList{"Artist 1", "Artist 2", "Artist 10", "Artist 100"};
    QTest::newRow("capitals among small letters")
        << QStringList{"fig", "Damson", "banana", "Apple"} << QStringList{"Apple", "banana", "Damson", "fig"};
    // MATHEMATICAL BOLD CAPITAL B reads as a B; as text it comes after every plain letter.
    const QString l_boldB = QString::fromUtf8("\xF0\x9D\x90\x81"
                                              "ee");
    QTest::newRow("a letter outside the BMP")
        << QStringList{"Zoo", l_boldB, "apple"} << QStringList{"apple", l_boldB, "Zoo"};
}

}
