// The queue of messages for users not reached yet, alone: the store with the peer schema, the
// program's clock held still, and real loopback sockets for what it sends, read on the other side
// and compared frame by frame with what the connections would have written.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "peers/connections/PeerSendQueue.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/streams/FrameObfuscation.h"
#include "store/streams/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestClock.h"
#include "tests/support/UnsentPeerMessages.h"

#include <cstring>
#include <memory>

namespace {

const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

// Small budgets: what they show does not depend on their size, and the program's are tens of MiB.
constexpr qint64 kOwnBound = 64 * 1024;
constexpr qint64 kDeliveryBound = 16 * 1024;

ItemPtr User(const QString& i_name)
{
    return d["user"]->GetItem(Value(i_name));
}

MemStream Message(const QByteArray& i_bytes)
{
    MemStream l_message;
    l_message.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_message;
}

// A message of the given size, written straight into the stream.
MemStream MessageOfSize(qint64 i_size)
{
    MemStream l_message;
    if (i_size == 0)
        return l_message;
    l_message.EnsureBufferCapacity(i_size);
    std::memset(l_message.GetWriteBuffer(), 'm', static_cast<size_t>(i_size));
    l_message.AdvanceWriteIndex(i_size);
    return l_message;
}

QList<QByteArray> Waiting(const QString& i_user)
{
    return TestSupport::UnsentPeerMessages(i_user);
}

QByteArray PlainFrame(const QByteArray& i_message)
{
    return PeerConnections::FrameMessage(Message(i_message), false, 0);
}

// A connected socket that refuses every write after the first few, as one whose peer went away
// halfway through a flush.
class FailingSocket final : public QTcpSocket
{
public:
    int m_writesLeft = 0;

protected:
    qint64 writeData(const char* ip_data, qint64 i_size) override
    {
        if (m_writesLeft <= 0) {
            setErrorString(QStringLiteral("refused by the test"));
            return -1;
        }
        --m_writesLeft;
        return QTcpSocket::writeData(ip_data, i_size);
    }
};

// How a queued message may leave the queue.
enum class Going
{
    Sent,
    DroppedAsDelivery,
    Expired,
    RemovedFromTheStore
};

}

Q_DECLARE_METATYPE(Going)

class TestPeerSendQueue final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestClock> mp_clock;
    std::unique_ptr<PeerSendQueue> mp_queue;
    std::unique_ptr<QTcpServer> mp_listener;

    // A loopback pair: the socket the queue writes to, and the far end the test reads.
    bool Connect(QTcpSocket& io_near, std::unique_ptr<QTcpSocket>& o_far)
    {
        io_near.connectToHost(QHostAddress::LocalHost, mp_listener->serverPort());
        if (!io_near.waitForConnected(20000))
            return false;
        if (!mp_listener->hasPendingConnections() && !mp_listener->waitForNewConnection(20000))
            return false;
        o_far.reset(mp_listener->nextPendingConnection());
        o_far->setParent(nullptr);
        return o_far != nullptr;
    }

    // Everything the far end receives until it has at least i_size bytes (or a generous wait ends).
    static QByteArray Receive(QTcpSocket& io_far, int i_size)
    {
        QByteArray l_received;
        // A short answer shows in the comparison that follows.
        static_cast<void>(QTest::qWaitFor(
            [&]() {
                l_received += io_far.readAll();
                return l_received.size() >= i_size;
            },
            20000));
        return l_received;
    }

    // Makes a queued message go the given way; the user's other messages may go with it.
    void MakeGo(Going i_way, const QString& i_user)
    {
        switch (i_way) {
        case Going::Sent: {
            QTcpSocket l_near;
            std::unique_ptr<QTcpSocket> lp_far;
            QVERIFY(Connect(l_near, lp_far));
            QVERIFY(mp_queue->Flush(User(i_user), &l_near, false));
            l_near.abort();
            break;
        }
        case Going::DroppedAsDelivery: mp_queue->DropDeliveries(User(i_user)); break;
        case Going::Expired: mp_queue->Expire(Clock::Now().addMSecs(PeerSendQueue::kTimeoutMs + 1000)); break;
        case Going::RemovedFromTheStore: User(i_user).GetItems("unsent_message").Remove(); break;
        }
    }

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
    }

    void init()
    {
        mp_clock = std::make_unique<TestClock>();
        mp_queue = std::make_unique<PeerSendQueue>(kOwnBound, kDeliveryBound);
        mp_queue->Subscribe();
        mp_listener = std::make_unique<QTcpServer>();
        QVERIFY(mp_listener->listen(QHostAddress::LocalHost));
    }

    void cleanup()
    {
        // The queue frees its copies as their items go, so they go while it is here.
        d["unsent_message"]->GetItems().Remove();
        mp_queue.reset();
        mp_listener.reset();
        d["user"]->RemoveAllItems();
        mp_clock.reset();
    }

    // The user's own messages and search results for strangers have budgets of their own: each is
    // taken up to its bound, and one full never refuses the other.
    void BudgetsAreSeparate_data()
    {
        QTest::addColumn<qint64>("ownBefore");
        QTest::addColumn<qint64>("deliveriesBefore");
        QTest::addColumn<bool>("delivery");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");

        QTest::newRow("own, at the bound") << qint64(0) << qint64(0) << false << kOwnBound << true;
        QTest::newRow("own, one byte over") << qint64(0) << qint64(0) << false << kOwnBound + 1 << false;
        QTest::newRow("own, filling up to the bound") << kOwnBound - 10 << qint64(0) << false << qint64(10) << true;
        QTest::newRow("own, one byte past the rest") << kOwnBound - 10 << qint64(0) << false << qint64(11) << false;
        QTest::newRow("own, beside full deliveries") << qint64(0) << kDeliveryBound << false << qint64(1) << true;
        QTest::newRow("delivery, at the bound") << qint64(0) << qint64(0) << true << kDeliveryBound << true;
        QTest::newRow("delivery, one byte over") << qint64(0) << qint64(0) << true << kDeliveryBound + 1 << false;
        QTest::newRow("delivery, filling up to the bound")
            << qint64(0) << kDeliveryBound - 10 << true << qint64(10) << true;
        QTest::newRow("delivery, one byte past the rest")
            << qint64(0) << kDeliveryBound - 10 << true << qint64(11) << false;
        QTest::newRow("delivery, beside full own messages") << kOwnBound << qint64(0) << true << qint64(1) << true;
    }

    void BudgetsAreSeparate()
    {
        QFETCH(qint64, ownBefore);
        QFETCH(qint64, deliveriesBefore);
        QFETCH(bool, delivery);
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        int l_queued = 0;
        if (ownBefore != 0) {
            QVERIFY(mp_queue->Queue(User(kBob), MessageOfSize(ownBefore), false));
            ++l_queued;
        }
        if (deliveriesBefore != 0) {
            QVERIFY(mp_queue->Queue(User(kBob), MessageOfSize(deliveriesBefore), true));
            ++l_queued;
        }

        QCOMPARE(mp_queue->Queue(User(kAlice), MessageOfSize(size), delivery), taken);

        // A refused message leaves nothing behind.
        QCOMPARE(Waiting(kAlice).size(), taken ? 1 : 0);
        QCOMPARE(int(d["unsent_message"]->GetItems().Size()), l_queued + (taken ? 1 : 0));
    }

    // However a queued message goes, its bytes go back to its budget.
    void LeavingGivesTheBytesBack_data()
    {
        QTest::addColumn<Going>("way");
        QTest::addColumn<bool>("delivery");

        QTest::newRow("own, sent") << Going::Sent << false;
        QTest::newRow("own, expired") << Going::Expired << false;
        QTest::newRow("own, removed from the store") << Going::RemovedFromTheStore << false;
        QTest::newRow("delivery, sent") << Going::Sent << true;
        QTest::newRow("delivery, dropped") << Going::DroppedAsDelivery << true;
        QTest::newRow("delivery, expired") << Going::Expired << true;
        QTest::newRow("delivery, removed from the store") << Going::RemovedFromTheStore << true;
    }

    void LeavingGivesTheBytesBack()
    {
        QFETCH(Going, way);
        QFETCH(bool, delivery);
        const qint64 l_bound = delivery ? kDeliveryBound : kOwnBound;
        QVERIFY(mp_queue->Queue(User(kAlice), MessageOfSize(l_bound), delivery));
        QVERIFY(!mp_queue->Queue(User(kBob), MessageOfSize(1), delivery));

        MakeGo(way, kAlice);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(Waiting(kAlice).size(), 0);
        QVERIFY(mp_queue->Queue(User(kBob), MessageOfSize(l_bound), delivery));
    }

    // What waits for a user goes out in the order it was queued, own messages and deliveries alike,
    // framed as the connections frame every message, and leaves the queue; other users' wait on.
    void FlushSendsInQueuedOrder_data()
    {
        QTest::addColumn<bool>("obfuscated");

        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }

    void FlushSendsInQueuedOrder()
    {
        QFETCH(bool, obfuscated);
        // Twelve, so that an order kept as text ("10" before "2") shows.
        QList<QByteArray> l_messages;
        for (int l_index = 0; l_index < 12; ++l_index) {
            l_messages.append(QByteArray("message ") + QByteArray::number(l_index) +
                              QByteArray(l_index * 7, char('a' + l_index)));
            QVERIFY(mp_queue->Queue(User(kAlice), Message(l_messages.last()), l_index % 3 == 1));
        }
        QVERIFY(mp_queue->Queue(User(kBob), Message("for bob"), false));
        QTcpSocket l_near;
        std::unique_ptr<QTcpSocket> lp_far;
        QVERIFY(Connect(l_near, lp_far));

        QVERIFY(mp_queue->Flush(User(kAlice), &l_near, obfuscated));

        QByteArray l_expected;
        for (const QByteArray& l_message : l_messages)
            l_expected += PlainFrame(l_message);
        const int l_keyBytes = obfuscated ? 4 * l_messages.size() : 0;
        QByteArray l_received = Receive(*lp_far, l_expected.size() + l_keyBytes);
        QCOMPARE(l_received.size(), l_expected.size() + l_keyBytes);
        if (obfuscated) {
            // Each frame comes with a key of its own ahead of it.
            QByteArray l_plain;
            for (const QByteArray& l_message : l_messages) {
                const int l_frameSize = PlainFrame(l_message).size();
                const quint32 l_key = qFromLittleEndian<quint32>(l_received.constData());
                QByteArray l_frame = l_received.mid(4, l_frameSize);
                FrameObfuscation::Apply(l_key, 0, l_frame.data(), l_frame.size());
                l_plain += l_frame;
                l_received.remove(0, 4 + l_frameSize);
            }
            l_received = l_plain;
        }
        QCOMPARE(l_received, l_expected);
        QCOMPARE(Waiting(kAlice), QList<QByteArray>());
        QCOMPARE(Waiting(kBob), QList<QByteArray>{"for bob"});
        // Nothing waits: nothing more is written, and that is no failure.
        const qint64 l_unwritten = l_near.bytesToWrite();
        QVERIFY(mp_queue->Flush(User(kAlice), &l_near, obfuscated));
        QCOMPARE(l_near.bytesToWrite(), l_unwritten);
    }

    // A write that fails stops the flush: the messages sent have gone, the one that failed and
    // those after it wait for the next connection, still in order.
    void FailedWriteLeavesTheRest()
    {
        const QList<QByteArray> l_messages{"first", "second", "third", "fourth"};
        for (const QByteArray& l_message : l_messages)
            QVERIFY(mp_queue->Queue(User(kAlice), Message(l_message), false));
        FailingSocket l_failing;
        l_failing.m_writesLeft = 2;
        std::unique_ptr<QTcpSocket> lp_far;
        QVERIFY(Connect(l_failing, lp_far));

        QVERIFY(!mp_queue->Flush(User(kAlice), &l_failing, false));

        QCOMPARE(Waiting(kAlice), l_messages.mid(2));
        const QByteArray l_sent = PlainFrame("first") + PlainFrame("second");
        QCOMPARE(Receive(*lp_far, l_sent.size()), l_sent);

        QTcpSocket l_next;
        std::unique_ptr<QTcpSocket> lp_nextFar;
        QVERIFY(Connect(l_next, lp_nextFar));
        QVERIFY(mp_queue->Flush(User(kAlice), &l_next, false));
        const QByteArray l_rest = PlainFrame("third") + PlainFrame("fourth");
        QCOMPARE(Receive(*lp_nextFar, l_rest.size()), l_rest);
        QCOMPARE(Waiting(kAlice), QList<QByteArray>());
    }

    // Giving up a user's deliveries keeps his own messages, in their order, and other users'
    // deliveries.
    void DropDeliveriesKeepsTheUsersOwn()
    {
        QVERIFY(mp_queue->Queue(User(kAlice), Message("own 1"), false));
        QVERIFY(mp_queue->Queue(User(kAlice), Message("results 1"), true));
        QVERIFY(mp_queue->Queue(User(kAlice), Message("own 2"), false));
        QVERIFY(mp_queue->Queue(User(kAlice), Message("results 2"), true));
        QVERIFY(mp_queue->Queue(User(kBob), Message("results for bob"), true));

        mp_queue->DropDeliveries(User(kAlice));
        mp_queue->DropDeliveries(ItemPtr());

        QCOMPARE(Waiting(kAlice), (QList<QByteArray>{"own 1", "own 2"}));
        QCOMPARE(Waiting(kBob), QList<QByteArray>{"results for bob"});
    }

    // A message waits kTimeoutMs and no longer; one queued later waits its own time.
    void ExpireDropsOnlyTheOld()
    {
        const QDateTime l_start = Clock::Now();
        QVERIFY(mp_queue->Queue(User(kAlice), Message("old"), false));
        mp_clock->AdvanceSeconds(10);
        QVERIFY(mp_queue->Queue(User(kAlice), Message("new"), true));
        QVERIFY(mp_queue->Queue(User(kBob), Message("new for bob"), false));

        mp_queue->Expire(l_start.addMSecs(PeerSendQueue::kTimeoutMs));
        QCOMPARE(Waiting(kAlice), (QList<QByteArray>{"old", "new"}));

        mp_queue->Expire(l_start.addMSecs(PeerSendQueue::kTimeoutMs + 1));
        QCOMPARE(Waiting(kAlice), QList<QByteArray>{"new"});
        QCOMPARE(Waiting(kBob), QList<QByteArray>{"new for bob"});

        mp_queue->Expire(l_start.addMSecs(10000 + PeerSendQueue::kTimeoutMs + 1));
        QVERIFY(d["unsent_message"]->GetItems().Empty());
    }

    // The caller builds its next message in the same stream: what was queued is a copy of its own.
    void CallersStreamMayBeReused()
    {
        MemStream l_stream = Message("first message");
        QVERIFY(mp_queue->Queue(User(kAlice), l_stream, false));
        l_stream.Reset();
        l_stream.WriteBuffer("next", 4);
        QVERIFY(mp_queue->Queue(User(kAlice), l_stream, false));
        l_stream.Reset();
        l_stream.WriteBuffer("XXXXXXXXXXXXXXXXXXXXXXXX", 24);

        QCOMPARE(Waiting(kAlice), (QList<QByteArray>{"first message", "next"}));
    }
};

QTEST_GUILESS_MAIN(TestPeerSendQueue)
#include "tst_PeerSendQueue.moc"
