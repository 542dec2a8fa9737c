#include <QtTest>

#include "shell/CrowdMemoryReturn.h"

// When the count of peer connections says a crowd has gone, and so memory is given back.
class TestCrowdMemoryReturn final : public QObject
{
    Q_OBJECT

private slots:
    void ReturnsOnlyAfterACrowdHasGone_data()
    {
        // The connections at each check, and the checks that give memory back ('r').
        QTest::addColumn<QList<int>>("connections");
        QTest::addColumn<QString>("returns");
        const int l_crowd = CrowdMemoryReturn::kCrowdConnections;
        QTest::newRow("never a crowd") << QList<int>{0, 5, 40, 10, 0, 0} << QStringLiteral("......");
        QTest::newRow("a crowd comes and goes")
            << QList<int>{0, 500, 500, 20, 20, 20, 20, 20} << QStringLiteral("...rrr..");
        QTest::newRow("the crowd goes over several checks")
            << QList<int>{600, 300, 140, 100, 100, 100} << QStringLiteral("..rrr.");
        QTest::newRow("fewer left than a crowd") << QList<int>{l_crowd - 1, 0, 0} << QStringLiteral("...");
        QTest::newRow("many left, but many stay") << QList<int>{1000, 300, 300, 300} << QStringLiteral("....");
        QTest::newRow("a second crowd") << QList<int>{400, 10, 10, 10, 10, 400, 0, 0, 0, 0}
                                        << QStringLiteral(".rrr..rrr.");
    }

    void ReturnsOnlyAfterACrowdHasGone()
    {
        QFETCH(QList<int>, connections);
        QFETCH(QString, returns);
        int l_now = 0;
        int l_returned = 0;
        CrowdMemoryReturn l_return([&]() { return l_now; }, [&]() { ++l_returned; });
        QString l_seen;
        for (int l_count : connections) {
            l_now = l_count;
            const int l_before = l_returned;
            const bool l_gave = l_return.Check();
            QCOMPARE(l_returned - l_before, l_gave ? 1 : 0);
            l_seen += l_gave ? QLatin1Char('r') : QLatin1Char('.');
        }
        QCOMPARE(l_seen, returns);
    }
};

QTEST_GUILESS_MAIN(TestCrowdMemoryReturn)
#include "tst_CrowdMemoryReturn.moc"
