// The repeated-request throttle without sockets: what counts as the same request, when a held-back
// answer is due, and what it remembers per connection and in total.
#include <QtTest>

#include "peers/RepeatedRequestThrottle.h"
#include "store/MemStream.h"
#include "tests/support/ServerBytes.h"

#include <algorithm>

namespace {

using namespace ServerBytes;
using Verdict = RepeatedRequestThrottle::Verdict;

const QDateTime kStart(QDate(2026, 1, 15), QTime(12, 0, 0));

// A received message after its code has been read, as the messenger hands it over.
MemStream Received(quint32 i_code, const QByteArray& i_fields)
{
    MemStream l_message;
    const QByteArray l_bytes = UInt32(i_code) + i_fields;
    l_message.WriteBuffer(l_bytes.constData(), static_cast<size_t>(l_bytes.size()));
    quint32 l_code = 0;
    l_message.Read(l_code);
    return l_message;
}

RepeatedRequestThrottle::Connection ConnectionNumber(quintptr i_number)
{
    return reinterpret_cast<RepeatedRequestThrottle::Connection>(i_number);
}

}

class TestRepeatedRequestThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void RequestIsWhatItAsks_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("user information") << 15u << QByteArray() << UInt32(15);
        QTest::newRow("user information with a tail") << 15u << UInt32(99) << UInt32(15);
        QTest::newRow("share list with a tail") << 4u << Byte(1) << UInt32(4);
        QTest::newRow("folder with a tail")
            << 36u << UInt32(7) + String("Music") + Byte(1) << UInt32(36) + UInt32(7) + String("Music");
        QTest::newRow("place in line, bytes after a zero")
            << 51u << String(QByteArray("a.mp3\0xyz", 9)) << UInt32(51) + String("a.mp3");
        QTest::newRow("folder without its name") << 36u << UInt32(7) << QByteArray();
        QTest::newRow("a code left alone") << 1u << String("hello") << QByteArray();
    }

    void RequestIsWhatItAsks()
    {
        QFETCH(quint32, code);
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, request);
        const MemStream l_message = Received(code, fields);
        QCOMPARE(RepeatedRequestThrottle::RequestOf(code, l_message), request);
        // The handler still reads the fields from where they start.
        QCOMPARE(l_message.GetPendingReadLength(), qint64(fields.size()));
    }

    // Answered now, held back once, covered meanwhile, due when the interval ends, then answered
    // again only after another interval.
    void RepeatIsAnsweredWhenTheIntervalEnds()
    {
        RepeatedRequestThrottle l_throttle;
        const auto l_bob = ConnectionNumber(1);
        const auto l_carol = ConnectionNumber(2);
        const QByteArray l_request = UInt32(15);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_carol, l_request, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, UInt32(4), kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart.addMSecs(10)), Verdict::Deferred);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart.addMSecs(20)), Verdict::Covered);
        QVERIFY(l_throttle.HasDeferred());
        QVERIFY(l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs - 1)).empty());

        const QDateTime l_due = kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs);
        const auto l_answers = l_throttle.TakeDue(l_due);
        QCOMPARE(l_answers.size(), size_t(1));
        QCOMPARE(l_answers.front().first, l_bob);
        QCOMPARE(l_answers.front().second, l_request);
        QVERIFY(!l_throttle.HasDeferred());
        QCOMPARE(l_throttle.Admit(l_bob, l_request, l_due.addMSecs(1)), Verdict::Deferred);
        l_throttle.Forget(l_bob);
        QVERIFY(!l_throttle.HasDeferred());
        QCOMPARE(l_throttle.Admit(l_bob, l_request, l_due.addMSecs(2)), Verdict::Answer);
    }

    void RememberedRequestsAreBounded_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("requestBytes");
        QTest::addColumn<bool>("repeated");
        QTest::newRow("many small requests on one connection") << 1 << 100 << 8 << false;
        QTest::newRow("large requests held back on one connection") << 1 << 20 << 100000 << true;
        QTest::newRow("large requests held back on many connections") << 400 << 3 << 60000 << true;
    }

    // However many requests come, what is remembered stays within the bounds, and the newest request
    // of each connection is the one kept.
    void RememberedRequestsAreBounded()
    {
        QFETCH(int, connections);
        QFETCH(int, requests);
        QFETCH(int, requestBytes);
        QFETCH(bool, repeated);
        RepeatedRequestThrottle l_throttle;
        QDateTime l_now = kStart;
        QByteArray l_last;
        for (int l_index = 0; l_index < requests; ++l_index) {
            for (int l_connection = 0; l_connection < connections; ++l_connection) {
                l_last = UInt32(36) + UInt32(quint32(l_index)) + String(QByteArray(requestBytes, 'f'));
                const auto l_id = ConnectionNumber(quintptr(l_connection + 1));
                l_throttle.Admit(l_id, l_last, l_now);
                if (repeated)
                    QCOMPARE(l_throttle.Admit(l_id, l_last, l_now), Verdict::Deferred);
                QVERIFY(l_throttle.RequestsOf(l_id) <= RepeatedRequestThrottle::kMaxRequestsPerConnection);
                QVERIFY(l_throttle.BytesOf(l_id) <= RepeatedRequestThrottle::kMaxBytesPerConnection);
                QVERIFY(l_throttle.Bytes() <= RepeatedRequestThrottle::kMaxBytes);
            }
            l_now = l_now.addMSecs(1);
        }
        // The newest is still remembered: asked again, it is covered or held back, not answered.
        QVERIFY(l_throttle.Admit(ConnectionNumber(quintptr(connections)), l_last, l_now) != Verdict::Answer);
        QCOMPARE(l_throttle.DroppedAnswers() > 0, repeated);
    }

    void TheLeastRecentlyAskedIsForgottenFirst_data()
    {
        QTest::addColumn<QList<int>>("asked");
        QTest::addColumn<QList<int>>("forgotten");
        QList<int> l_full;
        for (int l_request = 0; l_request < RepeatedRequestThrottle::kMaxRequestsPerConnection; ++l_request)
            l_full.append(l_request);
        // A request none of those is.
        const int l_newer = RepeatedRequestThrottle::kMaxRequestsPerConnection;
        QTest::newRow("as many as a connection holds") << l_full << QList<int>();
        QTest::newRow("one more: the first goes") << l_full + QList<int>{l_newer} << QList<int>{0};
        // Asked again, the first is the youngest; the second is the oldest now.
        QTest::newRow("the first asked again, then one more") << l_full + QList<int>{0, l_newer} << QList<int>{1};
    }

    // Requests are asked in turn on one connection, within one interval; each is then asked again
    // on a throttle that heard the same: a forgotten one is answered at once, a remembered one waits.
    void TheLeastRecentlyAskedIsForgottenFirst()
    {
        QFETCH(QList<int>, asked);
        QFETCH(QList<int>, forgotten);
        const auto l_bob = ConnectionNumber(1);
        const auto l_request = [](int i_number) { return UInt32(51) + String(QByteArray::number(i_number) + ".mp3"); };
        QList<int> l_distinct = asked;
        std::sort(l_distinct.begin(), l_distinct.end());
        l_distinct.erase(std::unique(l_distinct.begin(), l_distinct.end()), l_distinct.end());
        for (int l_probe : l_distinct) {
            RepeatedRequestThrottle l_throttle;
            for (int l_number : asked)
                l_throttle.Admit(l_bob, l_request(l_number), kStart);
            QCOMPARE(l_throttle.RequestsOf(l_bob), l_distinct.size() - forgotten.size());
            const Verdict l_verdict = l_throttle.Admit(l_bob, l_request(l_probe), kStart.addMSecs(1));
            QVERIFY2((l_verdict == Verdict::Answer) == forgotten.contains(l_probe),
                     qPrintable(QString("request %1").arg(l_probe)));
        }
    }
};

QTEST_GUILESS_MAIN(TestRepeatedRequestThrottle)
#include "tst_RepeatedRequestThrottle.moc"
