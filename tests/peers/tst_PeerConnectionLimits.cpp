// The peer messenger's caps on connections and on what waits to be written, against raw test peers
// from several loopback addresses: a stranger's connections never lock another address out, the
// connections closed for room are the silent and the idle ones, and repeated requests are answered
// once.
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "peers/PeerShareService.h"
#include "peers/admission/RepeatedRequestThrottle.h"
#include "shell/CrowdMemoryReturn.h"
#include "store/Log.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/DeafPeer.h"
#include "tests/support/DescriptorFiller.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

ItemPtr PeerSocketOf(const QString& i_user)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    return l_user.IsNull() ? ItemPtr() : l_user["peer_socket"];
}

QHostAddress Loopback(int i_last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(i_last));
}

MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_stream;
}

// Takes every descriptor the process may still open, until destroyed.
// Share lists asked of the shares; each answer is empty, so nothing is sent.
class CountingShares final : public PeerShareService
{
public:
    int m_asked = 0;

    MemStream GetSharedFilesMessage(QString) override
    {
        ++m_asked;
        return MemStream();
    }
    QueryCheck SearchResultCheck(const QString&) override { return QueryCheck(); }
};

}

class TestPeerConnectionLimits final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    LogRecorder m_log;
    quint16 m_port = 0;
    // For the tests that leave the server's questions about claimed names unanswered: held
    // connections are given up after a minute, which a busy machine would otherwise let pass mid-test.
    std::unique_ptr<TestClock> mp_questionClock;

    void HoldTheQuestionClock() { mp_questionClock = std::make_unique<TestClock>(QDateTime::currentDateTime()); }
    // Between two strangers on the held clock: time enough for the server to be asked again (it is
    // asked only so many times a second), and a crowd of a few hundred stays within the minute.
    static void PassATenth() { Clock::Advance(100); }

    bool HasLine(const QString& i_line) const
    {
        return m_log.m_lines.contains(QStringLiteral("Peer Messenger: ") + i_line);
    }

    bool HasLineContaining(const QString& i_part) const
    {
        return std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(),
                           [&](const QString& i_line) { return i_line.contains(i_part); });
    }

    // A peer from another address says who it is and is heard.
    bool IsHeard(TestPeer& io_peer, int i_from)
    {
        TestSupport::KnowAddress(io_peer.Name(), Loopback(i_from));
        const int l_link = io_peer.Connect(m_port, false, Loopback(i_from));
        if (l_link < 0 || !io_peer.SendFrame(l_link, TestPeer::PeerInit(io_peer.Name().toUtf8(), "P")) ||
            !io_peer.SendFrame(l_link, TestPeer::Message(1, String("hello"))))
            return false;
        return QTest::qWaitFor(
                   [&]() {
                       return HasLine(QStringLiteral("Received PM_SAY message from user %1").arg(io_peer.Name()));
                   },
                   kWaitMs) &&
               io_peer.IsOpen(l_link);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(StartClient(false));
        // The room these tests mean: the fewest places for connections that have not said who they are,
        // which their crowds overflow (the descriptors of this process give more).
        mp_messenger->SetUnidentifiedPlaces(PeerMessenger::kLeastUnidentifiedSockets);
        m_port = TestSupport::FreePort();
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(TestSupport::FreePort())));
        mp_messenger->DataLoaded();
        QCOMPARE(mp_messenger->ListeningPort(), m_port);
        QVERIFY(LogInClient());
    }

    void cleanupTestCase() { StopClient(); }

    void init()
    {
        m_log.m_lines.clear();
        SetLogSink(&m_log);
        // The server has told where the well-behaved peers are.
        for (const char* lp_peer : {"bob", "deaf", "deaf1", "deaf2", "dave", "erin", "frank", "grace"})
            TestSupport::KnowAddress(QString::fromLatin1(lp_peer));
        // The strangers' file connections come from where the server says their sender is.
        TestSupport::KnowAddress(QStringLiteral("mallory"), Loopback(10));
    }

    void cleanup()
    {
        SetLogSink(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QCOMPARE(Count("peer_socket") + Count("uninitialized_socket"), size_t(0));
        if (mp_questionClock) {
            // Questions left open are given up here, not in the middle of a later test.
            mp_questionClock->AdvanceSeconds(PeerMessenger::kQuestionTimeoutMs / 1000 + 1);
            QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->OpenQuestionCount(), 0, kWaitMs);
            mp_questionClock.reset();
        }
        for (const char* lp_type : {"connect_to_peer_request", "indirect_connect_to_peer_request", "unsent_message"})
            d[lp_type]->RemoveAllItems();
        for (ItemPtr l_user : d["user"]->GetItems())
            l_user.Remove();
    }

    void SilentConnectionsLeaveRoomForOthers_data()
    {
        QTest::addColumn<QByteArray>("handshake");
        QTest::addColumn<int>("addresses");
        QTest::newRow("silent, one address") << QByteArray() << 1;
        QTest::newRow("silent, eight addresses") << QByteArray() << 8;
        QTest::newRow("file connections before their token") << TestPeer::PeerInit("mallory", "F") << 1;
    }

    // Strangers fill the cap of connections that have not said who they are; a peer from another
    // address still gets in, and a newcomer from a stranger's address costs that address its oldest.
    void SilentConnectionsLeaveRoomForOthers()
    {
        QFETCH(QByteArray, handshake);
        QFETCH(int, addresses);
        TestPeer l_strangers(QStringLiteral("strangers"));
        const int l_total = PeerMessenger::kLeastUnidentifiedSockets;
        for (int l_index = 0; l_index < l_total; ++l_index) {
            const int l_link = l_strangers.Connect(m_port, false, Loopback(10 + l_index % addresses));
            QVERIFY2(l_link >= 0, qPrintable(QString::number(l_index)));
            if (!handshake.isEmpty())
                QVERIFY(l_strangers.SendFrame(l_link, handshake));
            // Taken in one by one, as strangers arriving over time would be.
            QCoreApplication::processEvents();
        }
        const auto Closed = [&]() {
            int l_closed = 0;
            for (int l_link = 0; l_link < l_strangers.LinkCount(); ++l_link)
                l_closed += l_strangers.IsOpen(l_link) ? 0 : 1;
            return l_closed;
        };
        QTRY_COMPARE_WITH_TIMEOUT(Closed() + mp_messenger->UnidentifiedConnectionCount(), l_total, kWaitMs);

        TestPeer l_carol(QStringLiteral("carol"));
        QVERIFY(IsHeard(l_carol, 2));
        QVERIFY(mp_messenger->UnidentifiedConnectionCount() <= PeerMessenger::kLeastUnidentifiedSockets);
        // The newest stranger is in; the oldest made room.
        QVERIFY(l_strangers.IsOpen(l_total - 1));
        QTRY_VERIFY_WITH_TIMEOUT(!l_strangers.IsOpen(0), kWaitMs);
        QVERIFY(HasLineContaining(QStringLiteral("have not identified themselves: closing the connection of")));
    }

    // Half-sent handshakes of the longest names, far fewer than a crowd, end: the client's checks give
    // back what they held, as they do after a crowd. They held 22 MB of the allocator's memory, kept
    // for as long as the client ran when only a crowd's count could start a return.
    void HalfSentHandshakesHaveTheirMemoryGivenBack()
    {
        int l_returned = 0;
        // The client's own wiring, given back by hand.
        const std::unique_ptr<CrowdMemoryReturn> lp_return =
            CrowdMemoryReturn::OfPeers([&l_returned]() { ++l_returned; });
        CrowdMemoryReturn& l_return = *lp_return;
        const qint64 l_endedBefore = mp_messenger->EndedConnectionBytes();
        const QByteArray l_frame =
            TestPeer::PlainFrame(TestPeer::PeerInit(QByteArray(128 * 1024, 'n'), QByteArrayLiteral("P")));
        const QByteArray l_half = l_frame.left(l_frame.size() / 2);
        constexpr int l_count = 64;
        TestPeer l_strangers(QStringLiteral("strangers"));
        for (int l_index = 0; l_index < l_count; ++l_index) {
            const int l_link = l_strangers.Connect(m_port, false, Loopback(10 + l_index % 8));
            QVERIFY2(l_link >= 0, qPrintable(QString::number(l_index)));
            QVERIFY(l_strangers.Write(l_link, l_half));
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(mp_messenger->ReceiveBufferBytes() >= l_count * qint64(l_half.size()) - 4096, kWaitMs);
        QCOMPARE(mp_messenger->ConnectionCount(), l_count);
        QVERIFY(!l_return.Check());
        for (int l_link = 0; l_link < l_count; ++l_link)
            l_strangers.Close(l_link);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QVERIFY(mp_messenger->EndedConnectionBytes() - l_endedBefore >= l_count * qint64(l_half.size()));
        QVERIFY(l_return.Check());
        QCOMPARE(l_returned, 1);
    }

    void ACrowdsCountHasItsMemoryGivenBack_data()
    {
        QTest::addColumn<int>("crowd");
        QTest::addColumn<bool>("returned");
        QTest::newRow("one short of a crowd") << CrowdMemoryReturn::kCrowdConnections - 1 << false;
        QTest::newRow("a crowd") << CrowdMemoryReturn::kCrowdConnections << true;
    }

    // A crowd of silent connections, each holding next to nothing, comes and goes: the client's checks
    // count the messenger's connections and give memory back once a crowd's count has gone, and not
    // for one connection fewer.
    void ACrowdsCountHasItsMemoryGivenBack()
    {
        QFETCH(int, crowd);
        QFETCH(bool, returned);
        int l_returned = 0;
        // The client's own wiring, given back by hand.
        const std::unique_ptr<CrowdMemoryReturn> lp_return =
            CrowdMemoryReturn::OfPeers([&l_returned]() { ++l_returned; });
        // Room for the whole crowd, none of whom says who it is.
        mp_messenger->SetUnidentifiedPlaces(2 * CrowdMemoryReturn::kCrowdConnections);
        const auto l_restore =
            qScopeGuard([this]() { mp_messenger->SetUnidentifiedPlaces(PeerMessenger::kLeastUnidentifiedSockets); });
        TestPeer l_strangers(QStringLiteral("strangers"));
        for (int l_index = 0; l_index < crowd; ++l_index) {
            QVERIFY2(l_strangers.Connect(m_port, false, Loopback(10 + l_index)) >= 0,
                     qPrintable(QString::number(l_index)));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), crowd, kWaitMs);
        QVERIFY(!lp_return->Check());
        for (int l_link = 0; l_link < crowd; ++l_link)
            l_strangers.Close(l_link);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QCOMPARE(lp_return->Check(), returned);
        QCOMPARE(l_returned, returned ? 1 : 0);
    }

    // A crowd of its own /24, an address each, has begun long handshakes and gone quiet; a newcomer
    // connects and has not spoken yet when the next stranger comes. The crowd has had its time to
    // speak and gives way first; the newcomer, within his, is heard once he speaks.
    void ANewcomerHasTimeToSpeakBeforeOlderHalfSpokenOnesGo()
    {
        HoldTheQuestionClock();
        TestPeer l_strangers(QStringLiteral("strangers"));
        const QByteArray l_begun = TestPeer::PlainFrame(TestPeer::PeerInit(QByteArray(1000, 's'), "P")).left(100);
        const int l_total = PeerMessenger::kLeastUnidentifiedSockets;
        for (int l_index = 0; l_index < l_total; ++l_index) {
            const int l_link = l_strangers.Connect(m_port, false, Loopback(10 + l_index));
            QVERIFY2(l_link >= 0, qPrintable(QString::number(l_index)));
            QVERIFY(l_strangers.Write(l_link, l_begun));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->UnidentifiedConnectionCount(), l_total, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mp_messenger->ReceiveBufferBytes() >= l_total * 90, kWaitMs);
        Clock::Advance(ConnectionAdmission::kSpeakGraceMs);

        TestPeer l_dave(QStringLiteral("dave"));
        TestSupport::KnowAddress(l_dave.Name(), Loopback(2));
        const int l_daveLink = l_dave.Connect(m_port, false, Loopback(2));
        QVERIFY(l_daveLink >= 0);
        const auto Closings = [this]() {
            return std::count_if(m_log.m_lines.begin(), m_log.m_lines.end(), [](const QString& i_line) {
                return i_line.contains(QStringLiteral("have not identified themselves: closing"));
            });
        };
        // He takes the place of one of the crowd, and the next strangers others': the second comes
        // once he is no longer kept for his first accept turns.
        QTRY_COMPARE_WITH_TIMEOUT(Closings(), 1, kWaitMs);
        for (int l_more = 1; l_more <= 2; ++l_more) {
            QVERIFY(l_strangers.Connect(m_port, false, Loopback(200 + l_more)) >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(Closings(), 1 + l_more, kWaitMs);
        }
        QVERIFY(l_dave.IsOpen(l_daveLink));
        QVERIFY(l_dave.SendFrame(l_daveLink, TestPeer::PeerInit("dave", "P")));
        QVERIFY(l_dave.SendFrame(l_daveLink, TestPeer::Message(1, String("hello"))));
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received PM_SAY message from user dave")), kWaitMs);
        QVERIFY(l_dave.IsOpen(l_daveLink));
    }

    void ConnectionsArrivingTogetherAreReadBeforeBeingJudged_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<int>("peers");
        // Strangers from as many addresses, one each, that hold connections without a byte beforehand.
        QTest::addColumn<int>("silent");
        QTest::newRow("plain, 24") << false << 24 << 0;
        QTest::newRow("obfuscated, 16") << true << 16 << 0;
        // Their address holds the most of all connections not identified when the cap of those is
        // reached: read, they say who they are, and none has to go.
        QTest::newRow("plain, seven, silent strangers hold the rest")
            << false << 7 << PeerMessenger::kLeastUnidentifiedSockets - 4;
    }

    // Peers behind one address that connect and say who they are while the client is busy: all are
    // taken in at one turn, before any was read. Each has said who it is, so none is closed as silent.
    void ConnectionsArrivingTogetherAreReadBeforeBeingJudged()
    {
        QFETCH(bool, obfuscated);
        QFETCH(int, peers);
        QFETCH(int, silent);
        const quint16 l_port = obfuscated ? mp_messenger->ObfuscatedListeningPort() : m_port;
        TestPeer l_strangers(QStringLiteral("strangers"));
        for (int l_index = 0; l_index < silent; ++l_index) {
            QVERIFY(l_strangers.Connect(m_port, false, Loopback(100 + l_index)) >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->UnidentifiedConnectionCount(), l_index + 1, kWaitMs);
        }
        TestPeer l_crowd(QStringLiteral("crowd"));
        QStringList l_names;
        for (int l_index = 0; l_index < peers; ++l_index) {
            l_names << QStringLiteral("%1 %2").arg(QTest::currentDataTag()).arg(l_index);
            TestSupport::KnowAddress(l_names.last(), Loopback(30));
            // No turn of the loop between them: the client finds them all waiting at once.
            const int l_link = l_crowd.Connect(l_port, obfuscated, Loopback(30));
            QVERIFY(l_link >= 0);
            QVERIFY(l_crowd.SendFrame(l_link, TestPeer::PeerInit(l_names.last().toUtf8(), "P")));
            QVERIFY(l_crowd.SendFrame(l_link, TestPeer::Message(1, String("here"))));
        }
        for (const QString& l_name : l_names)
            QTRY_VERIFY2_WITH_TIMEOUT(HasLine(QStringLiteral("Received PM_SAY message from user %1").arg(l_name)),
                                      qPrintable(m_log.m_lines.join('\n').right(2000)), kWaitMs);
        for (int l_link = 0; l_link < peers; ++l_link)
            QVERIFY2(l_crowd.IsOpen(l_link), qPrintable(QString::number(l_link)));
        QVERIFY(!HasLineContaining(QStringLiteral("have not identified themselves")));
        for (int l_link = 0; l_link < peers; ++l_link)
            l_crowd.Close(l_link);
        for (int l_link = 0; l_link < silent; ++l_link)
            l_strangers.Close(l_link);
    }

    void ConnectionsAreCappedInTotal_data()
    {
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("cap");
        // Every stranger says it is "mallory".
        QTest::addColumn<bool>("oneName");
        // The stranger whose share list we ask for; -1: none.
        QTest::addColumn<int>("askedFrom");
        QTest::addColumn<QList<int>>("closed");
        QTest::addColumn<QList<int>>("open");
        QTest::addColumn<QString>("line");
        QList<int> l_oneAddress;
        for (int l_index = 0; l_index < 40; ++l_index)
            l_oneAddress << 20;
        QTest::newRow("forty behind one address, below the cap")
            << l_oneAddress << 64 << false << -1 << QList<int>{} << QList<int>{0, 39} << QString();
        const QList<int> l_uneven = {20, 20, 20, 21, 21, 21, 21, 21, 22, 22, 23, 23};
        const QString l_line =
            QStringLiteral("12 connections, the most the client holds; 127.0.0.21 holds the most of them, 5");
        QTest::newRow("at the cap, the address holding the most gives way")
            << l_uneven << 12 << false << -1 << QList<int>{3} << QList<int>{0, 1, 2, 4, 11} << l_line;
        QTest::newRow("a connection something waits for is kept")
            << l_uneven << 12 << false << 3 << QList<int>{4} << QList<int>{0, 3, 5, 11} << l_line;
        // All from where the server places him: one from elsewhere would be closed as soon as he is
        // placed here.
        const QList<int> l_mallory = {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};
        QTest::newRow("of many connections under one name, only the one asked on is kept")
            << l_mallory << 12 << true << 11 << QList<int>{0} << QList<int>{1, 2, 11}
            << QStringLiteral("127.0.0.21 holds the most of them, 12");
        // Messages to a name go over its newest connection: that one is kept, the older one goes.
        QTest::newRow("two under a name asked on, from one address: the older gives way")
            << QList<int>{21, 21} << 2 << true << 1 << QList<int>{0} << QList<int>{1}
            << QStringLiteral("2 connections, the most the client holds; 127.0.0.21 holds the most of them, 2");
    }

    // Strangers beyond the cap cost the least recently active connection of the address holding the
    // most, of those nothing waits for; below it, one address holds any number. A peer from another
    // address is heard.
    void ConnectionsAreCappedInTotal()
    {
        QFETCH(QList<int>, addresses);
        QFETCH(int, cap);
        QFETCH(bool, oneName);
        QFETCH(int, askedFrom);
        QFETCH(QList<int>, closed);
        QFETCH(QList<int>, open);
        QFETCH(QString, line);
        // Each connection opens a second after the one before: the newest of a name is known.
        TestClock l_clock;
        const int l_savedCap = mp_messenger->PeerConnectionCap();
        mp_messenger->SetConnectionCap(cap);
        TestPeer l_strangers(QStringLiteral("strangers"));
        for (int l_index = 0; l_index < addresses.size(); ++l_index) {
            const QString l_name = oneName ? QStringLiteral("mallory")
                                           : QStringLiteral("%1 s%2").arg(QTest::currentDataTag()).arg(l_index);
            l_clock.AdvanceSeconds(1);
            TestSupport::KnowAddress(l_name, Loopback(addresses[l_index]));
            const int l_link = l_strangers.Connect(m_port, false, Loopback(addresses[l_index]));
            QVERIFY(l_link >= 0);
            QVERIFY(l_strangers.SendFrame(l_link, TestPeer::PeerInit(l_name.toUtf8(), "P")));
            QTRY_COMPARE_WITH_TIMEOUT(Count("peer_socket"), size_t(l_index + 1), kWaitMs);
            if (l_index == askedFrom)
                mp_messenger->GetUserSharedFiles(l_name);
        }
        TestPeer l_carol(QStringLiteral("carol"));
        QVERIFY(IsHeard(l_carol, 2));

        for (int l_link : closed)
            QTRY_VERIFY2_WITH_TIMEOUT(!l_strangers.IsOpen(l_link), qPrintable(QString::number(l_link)), kWaitMs);
        for (int l_link : open)
            QVERIFY2(l_strangers.IsOpen(l_link), qPrintable(QString::number(l_link)));
        QVERIFY(mp_messenger->ConnectionCount() <= cap);
        if (line.isEmpty())
            QVERIFY(!HasLineContaining(QStringLiteral("closing the connection of")));
        else
            QVERIFY2(HasLineContaining(line), qPrintable(m_log.m_lines.join('\n').right(2000)));
        mp_messenger->SetConnectionCap(l_savedCap);
    }

    void ConnectionCapLeavesDescriptorsForFiles()
    {
        QCOMPARE(PeerMessenger::PeerConnectionCapFor(1024), 768);
        QCOMPARE(PeerMessenger::PeerConnectionCapFor(1000000), PeerMessenger::kMaxPeerConnections);
        QCOMPARE(PeerMessenger::PeerConnectionCapFor(0), PeerMessenger::kMaxPeerConnections);
    }

    // With (almost) no descriptor left, the listening ports stop taking connections rather than be
    // woken for ever; once descriptors are free again, the waiting connection is taken.
    void AcceptingPausesWhileDescriptorsRunOut()
    {
        // The sanitizer's first check of a type takes descriptors of its own: the log sink is used once
        // before there are none.
        Log(PeerMessenger::kLogArea, 1, QStringLiteral("Taking every descriptor"));
        QTcpSocket l_client;
        l_client.connectToHost(QHostAddress::LocalHost, m_port);
        {
            TestSupport::DescriptorFiller l_filler;
            QTRY_VERIFY_WITH_TIMEOUT(mp_messenger->IsAcceptingPaused(), kWaitMs);
            QCOMPARE(Count("uninitialized_socket"), size_t(0));
        }
        QTRY_COMPARE_WITH_TIMEOUT(Count("uninitialized_socket"), size_t(1), kWaitMs);
        QVERIFY(!mp_messenger->IsAcceptingPaused());
        QVERIFY(HasLine(QStringLiteral("Descriptors free again, accepting connections")));
        l_client.abort();
    }

    void UnsentBytesAreBounded_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("perConnection");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("rounds");
        QTest::newRow("one connection") << QStringList{"deaf"} << qint64(1024 * 1024) << (qint64(1) << 40)
                                        << "wait to be taken by one connection" << 3;
        QTest::newRow("all connections") << QStringList{"deaf1", "deaf2"} << (qint64(1) << 40) << qint64(1536 * 1024)
                                         << "wait to be taken by all connections" << 2;
    }

    // Peers that never read what they asked for: past either bound, the connection holding the most
    // unsent bytes is closed and the log says why.
    void UnsentBytesAreBounded()
    {
        QFETCH(QStringList, names);
        QFETCH(qint64, perConnection);
        QFETCH(qint64, total);
        QFETCH(QString, line);
        QFETCH(int, rounds);
        mp_messenger->SetUnsentByteLimits(perConnection, total);
        std::vector<std::unique_ptr<DeafPeer>> l_peers;
        for (const QString& l_name : names) {
            l_peers.push_back(std::make_unique<DeafPeer>(m_port, l_name.toUtf8()));
            QVERIFY(l_peers.back()->IsConnected());
            QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf(l_name).IsNotNull(), kWaitMs);
        }
        const QByteArray l_reply =
            TestPeer::Message(16, String(QByteArray(512 * 1024, 'r')) + Byte(0) + UInt32(1) + UInt32(0) + Byte(1));
        for (int l_round = 0; l_round < rounds; ++l_round) {
            for (const QString& l_name : names) {
                MemStream l_message = StreamOf(l_reply);
                mp_messenger->SendMessage(l_name, l_message);
            }
        }

        QVERIFY2(HasLineContaining(line), qPrintable(m_log.m_lines.join('\n').right(2000)));
        const int l_left = int(std::count_if(names.begin(), names.end(),
                                             [](const QString& i_name) { return PeerSocketOf(i_name).IsNotNull(); }));
        QCOMPARE(l_left, names.size() - 1);
        mp_messenger->SetUnsentByteLimits(PeerMessenger::kMaxUnsentBytesPerConnection, PeerMessenger::kMaxUnsentBytes);
    }

    void RepeatedRequestIsAnsweredOncePerInterval_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<int>("answeredAtOnce");
        const QByteArray l_userInfo(SIGNAL(UserInfoRequested(QString)));
        const QByteArray l_placeInLine(SIGNAL(UploadPlaceInLineRequested(QString, QString)));
        const QByteArray l_folder(SIGNAL(SharedFilesInFolderRequested(QString, quint32, QString)));
        const auto Repeated = [](const QByteArray& i_request, int i_times) {
            QList<QByteArray> l_requests;
            for (int l_time = 0; l_time < i_times; ++l_time)
                l_requests << i_request;
            return l_requests;
        };
        // Bytes after the fields a handler reads make no new request.
        const auto WithTails = [](quint32 i_code, const QByteArray& i_fields) {
            QList<QByteArray> l_requests;
            for (quint32 l_tail = 0; l_tail < 5; ++l_tail)
                l_requests << TestPeer::Message(i_code, i_fields + UInt32(0xbeef0000 + l_tail));
            return l_requests;
        };
        QTest::newRow("user information, twice") << Repeated(TestPeer::Message(15), 2) << l_userInfo << 1;
        QTest::newRow("user information, five times") << Repeated(TestPeer::Message(15), 5) << l_userInfo << 1;
        QTest::newRow("user information, another tail each time") << WithTails(15, QByteArray()) << l_userInfo << 1;
        QTest::newRow("place in line") << Repeated(TestPeer::Message(51, String("Music\\a.mp3")), 5) << l_placeInLine
                                       << 1;
        QTest::newRow("place in line, another tail each time")
            << WithTails(51, String("Music\\a.mp3")) << l_placeInLine << 1;
        QTest::newRow("place in line, longer than 4 KiB")
            << Repeated(TestPeer::Message(51, String(QByteArray(5000, 'm'))), 5) << l_placeInLine << 1;
        QTest::newRow("folder contents") << Repeated(TestPeer::Message(36, UInt32(7) + String("Music")), 5) << l_folder
                                         << 1;
        QTest::newRow("folder contents, another tail each time")
            << WithTails(36, UInt32(7) + String("Music")) << l_folder << 1;
        QTest::newRow("folder contents, two folders")
            << (Repeated(TestPeer::Message(36, UInt32(7) + String("Music")), 2) +
                Repeated(TestPeer::Message(36, UInt32(7) + String("Video")), 2))
            << l_folder << 2;
        // A new request number for the same folder makes no new request: the one answer that waits
        // carries the newest number.
        QList<QByteArray> l_newNumbers;
        for (quint32 l_number = 7; l_number < 12; ++l_number)
            l_newNumbers << TestPeer::Message(36, UInt32(l_number) + String("Music"));
        QTest::newRow("folder contents, a new number each time") << l_newNumbers << l_folder << 1;
    }

    // A peer asking again too soon is answered once now and once more when the interval ends, never
    // more often and never left without its answer.
    void RepeatedRequestIsAnsweredOncePerInterval()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QByteArray, signal);
        QFETCH(int, answeredAtOnce);
        TestClock l_clock;
        QSignalSpy l_asked(mp_messenger.get(), signal.constData());
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_link = l_bob.Connect(m_port, false);
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::PeerInit("bob", "P")));
        for (const QByteArray& l_request : requests)
            QVERIFY(l_bob.SendFrame(l_link, l_request));
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::Message(1, String("done"))));
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received PM_SAY message from user bob")), kWaitMs);
        QCOMPARE(l_asked.count(), answeredAtOnce);

        l_clock.AdvanceSeconds(PeerMessenger::kRepeatedRequestIntervalMs / 1000);
        QTRY_COMPARE_WITH_TIMEOUT(l_asked.count(), 2 * answeredAtOnce, kWaitMs);
        QTest::qWait(3 * PeerMessenger::kDeferredAnswerCheckMs);
        QCOMPARE(l_asked.count(), 2 * answeredAtOnce);
        QVERIFY(l_bob.IsOpen(l_link));
        // What the held-back answer carries is what was asked: of a folder, under the newest number.
        if (signal == QByteArray(SIGNAL(SharedFilesInFolderRequested(QString, quint32, QString)))) {
            quint32 l_newest = 0;
            MemStream l_last = StreamOf(requests.last());
            quint32 l_code = 0;
            QVERIFY(l_last.Read(l_code) && l_last.Read(l_newest));
            QCOMPARE(l_asked.last().at(1).toUInt(), l_newest);
            const QList<QList<QVariant>> l_atOnce = l_asked.mid(0, answeredAtOnce);
            QVERIFY(std::any_of(l_atOnce.begin(), l_atOnce.end(), [&](const QList<QVariant>& i_answered) {
                return i_answered.at(0) == l_asked.last().at(0) && i_answered.at(2) == l_asked.last().at(2);
            }));
        } else {
            QVERIFY(l_asked.mid(0, answeredAtOnce).contains(l_asked.last()));
        }
    }

    // A downloader with many files queued here asks where each is in line, each twice within the
    // interval, beside a stranger flooding its own connection with large repeated requests: each of
    // his files is answered twice, the answers his connection cannot keep waiting given early rather
    // than forgotten, and the stranger's flood takes nothing of his.
    void AWellBehavedPeerIsAnsweredBesideAFlood()
    {
        TestClock l_clock;
        QSignalSpy l_asked(mp_messenger.get(), SIGNAL(UploadPlaceInLineRequested(QString, QString)));
        const QString l_flooder = QStringLiteral("flooder");
        TestSupport::KnowAddress(l_flooder, Loopback(77));
        TestPeer l_flood(l_flooder);
        const int l_floodLink = l_flood.Connect(m_port, false, Loopback(77));
        QVERIFY(l_flood.SendFrame(l_floodLink, TestPeer::PeerInit(l_flooder.toUtf8(), "P")));
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_link = l_bob.Connect(m_port, false);
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::PeerInit("bob", "P")));
        const int l_files = RepeatedRequestThrottle::kMaxRequestsPerConnection + 4;
        for (int l_file = 0; l_file < l_files; ++l_file) {
            const QByteArray l_request = TestPeer::Message(51, String("Music\\" + QByteArray::number(l_file) + ".mp3"));
            QVERIFY(l_bob.SendFrame(l_link, l_request));
            QVERIFY(l_bob.SendFrame(l_link, l_request));
            const QByteArray l_large = TestPeer::Message(51, String(QByteArray(60000, char('a' + l_file % 26))));
            QVERIFY(l_flood.SendFrame(l_floodLink, l_large));
            QVERIFY(l_flood.SendFrame(l_floodLink, l_large));
        }
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::Message(1, String("done"))));
        QVERIFY(l_flood.SendFrame(l_floodLink, TestPeer::Message(1, String("done"))));
        QTRY_VERIFY_WITH_TIMEOUT(HasLine(QStringLiteral("Received PM_SAY message from user bob")) &&
                                     HasLine(QStringLiteral("Received PM_SAY message from user flooder")),
                                 kWaitMs);

        l_clock.AdvanceSeconds(PeerMessenger::kRepeatedRequestIntervalMs / 1000);
        const auto AskedOf = [&](const QString& i_user) {
            std::map<QString, int> l_times;
            for (const QList<QVariant>& l_signal : l_asked)
                if (l_signal.at(0).toString() == i_user)
                    ++l_times[l_signal.at(1).toString()];
            return l_times;
        };
        const auto AllTwice = [&]() {
            const std::map<QString, int> l_times = AskedOf(QStringLiteral("bob"));
            return int(l_times.size()) == l_files &&
                   std::all_of(l_times.begin(), l_times.end(), [](const auto& i_file) { return i_file.second == 2; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(AllTwice(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(int(AskedOf(l_flooder).size()), l_files, kWaitMs);
        QTest::qWait(3 * PeerMessenger::kDeferredAnswerCheckMs);
        QVERIFY(AllTwice());
        QVERIFY(l_bob.IsOpen(l_link));
        QVERIFY(HasLineContaining(QStringLiteral("held back answered before their interval ended")));
    }

    // Connections naming users the server has not placed yet, asking for a queue place (a name that
    // carries nothing is served as a stranger's until it asks so), are held while it is asked. A crowd of
    // them is bounded, and a newcomer from another address is still held: the address holding the
    // most gives way, its oldest not yet asked about first.
    void HeldConnectionsAreBoundedAndTheNewcomerIsHeld_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<bool>("firstStays");
        // Four in flight an address: the rest of each address waits to be asked, and goes first.
        QTest::newRow("a crowd from 4 addresses") << 4 << true;
        // Each address holds one, asked at once: which of these equals goes is not the point here.
        QTest::newRow("a crowd from 80 addresses, one each") << 80 << false;
    }

    void HeldConnectionsAreBoundedAndTheNewcomerIsHeld()
    {
        QFETCH(int, addresses);
        QFETCH(bool, firstStays);
        HoldTheQuestionClock();
        TestPeer l_crowd(QStringLiteral("crowd"));
        const int l_crowdSize = PeerMessenger::kMaxHeldClaims + 16;
        for (int l_index = 0; l_index < l_crowdSize; ++l_index) {
            PassATenth();
            const int l_link = l_crowd.Connect(m_port, false, Loopback(100 + l_index % addresses));
            QVERIFY(l_crowd.SendAskingClaim(l_link, "unplaced" + QByteArray::number(addresses * 1000 + l_index)));
            // One at a time, as the messenger runs in this thread: its backlog is not what is tested.
            QTRY_VERIFY_WITH_TIMEOUT(
                HasLineContaining(QStringLiteral("says it is user unplaced%1,").arg(addresses * 1000 + l_index)),
                kWaitMs);
        }
        QCOMPARE(mp_messenger->HeldClaimCount(), PeerMessenger::kMaxHeldClaims);

        TestPeer l_newcomer(QStringLiteral("newcomer"));
        PassATenth();
        const int l_link = l_newcomer.Connect(m_port, false, Loopback(30));
        const QByteArray l_name = "unplaced newcomer " + QByteArray::number(addresses);
        QVERIFY(l_newcomer.SendAskingClaim(l_link, l_name));
        QTRY_VERIFY_WITH_TIMEOUT(
            HasLineContaining(QStringLiteral("says it is user %1, asking the server").arg(QString::fromLatin1(l_name))),
            kWaitMs);
        QCOMPARE(mp_messenger->HeldClaimCount(), PeerMessenger::kMaxHeldClaims);
        QVERIFY(l_newcomer.IsOpen(l_link));
        // One of the crowd gave way. Where some were not asked about yet, one of those went, and the
        // first, asked about at once, stays: an answer on its way is nearly paid for.
        const auto AnyClosed = [&l_crowd]() {
            for (int l_index = 0; l_index < l_crowd.LinkCount(); ++l_index)
                if (!l_crowd.IsOpen(l_index))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(AnyClosed(), kWaitMs);
        if (firstStays)
            QVERIFY(l_crowd.IsOpen(0));
    }

    // A crowd from many addresses, each with one connection that waits for the server and another
    // besides, does not push out a peer whose one connection waits alone: of the addresses holding
    // as many waiting connections, the one holding more connections in all gives way.
    void APeerWaitingAloneOutlastsACrowdWaitingOneEach()
    {
        HoldTheQuestionClock();
        TestPeer l_witness(QStringLiteral("witness"));
        PassATenth();
        const int l_witnessLink = l_witness.Connect(m_port, false, Loopback(40));
        QVERIFY(l_witness.SendAskingClaim(l_witnessLink, "unplaced witness"));
        QTRY_VERIFY_WITH_TIMEOUT(HasLineContaining(QStringLiteral("says it is user unplaced witness,")), kWaitMs);
        TestPeer l_crowd(QStringLiteral("crowd"));
        for (int l_index = 0; l_index < PeerMessenger::kMaxHeldClaims + 16; ++l_index) {
            const QHostAddress l_from = Loopback(100 + l_index);
            const QString l_placed = QStringLiteral("placed crowd %1").arg(l_index);
            TestSupport::KnowAddress(l_placed, l_from);
            QVERIFY(
                l_crowd.SendFrame(l_crowd.Connect(m_port, false, l_from), TestPeer::PeerInit(l_placed.toUtf8(), "P")));
            QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf(l_placed).IsNotNull(), kWaitMs);
            const QByteArray l_unplaced = "unplaced crowd " + QByteArray::number(l_index);
            PassATenth();
            QVERIFY(l_crowd.SendAskingClaim(l_crowd.Connect(m_port, false, l_from), l_unplaced));
            QTRY_VERIFY_WITH_TIMEOUT(
                HasLineContaining(QStringLiteral("says it is user %1,").arg(QString::fromLatin1(l_unplaced))), kWaitMs);
        }
        QCOMPARE(mp_messenger->HeldClaimCount(), PeerMessenger::kMaxHeldClaims);
        QVERIFY(HasLineContaining(QStringLiteral("wait for the server, holding")));
        QVERIFY(l_witness.IsOpen(l_witnessLink));
        QVERIFY(!HasLineContaining(QStringLiteral("from 127.0.0.40 wait for the server")));
    }

    // At the cap, an address already holding the most held connections pushes nobody of another
    // address out: its new name takes the place of its own newest (names share what their address
    // may hold; before, the new name was refused and its address's older ones kept).
    void AnAddressHoldingTheMostHeldPushesNobodyOut()
    {
        HoldTheQuestionClock();
        TestPeer l_crowd(QStringLiteral("crowd"));
        for (int l_index = 0; l_index < PeerMessenger::kMaxHeldClaims - 2; ++l_index) {
            const QByteArray l_name = "unplaced one " + QByteArray::number(l_index);
            PassATenth();
            QVERIFY(l_crowd.SendAskingClaim(l_crowd.Connect(m_port, false, Loopback(100 + l_index)), l_name));
            QTRY_VERIFY_WITH_TIMEOUT(
                HasLineContaining(QStringLiteral("says it is user %1,").arg(QString::fromLatin1(l_name))), kWaitMs);
        }
        TestPeer l_greedy(QStringLiteral("greedy"));
        for (int l_index = 0; l_index < 3; ++l_index) {
            const QByteArray l_name = "unplaced greedy " + QByteArray::number(l_index);
            PassATenth();
            QVERIFY(l_greedy.SendAskingClaim(l_greedy.Connect(m_port, false, Loopback(41)), l_name));
            QTRY_VERIFY_WITH_TIMEOUT(
                HasLineContaining(QStringLiteral("says it is user %1,").arg(QString::fromLatin1(l_name))), kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!l_greedy.IsOpen(1), kWaitMs);
        QVERIFY(l_greedy.IsOpen(0) && l_greedy.IsOpen(2));
        for (int l_link = 0; l_link < l_crowd.LinkCount(); ++l_link)
            QVERIFY(l_crowd.IsOpen(l_link));
        QCOMPARE(mp_messenger->HeldClaimCount(), PeerMessenger::kMaxHeldClaims);
    }

    void ShareListAskedAgainIsSentOnceWhenTheIntervalEnds_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("times");
        QTest::newRow("three times on one connection") << 1 << 3;
        QTest::newRow("once on each of two connections") << 2 << 1;
        QTest::newRow("three times on each of two connections") << 2 << 3;
    }

    // A client asking for our share list again too soon, on the same connection or on another, gets
    // it once more when the interval ends: never dropped, never more often.
    void ShareListAskedAgainIsSentOnceWhenTheIntervalEnds()
    {
        QFETCH(int, connections);
        QFETCH(int, times);
        CountingShares l_shares;
        mp_messenger->SetShareService(&l_shares);
        const QString l_name = QStringLiteral("sharer%1x%2").arg(connections).arg(times);
        TestSupport::KnowAddress(l_name);
        TestClock l_clock;
        TestPeer l_peer(l_name);
        QList<int> l_links;
        for (int l_index = 0; l_index < connections; ++l_index) {
            l_links << l_peer.Connect(m_port, false);
            QVERIFY(l_peer.SendFrame(l_links.last(), TestPeer::PeerInit(l_name.toUtf8(), "P")));
        }
        for (int l_round = 0; l_round < times; ++l_round) {
            for (const int l_link : l_links)
                QVERIFY(l_peer.SendFrame(l_link, TestPeer::Message(4)));
        }
        for (const int l_link : l_links)
            QVERIFY(l_peer.SendFrame(l_link, TestPeer::Message(1, String("done"))));
        const QString l_done = QStringLiteral("Peer Messenger: Received PM_SAY message from user ") + l_name;
        QTRY_COMPARE_WITH_TIMEOUT(int(m_log.m_lines.count(l_done)), connections, kWaitMs);
        QCOMPARE(l_shares.m_asked, 1);

        l_clock.AdvanceSeconds(PeerMessenger::kShareListAnswerIntervalMs / 1000);
        QTRY_COMPARE_WITH_TIMEOUT(l_shares.m_asked, 2, kWaitMs);
        QTest::qWait(3 * PeerMessenger::kDeferredAnswerCheckMs);
        QCOMPARE(l_shares.m_asked, 2);
        mp_messenger->SetShareService(nullptr);
    }

    void MessagesSentBeforeClosingAreHandled_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("whole messages") << QByteArray();
        QTest::newRow("and half of one more") << TestPeer::PlainFrame(TestPeer::Message(1, String("cut"))).left(9);
    }

    // A peer that sends its handshake and a burst in one write and closes: every message of the burst
    // is handled, over as many turns as the per-turn limit takes, and then the connection goes.
    void MessagesSentBeforeClosingAreHandled()
    {
        QFETCH(QByteArray, tail);
        const int l_messages = 300;
        TestPeer l_dave(QStringLiteral("dave"));
        const int l_link = l_dave.Connect(m_port, false);
        QByteArray l_burst = TestPeer::PlainFrame(TestPeer::PeerInit("dave", "P"));
        for (int l_index = 0; l_index < l_messages; ++l_index)
            l_burst += TestPeer::PlainFrame(TestPeer::Message(1, String(QByteArray::number(l_index))));
        QVERIFY(l_dave.Write(l_link, l_burst + tail));
        l_dave.Close(l_link);
        const QString l_line = QStringLiteral("Peer Messenger: Received PM_SAY message from user dave");
        QTRY_VERIFY_WITH_TIMEOUT(m_log.m_lines.contains(l_line), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QCOMPARE(int(m_log.m_lines.count(l_line)), l_messages);
        QVERIFY(PeerSocketOf(QStringLiteral("dave")).IsNull());
    }

    // Connections that send a burst each and one that sends one message at the same moment: the one
    // message is handled before either burst ends.
    void BurstDoesNotHoldUpAnotherConnection()
    {
        const QStringList l_names = {QStringLiteral("erin"), QStringLiteral("frank"), QStringLiteral("grace")};
        TestPeer l_peers(QStringLiteral("peers"));
        for (const QString& l_name : l_names) {
            const int l_link = l_peers.Connect(m_port, false);
            QVERIFY(l_peers.SendFrame(l_link, TestPeer::PeerInit(l_name.toUtf8(), "P")));
            QTRY_VERIFY_WITH_TIMEOUT(PeerSocketOf(l_name).IsNotNull(), kWaitMs);
        }
        QByteArray l_burst;
        for (int l_index = 0; l_index < 300; ++l_index)
            l_burst += TestPeer::PlainFrame(TestPeer::Message(1, String("burst")));
        // The bursts come before and after the one message, whichever connection is read first.
        QVERIFY(l_peers.Write(0, l_burst));
        QVERIFY(l_peers.SendFrame(1, TestPeer::Message(1, String("one"))));
        QVERIFY(l_peers.Write(2, l_burst));
        const auto LinesOf = [&](const QString& i_name) {
            QList<int> l_indices;
            const QString l_line = QStringLiteral("Peer Messenger: Received PM_SAY message from user ") + i_name;
            for (int l_index = 0; l_index < m_log.m_lines.size(); ++l_index)
                if (m_log.m_lines[l_index] == l_line)
                    l_indices << l_index;
            return l_indices;
        };
        QTRY_COMPARE_WITH_TIMEOUT(LinesOf(l_names[0]).size() + LinesOf(l_names[2]).size(), 600, kWaitMs);
        QCOMPARE(LinesOf(l_names[1]).size(), 1);
        const int l_one = LinesOf(l_names[1]).first();
        QVERIFY2(l_one < LinesOf(l_names[0]).last() && l_one < LinesOf(l_names[2]).last(),
                 qPrintable(QString::number(l_one)));
        for (int l_link = 0; l_link < l_names.size(); ++l_link)
            l_peers.Close(l_link);
    }
};

QTEST_GUILESS_MAIN(TestPeerConnectionLimits)
#include "tst_PeerConnectionLimits.moc"
