#include <QtTest>

#include "transfers/WaitingQueueRequests.h"

#include <set>

using Request = WaitingQueueRequests::Request;

namespace {

// "user@address:file", the file's name padded to the length given after a second colon, if any.
Request Parse(const QString& i_text)
{
    const QString l_user = i_text.section(QLatin1Char('@'), 0, 0);
    const QString l_rest = i_text.section(QLatin1Char('@'), 1);
    const QStringList l_parts = l_rest.split(QLatin1Char(':'));
    QString l_file = l_parts.value(1);
    if (l_parts.size() > 2)
        l_file = l_file.leftJustified(l_parts[2].toInt(), QLatin1Char('.'));
    return {l_user, l_file, l_parts[0], WaitingQueueRequests::Kind::Queue};
}

QString FileOf(const Request& i_request)
{
    return i_request.m_file.left(3);
}

// A short request as the rows write them: five letters, eight for the address, three for the file.
constexpr qint64 kShort = (5 + 8 + 3) * 2 + WaitingQueueRequests::kBookkeepingBytes;
constexpr qint64 kLong = (5 + 8 + 1000) * 2 + WaitingQueueRequests::kBookkeepingBytes;
constexpr qint64 kNoBound = 1 << 30;

}

// Which waiting queue request gives way when too many wait, decided from the requests alone.
class TestWaitingQueueRequests final : public QObject
{
    Q_OBJECT

private slots:
    void GreediestGivesWay_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("waiting");

        QTest::newRow("a neighbour behind a flooder's address waits")
            << 4 << kNoBound
            << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02", "flood@10.0.0.9:f03",
                           "flood@10.0.0.9:f04", "flood@10.0.0.9:f05", "neigh@10.0.0.9:f06"}
            << QStringList{"f04", "f05", "f03"} << QStringList{"f00", "f01", "f02", "f06"};
        QTest::newRow("a newcomer from another address waits")
            << 4 << kNoBound << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02",
                                            "flood@10.0.0.9:f03", "flood@10.0.0.9:f04", "newco@10.0.0.8:f05"}
            << QStringList{"f04", "f03"} << QStringList{"f00", "f01", "f02", "f05"};
        QTest::newRow("of names behind one address, the one holding the most")
            << 4 << kNoBound
            << QStringList{"flood@10.0.0.9:f00", "flood@10.0.0.9:f01", "flood@10.0.0.9:f02", "third@10.0.0.9:f03",
                           "neigh@10.0.0.9:f04"}
            << QStringList{"f02"} << QStringList{"f00", "f01", "f03", "f04"};
        QTest::newRow("the total holds: as many as anyone else is refused")
            << 4 << kNoBound
            << QStringList{"usera@10.0.0.1:f00", "userb@10.0.0.2:f01", "userc@10.0.0.3:f02", "userd@10.0.0.4:f03",
                           "usere@10.0.0.5:f04"}
            << QStringList{"f04"} << QStringList{"f00", "f01", "f02", "f03"};
        QTest::newRow("weighed in bytes: long names give way to a short one")
            << 100 << 3 * kLong
            << QStringList{"flood@10.0.0.9:f00:1000", "flood@10.0.0.9:f01:1000", "flood@10.0.0.9:f02:1000",
                           "flood@10.0.0.9:f03:1000", "neigh@10.0.0.8:f04"}
            << QStringList{"f03", "f02"} << QStringList{"f00", "f01", "f04"};
        QTest::newRow("short names up to the bytes bound all wait")
            << 100 << 3 * kShort
            << QStringList{"usera@10.0.0.1:f00", "usera@10.0.0.1:f01", "userb@10.0.0.2:f02", "userb@10.0.0.2:f03"}
            << QStringList{"f03"} << QStringList{"f00", "f01", "f02"};
        QTest::newRow("one request heavier than the bound")
            << 100 << kLong - 1 << QStringList{"flood@10.0.0.9:f00:1000"} << QStringList{"f00"} << QStringList{};
    }

    // Run twice over: the requests taken are counted off their address and name, so an emptied line
    // decides as a new one does.
    void GreediestGivesWay()
    {
        QFETCH(int, maxCount);
        QFETCH(qint64, maxBytes);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, waiting);
        WaitingQueueRequests l_line(maxCount, maxBytes);
        for (int l_pass = 0; l_pass < 2; ++l_pass) {
            QStringList l_refused;
            std::set<QString> l_addresses;
            for (const QString& l_text : requests) {
                const Request l_request = Parse(l_text);
                l_addresses.insert(l_request.m_address);
                for (const Request& l_gone : l_line.Add(l_request))
                    l_refused << FileOf(l_gone);
            }
            QCOMPARE(l_refused, refused);
            QCOMPARE(l_line.Count(), waiting.size());
            QVERIFY(l_line.Bytes() <= maxBytes);
            QStringList l_taken;
            while (!l_line.Empty())
                l_taken << FileOf(l_line.TakeFirst());
            QCOMPARE(l_taken, waiting);
            QCOMPARE(l_line.Bytes(), qint64(0));
            for (const QString& l_address : l_addresses) {
                QCOMPARE(l_line.CountFrom(l_address), 0);
                QCOMPARE(l_line.BytesFrom(l_address), qint64(0));
            }
        }
    }

    // What is held is told per address while the requests wait.
    void HeldPerAddress()
    {
        WaitingQueueRequests l_line(10, kNoBound);
        l_line.Add(Parse(QStringLiteral("usera@10.0.0.1:f00")));
        l_line.Add(Parse(QStringLiteral("userb@10.0.0.1:f01:1000")));
        l_line.Add(Parse(QStringLiteral("userc@10.0.0.2:f02")));
        QCOMPARE(l_line.CountFrom(QStringLiteral("10.0.0.1")), 2);
        QCOMPARE(l_line.BytesFrom(QStringLiteral("10.0.0.1")), kShort + kLong);
        QCOMPARE(l_line.Bytes(), 2 * kShort + kLong);
        QCOMPARE(FileOf(l_line.TakeFirst()), QStringLiteral("f00"));
        QCOMPARE(l_line.CountFrom(QStringLiteral("10.0.0.1")), 1);
        QCOMPARE(l_line.BytesFrom(QStringLiteral("10.0.0.1")), kLong);
    }
};

QTEST_GUILESS_MAIN(TestWaitingQueueRequests)
#include "tst_WaitingQueueRequests.moc"
