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
};

QTEST_MAIN(TestMiddleElideDelegate)
#include "tst_MiddleElideDelegate.moc"
