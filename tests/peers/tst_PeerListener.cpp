// The listener alone, over a real table of connections and a handler that only records: the ports it
// opens and what it says when it cannot, how many connections one turn of the event loop takes in,
// which connection gives way to a newcomer (and that one with bytes waiting is read first), when it
// stops accepting for want of descriptors, and the port settings it mends at start.
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "peers/connections/DescriptorCount.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "peers/connections/PeerListener.h"
#include "peers/connections/PeerSchema.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/peers/PeerListenerTesting.h"
#include "tests/support/DescriptorFiller.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ListenerTesting;

namespace {

// A key's state in a table row: no key item, a key without value, or the value.
const QString kNoKey = QStringLiteral("<no key>");
const QString kNoValue = QStringLiteral("<no value>");

// A port in a table row: one nothing listens on, or one another socket holds; else the value itself.
const QString kFreePort = QStringLiteral("<free>");
const QString kHeldPort = QStringLiteral("<held>");

void SetKey(const std::string& i_key, const QString& i_state)
{
    if (i_state == kNoKey)
        return;
    if (i_state == kNoValue) {
        Settings::KeyItem(i_key);
        return;
    }
    Settings::Write(i_key, Value(i_state));
}

QByteArray Greeting(int i_stranger)
{
    return QByteArrayLiteral("stranger ") + QByteArray::number(i_stranger);
}

bool Refuses(quint16 i_port)
{
    QTcpSocket l_socket;
    l_socket.connectToHost(QHostAddress::LocalHost, i_port);
    return !l_socket.waitForConnected(kTimeoutMs) && l_socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// The connections announced between two deliveries of a timer or a queued call anywhere in the
// program. The end of an accept turn is such a delivery, so no count spans two turns; each pass of
// the loop that takes connections from both ports counts them together.
class AnnouncedBetweenTimers final : public QObject
{
public:
    AnnouncedBetweenTimers() { QCoreApplication::instance()->installEventFilter(this); }
    ~AnnouncedBetweenTimers() override { QCoreApplication::instance()->removeEventFilter(this); }
    Q_DISABLE_COPY(AnnouncedBetweenTimers)

    void Count() { ++m_counts.back(); }
    int Largest() const { return *std::max_element(m_counts.begin(), m_counts.end()); }
    QString Counts() const
    {
        QStringList l_counts;
        for (int l_count : m_counts)
            if (l_count != 0)
                l_counts << QString::number(l_count);
        return l_counts.join(QLatin1Char(' '));
    }

    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        if ((ip_event->type() == QEvent::Timer || ip_event->type() == QEvent::MetaCall) && m_counts.back() != 0)
            m_counts.push_back(0);
        return false;
    }

private:
    std::vector<int> m_counts{0};
};

}

class TestPeerListener final : public QObject, private PeerListenerTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareData(); }

    void cleanupTestCase() { ForgetData(); }

    void init() { MakeRig(); }

    void cleanup() { ClearRig(); }

    void StartListeningOpensBothPortsOrSaysWhyNot_data()
    {
        // clang-format off
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("obfuscated");
        // What the user is told, %1 the plain and %2 the obfuscated port.
        QTest::addColumn<QStringList>("failures");
        const QString l_inUse = QStringLiteral("Cannot listen on the %1 port %2: The bound address is already in use");
        QTest::newRow("both free") << kFreePort << kFreePort << QStringList();
        QTest::newRow("plain port held by another socket") << kHeldPort << kFreePort
            << QStringList{l_inUse.arg("plain", "%1")};
        QTest::newRow("obfuscated port held by another socket") << kFreePort << kHeldPort
            << QStringList{l_inUse.arg("obfuscated", "%2")};
        QTest::newRow("both held") << kHeldPort << kHeldPort
            << QStringList{l_inUse.arg("plain", "%1"), l_inUse.arg("obfuscated", "%2")};
        QTest::newRow("plain port 0") << "0" << kFreePort
            << QStringList{"Not listening on the plain port: 0 is not a port"};
        QTest::newRow("obfuscated port beyond the highest") << kFreePort << "65536"
            << QStringList{"Not listening on the obfuscated port: 65536 is not a port"};
        // clang-format on
    }

    // Each port that opens is reported and announces its connections with its own flag; one that
    // cannot open is reported as 0, and the user is told which and why, once.
    void StartListeningOpensBothPortsOrSaysWhyNot()
    {
        QFETCH(QString, plain);
        QFETCH(QString, obfuscated);
        QFETCH(QStringList, failures);
        std::vector<std::unique_ptr<QTcpServer>> l_occupants;
        const auto PortFor = [&l_occupants](const QString& i_kind) {
            if (i_kind == kFreePort)
                return int(TestSupport::FreePort());
            if (i_kind != kHeldPort)
                return i_kind.toInt();
            l_occupants.push_back(std::make_unique<QTcpServer>());
            return l_occupants.back()->listen(QHostAddress::AnyIPv4, 0) ? int(l_occupants.back()->serverPort()) : -1;
        };
        const int l_plain = PortFor(plain);
        const int l_obfuscated = PortFor(obfuscated);
        QVERIFY(l_plain >= 0 && l_obfuscated >= 0 && l_plain != l_obfuscated);

        mp_rig->Listen(l_plain, l_obfuscated);

        QStringList l_expected;
        for (QString l_failure : failures)
            l_expected << l_failure.replace(QLatin1String("%1"), QString::number(l_plain))
                              .replace(QLatin1String("%2"), QString::number(l_obfuscated));
        QCOMPARE(mp_rig->m_failures, l_expected);
        const PeerListener& l_listener = mp_rig->m_listener;
        QCOMPARE(l_listener.ListeningPort(), quint16(plain == kFreePort ? l_plain : 0));
        QCOMPARE(l_listener.ObfuscatedListeningPort(), quint16(obfuscated == kFreePort ? l_obfuscated : 0));
        for (const QString& l_failure : l_expected)
            QVERIFY2(ListenerLines().contains(l_failure), qPrintable(m_log.m_lines.join('\n')));

        std::vector<std::pair<QTcpSocket*, bool>> l_expectedFlags;
        if (l_listener.ListeningPort() != 0)
            l_expectedFlags.emplace_back(AddStranger(10, l_listener.ListeningPort()), false);
        if (l_listener.ObfuscatedListeningPort() != 0)
            l_expectedFlags.emplace_back(AddStranger(11, l_listener.ObfuscatedListeningPort()), true);
        for (const auto& l_stranger : l_expectedFlags) {
            QVERIFY(l_stranger.first != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(mp_rig->ArrivalOf(*l_stranger.first) != nullptr, kTimeoutMs);
            QCOMPARE(mp_rig->ArrivalOf(*l_stranger.first)->m_obfuscated, l_stranger.second);
            QVERIFY(mp_rig->IsRead(*l_stranger.first));
        }
        QCOMPARE(mp_rig->m_arrivals.size(), l_expectedFlags.size());
    }

    void ListeningAgainMovesToThePortsOfTheSettings_data()
    {
        QTest::addColumn<bool>("samePorts");
        QTest::newRow("the same ports") << true;
        QTest::newRow("other ports") << false;
    }

    // The ports are opened again at each start: the ports of the settings listen, the old ones no
    // longer, and listening again on the same ones is no failure.
    void ListeningAgainMovesToThePortsOfTheSettings()
    {
        QFETCH(bool, samePorts);
        const quint16 l_oldPlain = TestSupport::FreePort();
        const quint16 l_oldObfuscated = TestSupport::FreePort();
        mp_rig->Listen(l_oldPlain, l_oldObfuscated);
        QCOMPARE(mp_rig->m_listener.ListeningPort(), l_oldPlain);
        const quint16 l_plain = samePorts ? l_oldPlain : TestSupport::FreePort();
        const quint16 l_obfuscated = samePorts ? l_oldObfuscated : TestSupport::FreePort();

        mp_rig->Listen(l_plain, l_obfuscated);

        QCOMPARE(mp_rig->m_failures, QStringList());
        QCOMPARE(mp_rig->m_listener.ListeningPort(), l_plain);
        QCOMPARE(mp_rig->m_listener.ObfuscatedListeningPort(), l_obfuscated);
        QVERIFY(AddStranger(10, l_plain) != nullptr);
        QVERIFY(AddStranger(10, l_obfuscated) != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(mp_rig->m_arrivals.size(), size_t(2), kTimeoutMs);
        if (!samePorts) {
            QVERIFY(Refuses(l_oldPlain));
            QVERIFY(Refuses(l_oldObfuscated));
        }
    }

    void BurstIsTakenInOverSeveralTurns_data()
    {
        QTest::addColumn<bool>("bothPorts");
        QTest::newRow("all on the plain port") << false;
        // The bound is on both ports together, not on each.
        QTest::newRow("half on each port") << true;
    }

    // Strangers waiting together beyond a turn's share: each turn of the loop takes in at most
    // kMaxAcceptsPerTurn, the rest wait for the next turns, and in the end all are taken in, each with
    // the flag of the port it came to.
    void BurstIsTakenInOverSeveralTurns()
    {
        QFETCH(bool, bothPorts);
        mp_rig->Listen(TestSupport::FreePort(), TestSupport::FreePort());
        const quint16 l_plain = mp_rig->m_listener.ListeningPort();
        const quint16 l_obfuscated = mp_rig->m_listener.ObfuscatedListeningPort();
        QVERIFY(l_plain != 0 && l_obfuscated != 0);
        AnnouncedBetweenTimers l_announced;
        connect(&mp_rig->m_listener, &PeerListener::Accepted, &l_announced, [&l_announced]() { l_announced.Count(); });
        // Within the listening backlog of one port, and fewer than the connections that have not said
        // who they are may be.
        const int l_burst = 2 * PeerListener::kMaxAcceptsPerTurn + 8;
        const int l_addresses = 5;
        QVERIFY(l_burst <= mp_rig->m_connections.Admission().UnidentifiedBound());
        for (int l_index = 0; l_index < l_burst; ++l_index) {
            const bool l_toObfuscated = bothPorts && l_index % 2 == 1;
            QVERIFY2(AddStranger(10 + l_index % l_addresses, l_toObfuscated ? l_obfuscated : l_plain) != nullptr,
                     qPrintable(QString::number(l_index)));
        }

        QTRY_COMPARE_WITH_TIMEOUT(mp_rig->m_arrivals.size(), size_t(l_burst), kTimeoutMs);

        QVERIFY2(l_announced.Largest() <= PeerListener::kMaxAcceptsPerTurn, qPrintable(l_announced.Counts()));
        for (int l_index = 0; l_index < l_burst; ++l_index) {
            const ListenerRig::Arrival* const lp_arrival = mp_rig->ArrivalOf(*m_strangers[size_t(l_index)]);
            QVERIFY2(lp_arrival != nullptr, qPrintable(QString::number(l_index)));
            QCOMPARE(lp_arrival->m_obfuscated, m_strangers[size_t(l_index)]->peerPort() == l_obfuscated);
        }
        QCOMPARE(mp_rig->m_connections.Count(), l_burst);
        QVERIFY2(!ListenerLines().join('\n').contains(QLatin1String("closing")), qPrintable(m_log.m_lines.join('\n')));
    }

    void NewcomerIsGivenRoom_data()
    {
        // clang-format off
        QTest::addColumn<int>("cap");                 // the cap on all connections; 0: as the descriptors give
        QTest::addColumn<QList<int>>("addresses");    // the strangers' loopback addresses, in order of arrival
        QTest::addColumn<QList<int>>("speaking");     // strangers whose message waits unread when the newcomer comes
        QTest::addColumn<QList<int>>("needed");       // strangers identified, carrying what the user waits for
        QTest::addColumn<int>("newcomer");            // the newcomer's address
        QTest::addColumn<QList<int>>("closed");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<QString>("line");            // the line that says why, after "Peer Messenger: "
        const QList<int> l_eightFrom10 = {10, 10, 10, 10, 10, 10, 10, 10};
        QTest::newRow("below the cap, one address holds many")
            << 8 << QList<int>{10, 10, 10, 10, 10, 10} << QList<int>{} << QList<int>{} << 11
            << QList<int>{} << true << QString();
        QTest::newRow("at the cap, the oldest of the address holding the most gives way")
            << 4 << QList<int>{10, 11, 10, 10} << QList<int>{} << QList<int>{} << 12
            << QList<int>{0} << true
            << "4 connections, the most the client holds; 127.0.0.10 holds the most of them, 3: "
               "closing the connection of a stranger from 127.0.0.10";
        QTest::newRow("a newcomer from the address holding the most costs that address")
            << 3 << QList<int>{11, 10, 10} << QList<int>{} << QList<int>{} << 10
            << QList<int>{1} << true
            << "3 connections, the most the client holds; 127.0.0.10 holds the most of them, 2: "
               "closing the connection of a stranger from 127.0.0.10";
        QTest::newRow("one whose bytes wait is read before being judged, the next goes")
            << 3 << QList<int>{10, 10, 10} << QList<int>{0} << QList<int>{} << 11
            << QList<int>{1} << true
            << "3 connections, the most the client holds; 127.0.0.10 holds the most of them, 3: "
               "closing the connection of a stranger from 127.0.0.10";
        QTest::newRow("all have bytes waiting: each is read once, then the oldest goes")
            << 3 << QList<int>{10, 10, 10} << QList<int>{0, 1, 2} << QList<int>{} << 11
            << QList<int>{0} << true
            << "3 connections, the most the client holds; 127.0.0.10 holds the most of them, 3: "
               "closing the connection of a stranger from 127.0.0.10";
        QTest::newRow("one carrying what the user waits for is kept, the next goes")
            << 3 << QList<int>{10, 10, 11} << QList<int>{} << QList<int>{0} << 12
            << QList<int>{1} << true
            << "3 connections, the most the client holds; 127.0.0.10 holds the most of them, 2: "
               "closing the connection of a stranger from 127.0.0.10";
        QTest::newRow("nothing may go: the newcomer is refused")
            << 2 << QList<int>{10, 11} << QList<int>{} << QList<int>{0, 1} << 12
            << QList<int>{} << false << "No room for another connection from 127.0.0.12, refusing it";
        // The connections that have not said who they are share 8 in these rows. Taken in at the same
        // turn, none has been read: none goes, and the newcomer is taken in above the bound.
        QTest::newRow("unidentified at their bound, all taken in at this turn, a newcomer from their address")
            << 0 << l_eightFrom10 << QList<int>{} << QList<int>{} << 10
            << QList<int>{} << true << QString();
        QTest::newRow("unidentified at their bound, all taken in at this turn, the oldest has spoken")
            << 0 << l_eightFrom10 << QList<int>{0} << QList<int>{} << 10
            << QList<int>{} << true << QString();
        QTest::newRow("unidentified at their bound, a newcomer from another")
            << 0 << l_eightFrom10 << QList<int>{} << QList<int>{} << 11
            << QList<int>{} << true << QString();
        // clang-format on
    }

    // Strangers and a newcomer that arrive together, all taken in at one turn before the loop has
    // read any of them: the newcomer costs the connection the admission policy names, after what
    // that one sent has been read; none when nothing may go, and then the newcomer is refused.
    void NewcomerIsGivenRoom()
    {
        QFETCH(int, cap);
        QFETCH(QList<int>, addresses);
        QFETCH(QList<int>, speaking);
        QFETCH(QList<int>, needed);
        QFETCH(int, newcomer);
        QFETCH(QList<int>, closed);
        QFETCH(bool, admitted);
        QFETCH(QString, line);
        ListenerRig& l_rig = *mp_rig;
        if (cap > 0)
            l_rig.m_connections.Admission().SetCap(cap);
        else
            l_rig.m_connections.Admission().SetUnidentifiedBound(8);
        l_rig.Listen(TestSupport::FreePort(), TestSupport::FreePort());
        const quint16 l_port = l_rig.m_listener.ListeningPort();
        QVERIFY(l_port != 0);
        // Those carrying what the user waits for say who they are as soon as they are taken in.
        l_rig.m_onArrival = [this, &l_rig, &needed](QTcpSocket* ip_socket) {
            for (int l_index : needed) {
                if (l_rig.Accepted(*m_strangers[size_t(l_index)]) != ip_socket)
                    continue;
                l_rig.m_connections.HandshakeReceived(ip_socket);
                l_rig.m_connections.IdentifyMessaging(ip_socket, QStringLiteral("user %1").arg(l_index));
                l_rig.m_handler.m_needed.insert(ip_socket);
            }
        };
        for (int l_index = 0; l_index < addresses.size(); ++l_index)
            QVERIFY(AddStranger(addresses[l_index], l_port) != nullptr);
        QList<QByteArray> l_greetings;
        for (int l_index : speaking) {
            QTcpSocket& l_stranger = *m_strangers[size_t(l_index)];
            l_greetings << Greeting(l_index);
            QVERIFY(l_stranger.write(Frame(l_greetings.last())) > 0);
            QVERIFY(l_stranger.waitForBytesWritten(kTimeoutMs));
        }
        QTcpSocket* const lp_newcomer = AddStranger(newcomer, l_port);
        QVERIFY(lp_newcomer != nullptr);

        if (admitted)
            QTRY_VERIFY_WITH_TIMEOUT(l_rig.Accepted(*lp_newcomer) != nullptr, kTimeoutMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(lp_newcomer->state(), QAbstractSocket::UnconnectedState, kTimeoutMs);

        QCOMPARE(l_rig.IsRead(*lp_newcomer), admitted);
        for (int l_index = 0; l_index < addresses.size(); ++l_index) {
            QTcpSocket& l_stranger = *m_strangers[size_t(l_index)];
            if (closed.contains(l_index)) {
                QVERIFY2(!l_rig.IsRead(l_stranger), qPrintable(QString::number(l_index)));
                QTRY_COMPARE_WITH_TIMEOUT(l_stranger.state(), QAbstractSocket::UnconnectedState, kTimeoutMs);
            } else {
                QVERIFY2(l_rig.IsRead(l_stranger), qPrintable(QString::number(l_index)));
                QCOMPARE(l_stranger.state(), QAbstractSocket::ConnectedState);
            }
        }
        // What was waiting was handled, also on a connection that went after it was read.
        QTRY_COMPARE_WITH_TIMEOUT(l_rig.m_handler.m_messages, l_greetings, kTimeoutMs);
        const QStringList l_lines = ListenerLines();
        const int l_closings = int(l_lines.filter(QStringLiteral("closing the connection of")).size());
        QCOMPARE(l_closings, int(closed.size()));
        if (line.isEmpty())
            QVERIFY2(l_lines.filter(QStringLiteral("room")).isEmpty(), qPrintable(l_lines.join('\n')));
        else
            QVERIFY2(l_lines.contains(line), qPrintable(l_lines.join('\n')));
    }

    // The cap lowered under a crowd already taken in: one newcomer costs at most a few of them, and is
    // taken in when those few make room; refused when more would have to go, the rest for later turns.
    void NewcomerClosesAFewAtMost_data()
    {
        QTest::addColumn<int>("closesNeeded");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("as many as one newcomer may cost") << PeerListener::kMaxClosesPerNewcomer << true;
        QTest::newRow("one more") << PeerListener::kMaxClosesPerNewcomer + 1 << false;
    }

    void NewcomerClosesAFewAtMost()
    {
        QFETCH(int, closesNeeded);
        QFETCH(bool, admitted);
        constexpr int kCrowd = 8;
        ListenerRig& l_rig = *mp_rig;
        l_rig.Listen(TestSupport::FreePort(), TestSupport::FreePort());
        const quint16 l_port = l_rig.m_listener.ListeningPort();
        QVERIFY(l_port != 0);
        for (int l_index = 0; l_index < kCrowd; ++l_index)
            QVERIFY(AddStranger(10, l_port) != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(l_rig.m_connections.Count(), kCrowd, kTimeoutMs);
        // Room for the newcomer once the crowd is down to one below the cap.
        l_rig.m_connections.Admission().SetCap(kCrowd - closesNeeded + 1);
        QTcpSocket* const lp_newcomer = AddStranger(11, l_port);
        QVERIFY(lp_newcomer != nullptr);

        if (admitted)
            QTRY_VERIFY_WITH_TIMEOUT(l_rig.IsRead(*lp_newcomer), kTimeoutMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(lp_newcomer->state(), QAbstractSocket::UnconnectedState, kTimeoutMs);
        const int l_closes = PeerListener::kMaxClosesPerNewcomer;
        QTRY_COMPARE_WITH_TIMEOUT(l_rig.m_connections.Count(), kCrowd - l_closes + (admitted ? 1 : 0), kTimeoutMs);
        const QStringList l_lines = ListenerLines();
        QCOMPARE(int(l_lines.filter(QStringLiteral("closing the connection of")).size()), l_closes);
        QCOMPARE(l_lines.contains(QStringLiteral("No room for another connection from 127.0.0.11, refusing it")),
                 !admitted);
    }

    // A crowd at the cap whose long handshakes all wait unread when a newcomer comes: each named to
    // make room is read before it is judged, but a turn's worth of handshakes at a time; the newcomer
    // is judged on a later turn, and nobody is closed unread. Before, one newcomer's judging read
    // every one of them in one turn.
    void JudgingANewcomerReadsATurnsWorthOfHandshakes()
    {
        const int l_crowd = 12;
        const int l_handshakeBytes = 200000;
        const qint64 l_turn = PeerConnections::kMaxHandshakeBytesPerTurn;
        QVERIFY(qint64(l_crowd) * l_handshakeBytes > 3 * l_turn);
        ListenerRig& l_rig = *mp_rig;
        l_rig.m_connections.Admission().SetCap(l_crowd);
        l_rig.Listen(TestSupport::FreePort(), TestSupport::FreePort());
        const quint16 l_port = l_rig.m_listener.ListeningPort();
        QVERIFY(l_port != 0);
        const MostHandshakeBytesInATurn l_most(l_rig.m_connections);
        // All connect, and the crowd sends, before the loop runs: taken in together at one turn.
        QList<QByteArray> l_handshakes;
        for (int l_index = 0; l_index < l_crowd; ++l_index) {
            QTcpSocket* const lp_stranger = AddStranger(10 + l_index, l_port);
            QVERIFY(lp_stranger != nullptr);
            l_handshakes << QByteArray::number(l_index + 10) + QByteArray(l_handshakeBytes, 'n');
            QVERIFY(lp_stranger->write(Frame(l_handshakes.last())) > 0);
            QVERIFY(lp_stranger->waitForBytesWritten(kTimeoutMs));
        }
        QTcpSocket* const lp_newcomer = AddStranger(30, l_port);
        QVERIFY(lp_newcomer != nullptr);
        // The newcomer says who it is at length at once: while it waits to be judged, what it sent
        // waits in the system's buffers, not in ours.
        const QByteArray l_newcomersHandshake = QByteArray("30") + QByteArray(l_handshakeBytes, 'w');
        QVERIFY(lp_newcomer->write(Frame(l_newcomersHandshake)) > 0);
        QVERIFY(lp_newcomer->waitForBytesWritten(kTimeoutMs));
        qint64 l_heldOnArrival = -1;
        l_rig.m_onArrival = [&](QTcpSocket* ip_socket) {
            if (ip_socket->peerAddress() == lp_newcomer->localAddress())
                l_heldOnArrival = ip_socket->bytesAvailable();
        };

        QTRY_VERIFY_WITH_TIMEOUT(l_rig.IsRead(*lp_newcomer), kTimeoutMs);
        QVERIFY2(l_heldOnArrival >= 0 && l_heldOnArrival <= PeerConnections::kHandshakeReadBufferSize,
                 qPrintable(QString::number(l_heldOnArrival)));
        QTRY_VERIFY_WITH_TIMEOUT(l_rig.m_handler.m_messages.contains(l_newcomersHandshake), kTimeoutMs);
        // The one that gave way may have gone with its handshake half read; every other is read whole.
        QTRY_VERIFY_WITH_TIMEOUT(l_rig.m_handler.m_messages.size() >= l_crowd - 1, kTimeoutMs);
        QCOMPARE(ListenerLines().filter(QStringLiteral("closing the connection of")).size(), 1);
        int l_open = 0;
        for (int l_index = 0; l_index < l_crowd; ++l_index) {
            if (!l_rig.IsRead(*m_strangers[size_t(l_index)]))
                continue;
            ++l_open;
            QVERIFY2(l_rig.m_handler.m_messages.contains(l_handshakes[l_index]), qPrintable(QString::number(l_index)));
        }
        QCOMPARE(l_open, l_crowd - 1);
        // A read may cross the bound, and one more may follow for those set aside.
        QVERIFY2(l_most.Most() <= l_turn + 2 * Frame(l_handshakes.front()).size(),
                 qPrintable(QString::number(l_most.Most())));
    }

    // With (almost) no descriptor left, the listening ports stop taking connections, and a dial of
    // ours would find none; once descriptors are free again, the waiting connection is taken in.
    void AcceptingPausesWhileDescriptorsRunOut()
    {
        mp_rig->Listen(TestSupport::FreePort(), TestSupport::FreePort());
        const quint16 l_port = mp_rig->m_listener.ListeningPort();
        QVERIFY(l_port != 0);
        QVERIFY(!mp_rig->m_listener.IsAcceptingPaused());
        QVERIFY(mp_rig->m_listener.HasDescriptorsToDial());
        // The sanitizer's first check of a type takes descriptors of its own: the log sink is used once
        // before there are none.
        Log(PeerConnections::kLogArea, 1, QStringLiteral("Taking every descriptor"));
        QTcpSocket l_stranger;
        l_stranger.connectToHost(QHostAddress::LocalHost, l_port);
        {
            TestSupport::DescriptorFiller l_filler;
            QTRY_VERIFY_WITH_TIMEOUT(mp_rig->m_listener.IsAcceptingPaused(), kTimeoutMs);
            QVERIFY(!mp_rig->m_listener.HasDescriptorsToDial());
            QCOMPARE(mp_rig->m_arrivals.size(), size_t(0));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_rig->m_arrivals.size(), size_t(1), kTimeoutMs);
        const QStringList l_lines = ListenerLines();
        const int l_resumed = int(l_lines.indexOf(QStringLiteral("Descriptors free again, accepting connections")));
        QVERIFY2(l_resumed >= 0, qPrintable(l_lines.join('\n')));
        // A listening socket keeps its first error, so every later "none waiting" reads as that failure
        // again: taking a connection in must not pause accepting until the next count of descriptors.
        QVERIFY2(!mp_rig->m_listener.IsAcceptingPaused(), qPrintable(l_lines.join('\n')));
        QCOMPARE(l_lines.mid(l_resumed).filter(QStringLiteral("accepting no connections")), QStringList());
        // The next count of descriptors resumes it either way.
        QTRY_VERIFY_WITH_TIMEOUT(!mp_rig->m_listener.IsAcceptingPaused(), kTimeoutMs);
        QVERIFY(mp_rig->m_listener.HasDescriptorsToDial());
        l_stranger.abort();
    }

    // Paused for want of descriptors, accepting resumes only once 16 are free, not as soon as the 4
    // that pause it: a port woken with a few to spare would take them all and pause again at once.
    void AcceptingResumesOnlyWithDescriptorsToSpare()
    {
        mp_rig->Listen(TestSupport::FreePort(), TestSupport::FreePort());
        auto* const lp_check = mp_rig->m_listener.findChild<QTimer*>();
        QVERIFY(lp_check != nullptr && lp_check->interval() == PeerListener::kDescriptorCheckMs);
        const auto CountDescriptors = [lp_check]() { QVERIFY(QMetaObject::invokeMethod(lp_check, "timeout")); };
        // The user is told, once while it lasts.
        QStringList l_told;
        const QMetaObject::Connection l_telling = connect(&mp_rig->m_listener, &PeerListener::DescriptorsRanOut, this,
                                                          [&l_told](const QString& i_text) { l_told << i_text; });
        const auto l_untell = qScopeGuard([&] { disconnect(l_telling); });
        Log(PeerConnections::kLogArea, 1, QStringLiteral("Taking every descriptor"));
        {
            TestSupport::DescriptorFiller l_filler;
            // Far from running out when last read, the system is read again only a few checks later.
            for (int l_check = 0; l_check < DescriptorCount::kChecksWhenFar; ++l_check)
                CountDescriptors();
            QVERIFY(mp_rig->m_listener.IsAcceptingPaused());
            QCOMPARE(l_told.count(), 1);
            l_filler.Release(8);
            CountDescriptors();
            QVERIFY2(mp_rig->m_listener.IsAcceptingPaused(), qPrintable(ListenerLines().join('\n')));
            QVERIFY(!mp_rig->m_listener.HasDescriptorsToDial());
            QCOMPARE(l_told.count(), 1);
            l_filler.Release(16);
            CountDescriptors();
            QVERIFY2(!mp_rig->m_listener.IsAcceptingPaused(), qPrintable(ListenerLines().join('\n')));
        }
        QVERIFY(ListenerLines().contains(QStringLiteral("Descriptors free again, accepting connections")));
        QCOMPARE(l_told.count(), 1);
        const QString l_text = l_told.first();
        QVERIFY2(l_text.contains(QStringLiteral("other users cannot reach you")) &&
                     l_text.contains(QStringLiteral("Fewer than 4 descriptors free")),
                 qPrintable(l_text));
    }

    // Between two counts, each connection taken in takes one from the descriptors the dials and the
    // pause go by, and one of ours that ends gives it back; only the count asks the system.
    void CountFollowsTheConnectionsTakenIn()
    {
        mp_rig->Listen(TestSupport::FreePort(), TestSupport::FreePort());
        auto* const lp_check = mp_rig->m_listener.findChild<QTimer*>();
        QVERIFY(lp_check != nullptr);
        lp_check->stop();
        int l_reads = 0;
        DescriptorCount& l_descriptors = mp_rig->m_connections.Descriptors();
        l_descriptors.SetReader([&l_reads]() {
            ++l_reads;
            return std::optional<qint64>(100);
        });
        l_descriptors.Count();
        for (int l_stranger = 1; l_stranger <= 3; ++l_stranger) {
            m_strangers.push_back(ConnectFrom(l_stranger, mp_rig->m_listener.ListeningPort()));
            QVERIFY(m_strangers.back() != nullptr);
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_rig->m_arrivals.size(), size_t(3), kTimeoutMs);
        QCOMPARE(l_descriptors.Spare(), qint64(97));
        mp_rig->m_connections.End(mp_rig->m_arrivals.front().mp_socket);
        QCOMPARE(l_descriptors.Spare(), qint64(98));
        QCOMPARE(l_reads, 1);
        QVERIFY(mp_rig->m_listener.HasDescriptorsToDial());
    }

    void ConnectionCapFor_data()
    {
        // clang-format off
        QTest::addColumn<qint64>("descriptorLimit");
        QTest::addColumn<int>("cap");
        // The places for connections that have not said who they are under that cap.
        QTest::addColumn<int>("places");
        QTest::newRow("unknown") << qint64(0) << PeerConnections::kMaxConnections << 2048;
        QTest::newRow("negative") << qint64(-1) << PeerConnections::kMaxConnections << 2048;
        QTest::newRow("tiny: never below the strangers' own cap") << qint64(10) << ConnectionAdmission::kLeastUnidentified << 64;
        QTest::newRow("all reserved: a quarter, at least the strangers' cap") << qint64(256) << 64 << 64;
        QTest::newRow("a quarter above the strangers' cap") << qint64(260) << 65 << 64;
        QTest::newRow("a quarter while it beats the reserve") << qint64(340) << 85 << 64;
        QTest::newRow("the reserve once it beats a quarter") << qint64(344) << 88 << 64;
        QTest::newRow("the places at their fewest exactly") << qint64(385) << 129 << 64;
        QTest::newRow("one place past the fewest") << qint64(386) << 130 << 65;
        QTest::newRow("common default") << qint64(1024) << 768 << 384;
        QTest::newRow("just below the most") << qint64(4351) << 4095 << 2047;
        QTest::newRow("the most exactly") << qint64(4352) << PeerConnections::kMaxConnections << 2048;
        QTest::newRow("huge") << qint64(1000000) << PeerConnections::kMaxConnections << 2048;
        QTest::newRow("beyond int") << (qint64(1) << 32) << PeerConnections::kMaxConnections << 2048;
        // clang-format on
    }

    // The cap leaves descriptors for files, transfers and the server, within the strangers' own cap
    // and the most the client reads; half of it are places for connections that have not said who
    // they are, never fewer than the strangers' own cap.
    void ConnectionCapFor()
    {
        QFETCH(qint64, descriptorLimit);
        QFETCH(int, cap);
        QFETCH(int, places);
        QCOMPARE(PeerListener::ConnectionCapFor(descriptorLimit), cap);
        QCOMPARE(ConnectionAdmission::UnidentifiedPlacesFor(cap), places);
    }

    // The connections' cap is sized from the process's descriptor limit when the listener is made.
    void CapComesFromTheDescriptorLimit()
    {
        rlimit l_saved = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &l_saved) == 0);
        rlimit l_limit = l_saved;
        l_limit.rlim_cur = 600;
        if (l_saved.rlim_cur < l_limit.rlim_cur)
            QSKIP("The descriptor limit is below the one this test sets");
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &l_limit) == 0);
        auto lp_rig = std::make_unique<ListenerRig>();
        ::setrlimit(RLIMIT_NOFILE, &l_saved);

        QCOMPARE(lp_rig->m_connections.Admission().Cap(), 600 - int(PeerListener::kReservedDescriptors));
        QCOMPARE(lp_rig->m_connections.Admission().UnidentifiedBound(),
                 (600 - int(PeerListener::kReservedDescriptors)) / 2);
    }

    // A test of the real program states the places for connections that have not said who they are;
    // without it, or with a value that is no count of places, they come from the descriptors.
    void PlacesStatedByTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("stated");
        QTest::addColumn<int>("places");
        QTest::newRow("stated") << QByteArray("64") << 64;
        QTest::newRow("one") << QByteArray("1") << 1;
        QTest::newRow("none stated") << QByteArray() << ConnectionAdmission::UnidentifiedPlacesFor(4096);
        QTest::newRow("zero") << QByteArray("0") << ConnectionAdmission::UnidentifiedPlacesFor(4096);
        QTest::newRow("not a number") << QByteArray("many") << ConnectionAdmission::UnidentifiedPlacesFor(4096);
    }

    void PlacesStatedByTheEnvironment()
    {
        QFETCH(QByteArray, stated);
        QFETCH(int, places);
        const QByteArray l_saved = qgetenv(PeerListener::kUnidentifiedPlacesVariable);
        const bool l_wasSet = qEnvironmentVariableIsSet(PeerListener::kUnidentifiedPlacesVariable);
        const auto l_restore = qScopeGuard([&] {
            if (l_wasSet)
                qputenv(PeerListener::kUnidentifiedPlacesVariable, l_saved);
            else
                qunsetenv(PeerListener::kUnidentifiedPlacesVariable);
        });
        if (stated.isNull())
            qunsetenv(PeerListener::kUnidentifiedPlacesVariable);
        else
            qputenv(PeerListener::kUnidentifiedPlacesVariable, stated);
        QCOMPARE(PeerListener::UnidentifiedPlacesFromEnvironment(4096), places);
    }

    void FixListeningPorts_data()
    {
        // clang-format off
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("obfuscated");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("expectedPlain");
        QTest::addColumn<QString>("expectedObfuscated");
        // The pending value item became the plain port's.
        QTest::addColumn<bool>("pendingTaken");
        QTest::addColumn<bool>("pendingKeyRemains");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("first start, quietly") << kNoKey << kNoKey << kNoKey << "2235" << "2236"
            << false << false << QStringList();
        QTest::newRow("both set stay") << "5000" << "7000" << kNoKey << "5000" << "7000"
            << false << false << QStringList();
        QTest::newRow("lowest ports") << "1" << "1" << kNoKey << "1" << "1"
            << false << false << QStringList();
        QTest::newRow("highest plain port leaves room for the obfuscated one") << "65534" << kNoKey << kNoKey
            << "65534" << "65535" << false << false << QStringList();
        QTest::newRow("obfuscated may be the highest port") << "5000" << "65535" << kNoKey << "5000" << "65535"
            << false << false << QStringList();
        QTest::newRow("obfuscated beyond the highest follows the plain one") << "5000" << "65536" << kNoKey
            << "5000" << "5001" << false << false << QStringList();
        QTest::newRow("obfuscated 0 follows the plain one") << "5000" << "0" << kNoKey << "5000" << "5001"
            << false << false << QStringList();
        QTest::newRow("highest port is no plain port") << "65535" << "5000" << kNoKey << "2235" << "2236"
            << false << false << QStringList{"Listening port 65535 is unusable, using the default"};
        QTest::newRow("negative plain port") << "-1" << "5000" << kNoKey << "2235" << "2236"
            << false << false << QStringList{"Listening port -1 is unusable, using the default"};
        QTest::newRow("plain port 0 resets both quietly") << "0" << "7000" << kNoKey << "2235" << "2236"
            << false << false << QStringList();
        QTest::newRow("pending port replaces both") << "5000" << "7000" << "6000" << "6000" << "6001"
            << true << false << QStringList();
        QTest::newRow("pending port on first start") << kNoKey << kNoKey << "6000" << "6000" << "6001"
            << true << false << QStringList();
        QTest::newRow("pending highest plain port") << "5000" << "5001" << "65534" << "65534" << "65535"
            << true << false << QStringList();
        QTest::newRow("pending highest port ignored") << "5000" << "7000" << "65535" << "5000" << "7000"
            << false << false << QStringList{"Ignoring the unusable new listening port 65535"};
        QTest::newRow("pending not a number ignored") << "5000" << "7000" << "abc" << "5000" << "7000"
            << false << false << QStringList{"Ignoring the unusable new listening port abc"};
        QTest::newRow("pending ignored, an unusable plain port still mended") << "70000" << "7000" << "0"
            << "2235" << "2236" << false << false
            << QStringList{"Ignoring the unusable new listening port 0",
                           "Listening port 70000 is unusable, using the default"};
        QTest::newRow("pending key without value stays") << "5000" << "5001" << kNoValue << "5000" << "5001"
            << false << true << QStringList();
        // clang-format on
    }

    // The port settings as the start leaves them: a port chosen for the next start is taken with its
    // obfuscated neighbour, unusable ports are mended, and only a value the user gave is said to be
    // unusable.
    void FixListeningPorts()
    {
        QFETCH(QString, plain);
        QFETCH(QString, obfuscated);
        QFETCH(QString, pending);
        QFETCH(QString, expectedPlain);
        QFETCH(QString, expectedObfuscated);
        QFETCH(bool, pendingTaken);
        QFETCH(bool, pendingKeyRemains);
        QFETCH(QStringList, lines);
        SetKey(SettingKey::ListeningPort, plain);
        SetKey(SettingKey::ObfuscatedListeningPort, obfuscated);
        SetKey(SettingKey::NewListeningPort, pending);
        // Looking the value up makes the key: only where the row has one.
        const ItemPtr l_pending = pending == kNoKey ? ItemPtr() : Settings::ValueItem(SettingKey::NewListeningPort);

        PeerListener::FixListeningPorts();

        QCOMPARE(Settings::Read(SettingKey::ListeningPort), expectedPlain);
        QCOMPARE(Settings::Read(SettingKey::ObfuscatedListeningPort), expectedObfuscated);
        QCOMPARE(Settings::KeyExists(SettingKey::NewListeningPort), pendingKeyRemains);
        if (pendingTaken)
            QCOMPARE(Settings::ValueItem(SettingKey::ListeningPort), l_pending);
        QCOMPARE(ListenerLines(), lines);
    }
};

QTEST_GUILESS_MAIN(TestPeerListener)
#include "tst_PeerListener.moc"
