/*
 * Sends messages with known bytes to a logged-in server and compares what its signals carry with
 * the values put in. Some signals are caught by a QSignalSpy; those that pass a stream or a list
 * by reference are read inside a lambda, while the object is at hand. Related searches are also
 * checked in the store, where a new list takes the place of the old one. Counts above the limit
 * and entries cut short are tried as well.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestServer.h"

using namespace ServerBytes;
using namespace ServerHandling;

namespace {

// Only looks the text up and does not make it, so a test can show that a search was unknown before
// its message came.
ItemPtr SearchText(const QString& i_text)
{
    return d.GetType("search_request_text")->HasItem(Value(i_text));
}

QStringList Correlations(const QString& i_search)
{
    QStringList l_entries;
    for (ItemPtr l_correlation : SearchText(i_search).GetItems("search_correlation"))
        l_entries.append(ValueOf(l_correlation, "correlation_text") + "=" + ValueOf(l_correlation, "correlation_rank"));
    // Sorted because the order in the store is not part of the check; expected lists must be
    // written in sorted order too, as in bebop=2, blues=-3, swing=1.
    l_entries.sort();
    return l_entries;
}

}

// Searches relayed to us, related searches, and the distributed network's
// control messages, each passed on by one signal.
class TestServerSearchMessages final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(StartServers());
        QVERIFY(LogIn());
    }

    void cleanup() { StopServers(); }

    void RelayedSearchCreatesNoUser()
    {
        QSignalSpy l_searches(mp_server.get(), &Server::DirectFileSearch);
        // The number lies above the largest signed 32-bit value and has to arrive as 4294967280.
        Handle(26, String("stranger") + UInt32(0xfffffff0) + String("blue train"));
        QCOMPARE(l_searches.count(), 1);
        QCOMPARE(l_searches.at(0).at(0).toString(), QString("stranger"));
        QCOMPARE(l_searches.at(0).at(1).toUInt(), 0xfffffff0u);
        QCOMPARE(l_searches.at(0).at(2).toString(), QString("blue train"));
        QVERIFY(User("stranger").IsNull());
    }

    void NumbersPassedOn_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint64>("value");
        QTest::newRow("parent min speed") << 83 << Int32(-5) << qint64(-5);
        QTest::newRow("speed connection ratio") << 84 << Int32(50) << qint64(50);
        // The unsigned value has to arrive as 4294967295, not as -1.
        QTest::newRow("wish-list wait") << 104 << UInt32(0xffffffff) << qint64(0xffffffff);
        QTest::newRow("delivery report") << 128 << Int32(12) << qint64(12);
        // An empty payload still raises the signal, with the value 0.
        for (int l_code : {83, 84, 104, 128})
            QTest::addRow("%d of zero bytes", l_code) << l_code << QByteArray() << qint64(0);
    }

    void NumbersPassedOn()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, payload);
        QFETCH(qint64, value);
        // All four signals append to one list, so the comparison fails if the code raises none of
        // them or more than one. A qint64 holds both the int and the uint range.
        QList<qint64> l_values;
        connect(mp_server.get(), &Server::DNetParentMinSpeed, this, [&](int i_value) { l_values.append(i_value); });
        connect(mp_server.get(), &Server::DNetParentSpeedConnectionRatio, this,
                [&](int i_value) { l_values.append(i_value); });
        connect(mp_server.get(), &Server::WishListWait, this, [&](uint i_value) { l_values.append(i_value); });
        connect(mp_server.get(), &Server::DNetDeliveryReport, this, [&](int i_value) { l_values.append(i_value); });
        Handle(code, payload);
        QCOMPARE(l_values, QList<qint64>({value}));
    }

    void EmbeddedMessageIsReadFromTheFrame()
    {
        QByteArray l_read;
        connect(mp_server.get(), &Server::DNetMessage, this, [&](MemStream& i_message) {
            l_read = QByteArray(i_message.GetReadBuffer(), static_cast<int>(i_message.GetPendingReadLength()));
        });
        Handle(93, QByteArray("\x03\x01\x02", 3));
        // All three bytes are still pending, so the handler gets the message from its first byte.
        QCOMPARE(l_read, QByteArray("\x03\x01\x02", 3));
    }

    void ResetIgnoresTrailingBytes()
    {
        QSignalSpy l_resets(mp_server.get(), &Server::DNetReset);
        Handle(130, QByteArray("junk"));
        QCOMPARE(l_resets.count(), 1);
    }

    void PossibleParents_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("parents");
        // The address goes through as a plain number: 0x0100007f is 16777343, so the first entry
        // comes out as "A 16777343:2240".
        const QByteArray l_first = String("A") + UInt32(0x0100007f) + Int32(2240);
        const QByteArray l_second = String("B") + UInt32(0x0200007f) + Int32(2241);
        QTest::newRow("two") << UInt32(2) + l_first + l_second << QStringList({"A 16777343:2240", "B 33554559:2241"});
        QTest::newRow("one and a half") << UInt32(2) + l_first + l_second.left(7) << QStringList({"A 16777343:2240"});
        QTest::newRow("count above the limit") << UInt32(131073) + l_first << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void PossibleParents()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, parents);
        // Each signal adds one list, so the rows with no parents demand one signal with an empty
        // list; without a signal nothing would be added and the comparison would fail.
        QList<QStringList> l_lists;
        connect(
            mp_server.get(), &Server::DNetPossibleParents, this,
            [&](std::list<std::pair<QString, TCPAddress>>& i_parents) {
                QStringList l_list;
                for (const auto& l_parent : i_parents)
                    l_list.append(
                        QString("%1 %2:%3").arg(l_parent.first).arg(l_parent.second.first).arg(l_parent.second.second));
                l_lists.append(l_list);
            });
        Handle(102, payload);
        QCOMPARE(l_lists, QList<QStringList>({parents}));
    }

    void CorrelationsReplaceTheEarlierOnes()
    {
        QSignalSpy l_signals(mp_server.get(), &Server::SearchCorrelations);
        Handle(153, String("jazz") + UInt32(3) + String("swing") + Int32(1) + String("bebop") + Int32(2) +
                        String("blues") + Int32(-3));
        QCOMPARE(Correlations("jazz"), QStringList({"bebop=2", "blues=-3", "swing=1"}));
        Handle(153, String("jazz") + UInt32(1) + String("fusion") + Int32(7));
        QCOMPARE(Correlations("jazz"), QStringList({"fusion=7"}));
        // Counts the entries of the whole store: the three earlier ones are deleted, not just cut
        // loose from "jazz".
        QCOMPARE(int(d.GetType("search_correlation")->GetItems().Size()), 1);

        // Above the limit: none, and still announced.
        Handle(153, String("jazz") + UInt32(131073) + String("x") + Int32(1));
        QVERIFY(Correlations("jazz").isEmpty());
        QCOMPARE(l_signals.count(), 3);
        QCOMPARE(l_signals.at(2).at(0).toString(), QString("jazz"));
    }

    void CorrelationsCutMidEntryKeepTheWholeEntries()
    {
        QVERIFY(SearchText("rock").IsNull());
        // Two entries are announced, but "metal" has no rank, so it is dropped and "punk" stays.
        Handle(153, String("rock") + UInt32(2) + String("punk") + Int32(4) + String("metal"));
        QCOMPARE(Correlations("rock"), QStringList({"punk=4"}));
    }
};

QTEST_GUILESS_MAIN(TestServerSearchMessages)
#include "tst_ServerSearchMessages.moc"
