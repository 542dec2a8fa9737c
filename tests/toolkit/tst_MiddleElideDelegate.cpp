#include <QFontMetrics>
#include <QHeaderView>
#include <QSet>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/CutNames.h"
#include "toolkit/ColumnFit.h"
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

    // A name read from its start is cut at its end while what it shows tells it from its neighbours;
    // when its neighbour starts with all the cut keeps, it is cut in what they share instead.
    void ANameReadFromItsStartKeepsWhatDiffers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("neighbours");
        QTest::addColumn<int>("roomBeyondText");
        QTest::addColumn<QString>("shown");
        const QString l_long = QStringLiteral("birder - field recordings from the marsh 0041");
        const QString l_next = QStringLiteral("birder - field recordings from the marsh 0042");
        const QString l_folders = QStringLiteral("\\Music\\Field recordings of the northern marsh\\Birds");
        // "<" for the text cut at its end, "=" for the whole text, else a part the text must show.
        QTest::newRow("differs at its start") << l_long << QStringList{QStringLiteral("warbler_0041")} << -60 << "<";
        QTest::newRow("no neighbours") << l_long << QStringList{} << -60 << "<";
        QTest::newRow("differs at the last letter shown")
            << l_long << QStringList{QStringLiteral("<differs at the last letter shown>")} << -60 << "<";
        QTest::newRow("the same name beside it") << l_long << QStringList{l_long} << -60 << "<";
        QTest::newRow("differs at its end") << l_long << QStringList{l_next} << -60 << "0041";
        QTest::newRow("differs at its end, the row below") << l_long << QStringList{QString(), l_next} << -60 << "0041";
        QTest::newRow("a neighbour that is its start")
            << l_long << QStringList{QStringLiteral("birder - field")} << -60 << "recordings";
        // A path nearest folder first: its start still shows, then what differs, then its end.
        QTest::newRow("differs between a shared start and end")
            << l_long + l_folders << QStringList{l_next + l_folders} << -450 << "0041";
        QTest::newRow("fits exactly") << l_long << QStringList{l_next} << 0 << "=";
        QTest::newRow("a pixel short") << l_long << QStringList{l_next} << -1 << "0041";
    }

    void ANameReadFromItsStartKeepsWhatDiffers()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, neighbours);
        QFETCH(int, roomBeyondText);
        QFETCH(QString, shown);
        const QFontMetrics l_metrics(QFont(QStringLiteral("Sans"), 10));
        const int l_room = l_metrics.horizontalAdvance(name) + roomBeyondText;
        if (neighbours == QStringList{QStringLiteral("<differs at the last letter shown>")}) {
            // The cut at the end already tells the rows apart, by its last letter.
            const QString l_cut = l_metrics.elidedText(name, Qt::ElideRight, l_room);
            const int l_last = l_cut.size() - 2;
            neighbours = QStringList{name.left(l_last) + QChar(name.at(l_last) == QLatin1Char('x') ? 'y' : 'x') +
                                     name.mid(l_last + 1)};
        }
        const QString l_shown = MiddleElideDelegate::ElidedFromStart(name, neighbours, l_metrics, l_room);
        QVERIFY2(l_metrics.horizontalAdvance(l_shown) <= l_room, qPrintable(l_shown));
        if (shown == QLatin1String("="))
            QCOMPARE(l_shown, name);
        else if (shown == QLatin1String("<"))
            QCOMPARE(l_shown, l_metrics.elidedText(name, Qt::ElideRight, l_room));
        else
            QVERIFY2(l_shown.contains(shown) && l_shown.startsWith(QStringLiteral("bird")), qPrintable(l_shown));
    }

    // In a view: a lone row is cut at its end; a second row alike but for its end makes both show
    // where they differ, and so do a larger font and a column resized; widened, each reads whole.
    void RowsAlikeButForTheirEndReadApartInAView()
    {
        CutNames::UseDesktopFont();
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        l_tree.setRootIsDecorated(false);
        ColumnFit::SetStartReadColumns(&l_tree, {0});
        l_tree.header()->setStretchLastSection(true);
        const QString l_base = QStringLiteral("birder - field recordings from the marsh at dawn %1");
        auto* lp_first = new QTreeWidgetItem(&l_tree, {l_base.arg(QStringLiteral("0041")), QString()});
        l_tree.resize(600, 200);
        l_tree.setColumnWidth(0, l_tree.fontMetrics().horizontalAdvance(l_base) / 2);
        l_tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tree));
        const QString l_alone = CutNames::ShownText(l_tree, lp_first, 0);
        QVERIFY2(l_alone.startsWith(QStringLiteral("birder - ")) && l_alone.endsWith(QChar(0x2026)),
                 qPrintable(l_alone));
        auto* lp_second = new QTreeWidgetItem(&l_tree, {l_base.arg(QStringLiteral("0042")), QString()});
        const auto l_apart = [&](const char* ip_when) {
            const QString l_first = CutNames::ShownText(l_tree, lp_first, 0);
            const QString l_second = CutNames::ShownText(l_tree, lp_second, 0);
            const QString l_drawn = CutNames::CutNamesToldApart(l_tree, lp_first, lp_second, 0);
            return l_first.contains(QStringLiteral("0041")) && l_second.contains(QStringLiteral("0042")) &&
                           l_drawn.isEmpty()
                       ? QString()
                       : QStringLiteral("%1: %2 / %3 %4").arg(ip_when, l_first, l_second, l_drawn);
        };
        QString l_wrong = l_apart("a second row");
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong));
        QFont l_larger = l_tree.font();
        l_larger.setPointSize(l_larger.pointSize() + 4);
        l_tree.setFont(l_larger);
        l_wrong = l_apart("a larger font");
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong));
        l_tree.setColumnWidth(0, l_tree.columnWidth(0) * 2 / 3);
        l_wrong = l_apart("a narrower column");
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong));
        l_tree.setColumnWidth(0, l_tree.fontMetrics().horizontalAdvance(l_base) * 2);
        QCOMPARE(CutNames::ShownText(l_tree, lp_first, 0), lp_first->text(0));
        QCOMPARE(CutNames::ShownText(l_tree, lp_second, 0), lp_second->text(0));
    }
    // Two discs' tracks in one list, cut in the middle: every row reads apart from every other, not
    // only from its neighbours, and the cut falls in the same place in each; a row added that starts
    // otherwise moves the cut of them all. Widened, each reads whole. (Said plainly: once the rows
    // part at two places, far apart, and the room is too small for both, rows can read alike.)
    void TracksOfTwoDiscsReadApartAndLineUp_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("apartWithTheRowAdded");
        QTest::newRow("the rest of each name just fits") << 62 << true;
        QTest::newRow("the rest too long too") << 35 << false;
    }

    void TracksOfTwoDiscsReadApartAndLineUp()
    {
        QFETCH(int, percent);
        QFETCH(bool, apartWithTheRowAdded);
        CutNames::UseDesktopFont();
        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        l_tree.setRootIsDecorated(false);
        // The second column takes what the first leaves.
        ColumnFit::SetNameColumns(&l_tree, 1, {0});
        for (int l_disc = 1; l_disc <= 2; ++l_disc) {
            for (int l_track = 0; l_track < AlbumNames::kTrackCount; ++l_track)
                new QTreeWidgetItem(&l_tree, {AlbumNames::TrackName(l_track, l_disc), QString()});
        }
        const int l_longest = l_tree.fontMetrics().horizontalAdvance(AlbumNames::TrackName(17, 2));
        l_tree.resize(l_longest * 2, 1200);
        l_tree.setColumnWidth(0, l_longest * percent / 100);
        l_tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tree));
        // i_apart: rows read apart and show some of their start.
        const auto l_wrong = [&l_tree](bool i_apart) {
            QSet<QString> l_shown;
            QString l_head;
            for (int l_row = 0; l_row < l_tree.topLevelItemCount(); ++l_row) {
                const QString l_text = CutNames::ShownText(l_tree, l_tree.topLevelItem(l_row), 0);
                if (i_apart && l_shown.contains(l_text))
                    return QStringLiteral("\"%1\" twice").arg(l_text);
                l_shown.insert(l_text);
                const QString l_before = l_text.section(QChar(0x2026), 0, 0);
                // What the rows are (the album) still shows.
                if (i_apart && l_before.isEmpty())
                    return QStringLiteral("no start shown: %1").arg(l_text);
                if (l_row > 0 && l_before != l_head)
                    return QStringLiteral("cut after \"%1\" and after \"%2\"").arg(l_head, l_before);
                l_head = l_before;
            }
            return QString();
        };
        QString l_failure = l_wrong(true);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
        new QTreeWidgetItem(&l_tree, {QStringLiteral("harbour lighthouse complete live recordings disc 1 - 01 - "
                                                     "the harbour at dawn (remastered 2019).flac"),
                                      QString()});
        l_failure = l_wrong(apartWithTheRowAdded);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
        l_tree.setColumnWidth(0, l_longest + 40);
        QCOMPARE(CutNames::ShownText(l_tree, l_tree.topLevelItem(0), 0), l_tree.topLevelItem(0)->text(0));
    }
};

QTEST_MAIN(TestMiddleElideDelegate)
#include "tst_MiddleElideDelegate.moc"
