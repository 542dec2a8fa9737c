#include <QFontMetrics>
#include <QtTest>

#include "toolkit/MiddleElideDelegate.h"

// Names cut in the middle: whole while they fit, to the last pixel; cut, they keep their start and
// more of their end, within the room.
class TestMiddleElideDelegate final : public QObject
{
    Q_OBJECT

private slots:
    void TextIsCutOnlyWhenItDoesNotFit_data()
    {
        QTest::addColumn<int>("roomBeyondText");
        QTest::addColumn<bool>("whole");
        QTest::newRow("fits exactly") << 0 << true;
        QTest::newRow("a pixel short") << -1 << false;
    }

    void TextIsCutOnlyWhenItDoesNotFit()
    {
        QFETCH(int, roomBeyondText);
        QFETCH(bool, whole);
        const QString l_name = QStringLiteral("Night Train - 07 - Blue Harbour (live).flac");
        const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), 10));
        const int l_room = l_metrics.horizontalAdvance(l_name) + roomBeyondText;

        const QString l_shown = MiddleElideDelegate::Elided(l_name, l_metrics, l_room);
        if (whole) {
            QCOMPARE(l_shown, l_name);
            return;
        }
        QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room, qPrintable(l_shown));
        QVERIFY2(l_shown.contains(QChar(0x2026)), qPrintable(l_shown));
        QVERIFY2(l_shown.startsWith(QStringLiteral("Ni")) && l_shown.endsWith(QStringLiteral("(live).flac")),
                 qPrintable(l_shown));
    }

    // Beside its neighbours too, a name is whole while it fits, to the last pixel.
    void ANameBesideItsNeighboursIsCutOnlyWhenItDoesNotFit_data()
    {
        QTest::addColumn<int>("roomBeyondText");
        QTest::addColumn<bool>("whole");
        QTest::newRow("fits exactly") << 0 << true;
        QTest::newRow("a pixel short") << -1 << false;
    }

    void ANameBesideItsNeighboursIsCutOnlyWhenItDoesNotFit()
    {
        QFETCH(int, roomBeyondText);
        QFETCH(bool, whole);
        const QString l_name = QStringLiteral("Night Train - 07 - Blue Harbour (live).flac");
        const QStringList l_neighbours{QStringLiteral("Night Train - 06 - Red Harbour (live).flac"),
                                       QStringLiteral("Night Train - 08 - Grey Harbour (live).flac")};
        const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), 10));
        const int l_room = l_metrics.horizontalAdvance(l_name) + roomBeyondText;
        const QString l_shown = MiddleElideDelegate::ElidedApart(l_name, l_neighbours, l_metrics, l_room);
        QCOMPARE(l_shown == l_name, whole);
        QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room, qPrintable(l_shown));
    }

    // Names that share their end and differ in a number at their start: the shared end gives way,
    // and it ends between words, so that "07" shows whole rather than "0" beside "08".
    void ASharedEndGivesWayAtAWordsEdge_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("neighbour");
        QTest::addColumn<QString>("differing");
        QTest::newRow("a number's last digit shared") << "07 - Blue Harbour (live).flac"
                                                      << "17 - Blue Harbour (live).flac"
                                                      << "07";
        QTest::newRow("a word's last letters shared") << "Harbour lights and the long night.flac"
                                                      << "Ember lights and the long night.flac"
                                                      << "Harbour";
    }

    void ASharedEndGivesWayAtAWordsEdge()
    {
        QFETCH(QString, name);
        QFETCH(QString, neighbour);
        QFETCH(QString, differing);
        const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), 10));
        // Room for what differs and a little of the end.
        const int l_room = l_metrics.horizontalAdvance(differing + QStringLiteral(" \u2026.flac"));
        const QString l_shown = MiddleElideDelegate::ElidedApart(name, {neighbour}, l_metrics, l_room);
        QVERIFY2(l_shown.startsWith(differing) && !l_shown.at(differing.size()).isLetterOrNumber() &&
                     l_shown.contains(QChar(0x2026)),
                 qPrintable(l_shown));
        QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room, qPrintable(l_shown));
    }

    // Names that differ only in a number beside letters: the shared part ends where the letters meet
    // the digits, so that the whole number shows rather than its last digit or a cut word.
    void ASharedPartEndsWhereLettersMeetDigits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("neighbour");
        QTest::addColumn<QString>("differing");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a shared start") << "user00012"
                                        << "user00013"
                                        << "00012" << QStringLiteral("\u202600012");
        QTest::newRow("a shared end") << "07track"
                                      << "08track"
                                      << "07" << QStringLiteral("07\u2026");
    }

    void ASharedPartEndsWhereLettersMeetDigits()
    {
        QFETCH(QString, name);
        QFETCH(QString, neighbour);
        QFETCH(QString, differing);
        QFETCH(QString, shown);
        const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), 10));
        const int l_room = l_metrics.horizontalAdvance(shown);
        QVERIFY(l_room < l_metrics.horizontalAdvance(name));
        const QString l_shown = MiddleElideDelegate::ElidedApart(name, {neighbour}, l_metrics, l_room);
        QVERIFY2(l_shown.contains(differing), qPrintable(l_shown));
        QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room, qPrintable(l_shown));
    }

    // Tracks that share both the album's name and the edition: cut, each shows its number and title
    // whole, the shared end giving way first, and never more than the room.
    void SharedEndsGiveWayBeforeWhatDiffers()
    {
        const QString l_base =
            QStringLiteral("harbour lighthouse master recordings disc 1 - %1 (remastered 2019).flac");
        const QString l_name = l_base.arg(QStringLiteral("01 - the harbour at dawn"));
        const QStringList l_neighbours{l_base.arg(QStringLiteral("02 - north pier"))};
        const QString l_core = QStringLiteral("01 - the harbour at dawn");
        for (int l_size : {8, 9, 10, 11}) {
            const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), l_size));
            const int l_least = l_metrics.horizontalAdvance(QChar(0x2026) + l_core + QChar(0x2026));
            for (int l_room = l_least; l_room < l_metrics.horizontalAdvance(l_name); ++l_room) {
                const QString l_shown = MiddleElideDelegate::ElidedApart(l_name, l_neighbours, l_metrics, l_room);
                QVERIFY2(l_shown.contains(l_core), qPrintable(QStringLiteral("%1 in %2").arg(l_shown).arg(l_room)));
                QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room,
                         qPrintable(QStringLiteral("%1 in %2").arg(l_shown).arg(l_room)));
            }
        }
    }
};

QTEST_MAIN(TestMiddleElideDelegate)
#include "tst_MiddleElideDelegate.moc"
