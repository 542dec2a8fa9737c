#include <QtTest>

#include "toolkit/IconCache.h"

// The pictures rows share: one per kind, from the application's resources, and nothing kept for
// country codes that have no flag.
class TestIconCache final : public QObject
{
    Q_OBJECT

private slots:
    void OneIconPerKind()
    {
        const QIcon& l_first = IconCache::Icon(":/icons/online_icon");
        QVERIFY(!l_first.isNull());
        QCOMPARE(IconCache::Icon(QStringLiteral(":/icons/online_icon")).cacheKey(), l_first.cacheKey());
        QVERIFY(IconCache::Icon(":/icons/offline_icon").cacheKey() != l_first.cacheKey());
        // The same picture a QIcon made from the resource shows.
        QCOMPARE(l_first.pixmap(16).toImage(), QIcon(":/icons/online_icon").pixmap(16).toImage());
    }

    void FlagsOfAnyCaseShareOneIcon()
    {
        QVERIFY(!IconCache::Flag("de").isNull());
        QCOMPARE(IconCache::Flag("DE").cacheKey(), IconCache::Flag("de").cacheKey());
        QVERIFY(IconCache::Flag("gb").cacheKey() != IconCache::Flag("de").cacheKey());
        QVERIFY(IconCache::Flag(QString()).isNull());
    }

    // Country codes come from the server: ones without a flag give no icon and are not kept.
    void UnknownNamesAreNotKept()
    {
        const int l_size = IconCache::Size();
        for (int l_code = 0; l_code < 100; ++l_code)
            QVERIFY(IconCache::Flag(QStringLiteral("x%1").arg(l_code)).isNull());
        QCOMPARE(IconCache::Size(), l_size);
    }
};

QTEST_MAIN(TestIconCache)
#include "tst_IconCache.moc"
