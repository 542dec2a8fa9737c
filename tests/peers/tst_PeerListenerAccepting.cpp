// The listener's accepting with the turns of the event loop run by hand: the listening port takes
// connections from the system only when told, so that the loop reads nothing the test does not. A
// newcomer set aside while a crowd's handshakes are read is judged on the next turn, and one below
// his share is never refused.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerListener.h"
#include "tests/peers/PeerListenerTesting.h"
#include "tests/support/TestSupport.h"

#include <memory>

using namespace ListenerTesting;

class TestPeerListenerAccepting final : public QObject, private PeerListenerTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareData(); }

    void cleanupTestCase() { ForgetData(); }

    void init() { MakeRig(); }

    void cleanup() { ClearRig(); }

    // Turns of the event loop run by hand, the listening port taking connections from the system only
    // when told, so that the loop reads nothing the test does not: a crowd at the cap, from several
    // addresses, whose handshakes are each longer than Qt holds for a connection, and a newcomer. Judging
    // the newcomer reads those named to make room until exactly the turn's worth of handshakes is read,
    // no further; the newcomer is set aside and judged on the next turn, which reads again what came
    // since on those read before and goes past the turn's worth by one read at most. A newcomer that
    // closed while it waited is not judged, and nobody gives way to it.
    void ASetAsideNewcomerIsJudgedOnTheNextTurn_data()
    {
        QTest::addColumn<int>("handshakeReads");
        QTest::addColumn<bool>("loopReadsFirst");
        QTest::addColumn<bool>("newcomerCloses");
        QTest::newRow("judged on the next turn") << 2 << false << false;
        // The judging turns read a turn's worth too, past it only by their first read.
        QTest::newRow("handshakes of three reads") << 3 << false << false;
        QTest::newRow("the loop read a turn's worth first") << 2 << true << false;
        QTest::newRow("closed while set aside") << 2 << false << true;
    }

    void ASetAsideNewcomerIsJudgedOnTheNextTurn()
    {
        QFETCH(int, handshakeReads);
        QFETCH(bool, loopReadsFirst);
        QFETCH(bool, newcomerCloses);
        const qint64 l_turn = PeerConnections::kMaxHandshakeBytesPerTurn;
        const qint64 l_held = PeerConnections::kHandshakeReadBufferSize;
        // Every read takes what Qt holds; a turn's worth is a whole number of them, fewer than the crowd.
        QCOMPARE(l_turn % l_held, qint64(0));
        const int l_reads = int(l_turn / l_held);
        const int l_crowd = l_reads + 4;
        // Each read a whole one but the last, which is shorter.
        const int l_handshakeBytes = int(l_held) * (handshakeReads - 1) + 8000;
        ListenerRig& l_rig = *mp_rig;
        QTcpServer* const lp_port = ListenWithRoomFor(l_crowd);
        QVERIFY(lp_port != nullptr);
        const quint16 l_port = lp_port->serverPort();
        const auto l_take = [lp_port]() { lp_port->waitForNewConnection(0); };
        // A turn ends with the calls queued during it.
        const auto l_endTurn = []() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); };
        const QList<QByteArray> l_handshakes = SendCrowd(l_crowd, l_handshakeBytes, l_port);
        QCOMPARE(l_handshakes.size(), l_crowd);
        QTcpSocket* const lp_newcomer = AddStranger(30, l_port);
        QVERIFY(lp_newcomer != nullptr);

        // The first turn takes in as many as a turn may, the next the rest of the crowd.
        l_take();
        QCOMPARE(int(l_rig.m_arrivals.size()), PeerListener::kMaxAcceptsPerTurn);
        l_endTurn();
        if (loopReadsFirst) {
            // The loop reads the first connections a turn's worth, then defers the rest.
            for (const ListenerRig::Arrival& l_arrival : l_rig.m_arrivals)
                l_arrival.mp_socket->waitForReadyRead(0);
            QCOMPARE(l_rig.m_connections.HandshakeBytesThisTurn(), l_turn);
        }
        l_take();
        QCOMPARE(int(l_rig.m_arrivals.size()), l_crowd);
        QCOMPARE(l_rig.m_connections.Count(), l_crowd);
        // The newcomer is set aside once the turn's worth is read, not a read later.
        QCOMPARE(l_rig.m_connections.HandshakeBytesThisTurn(), l_turn);
        QVERIFY(l_rig.Accepted(*lp_newcomer) == nullptr);
        QCOMPARE(ListenerLines().filter(QStringLiteral("closing the connection of")), QStringList());
        if (newcomerCloses) {
            lp_newcomer->disconnectFromHost();
            QVERIFY(lp_newcomer->state() == QAbstractSocket::UnconnectedState ||
                    lp_newcomer->waitForDisconnected(kTimeoutMs));
        }

        const MostHandshakeBytesInATurn l_most(l_rig.m_connections);
        // Each turn reads its worth of what the crowd sent, until the newcomer is judged.
        qint64 l_judgingRead = 0;
        for (int l_turns = 0; l_rig.Accepted(*lp_newcomer) == nullptr && l_turns < 8; ++l_turns) {
            l_endTurn();
            l_judgingRead += l_rig.m_connections.HandshakeBytesThisTurn();
        }
        if (newcomerCloses) {
            QVERIFY(l_rig.Accepted(*lp_newcomer) == nullptr);
            QVERIFY2(ListenerLines().filter(QStringLiteral("closing the connection of")).isEmpty(),
                     qPrintable(ListenerLines().join(QLatin1Char('\n'))));
            QCOMPARE(l_rig.m_connections.Count(), l_crowd);
            return;
        }
        QVERIFY(l_rig.Accepted(*lp_newcomer) != nullptr);
        if (!loopReadsFirst && handshakeReads == 2) {
            // The judging read again those read on the turn before, what came since (their rest), and
            // the others once each.
            const qint64 l_frame = Frame(l_handshakes.front()).size();
            QCOMPARE(l_judgingRead, l_reads * (l_frame - l_held) + (l_crowd - l_reads) * l_held);
        }
        QVERIFY2(l_most.Most() <= l_turn + l_held, qPrintable(QString::number(l_most.Most())));
        QCOMPARE(ListenerLines().filter(QStringLiteral("closing the connection of")).size(), 1);
        // The loop reads every connection left whole. The one that gave way went with its handshake
        // read whole when its first part had been read on a turn before.
        for (int l_index = 0; l_index < l_crowd; ++l_index)
            if (l_rig.IsRead(*m_strangers[size_t(l_index)]))
                QTRY_VERIFY2_WITH_TIMEOUT(l_rig.m_handler.m_messages.contains(l_handshakes[l_index]),
                                          qPrintable(QString::number(l_index)), kTimeoutMs);
        QCOMPARE(l_rig.m_handler.m_messages.size(), loopReadsFirst ? l_crowd : l_crowd - 1);
    }

    // Two newcomers behind a crowd at the cap whose handshakes take several turns to read: the first,
    // set aside and judged again on the next turn and set aside once more, stays first in line; the
    // second waits in the system's queue behind him, and is taken in after him. Both come to the
    // plain port or both to the obfuscated one, and are taken in as from that port.
    void ANewcomerSetAsideAgainStaysFirstInLine_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("to the plain port") << false;
        QTest::newRow("to the obfuscated port") << true;
    }

    void ANewcomerSetAsideAgainStaysFirstInLine()
    {
        QFETCH(bool, obfuscated);
        const qint64 l_turn = PeerConnections::kMaxHandshakeBytesPerTurn;
        const qint64 l_held = PeerConnections::kHandshakeReadBufferSize;
        const int l_crowd = int(l_turn / l_held) + 4;
        const int l_handshakeBytes = int(l_held) * 3 + 8000;
        ListenerRig& l_rig = *mp_rig;
        QTcpServer* const lp_port = ListenWithRoomFor(l_crowd);
        QVERIFY(lp_port != nullptr);
        const quint16 l_port = lp_port->serverPort();
        const auto l_take = [lp_port]() { lp_port->waitForNewConnection(0); };
        const auto l_endTurn = []() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); };
        QCOMPARE(SendCrowd(l_crowd, l_handshakeBytes, l_port).size(), l_crowd);
        l_take();
        l_endTurn();
        l_take();
        QCOMPARE(l_rig.m_connections.Count(), l_crowd);
        QTcpServer* lp_newcomersPort = lp_port;
        if (obfuscated)
            for (QTcpServer* lp_server : l_rig.m_listener.findChildren<QTcpServer*>())
                if (lp_server->serverPort() == l_rig.m_listener.ObfuscatedListeningPort())
                    lp_newcomersPort = lp_server;
        QVERIFY(lp_newcomersPort != lp_port || !obfuscated);
        QTcpSocket* const lp_first = AddStranger(30, lp_newcomersPort->serverPort());
        QTcpSocket* const lp_second = AddStranger(31, lp_newcomersPort->serverPort());
        QVERIFY(lp_first != nullptr && lp_second != nullptr);
        for (int l_tries = 0; l_tries < 8 && l_rig.m_arrivals.size() < size_t(l_crowd + 2); ++l_tries)
            lp_newcomersPort->waitForNewConnection(0);
        QVERIFY(l_rig.Accepted(*lp_first) == nullptr);
        QVERIFY(l_rig.Accepted(*lp_second) == nullptr);
        // The second is not taken from the port while the first waits, nor judged.
        QVERIFY(lp_newcomersPort->hasPendingConnections());

        int l_firstTurns = 0;
        for (int l_turns = 0; l_rig.Accepted(*lp_second) == nullptr && l_turns < 16; ++l_turns) {
            l_endTurn();
            if (l_rig.Accepted(*lp_first) == nullptr)
                ++l_firstTurns;
        }
        // The first was judged on more than one turn: set aside again at least once.
        QVERIFY2(l_firstTurns >= 1, qPrintable(QString::number(l_firstTurns)));
        QVERIFY(l_rig.Accepted(*lp_first) != nullptr);
        QVERIFY(l_rig.Accepted(*lp_second) != nullptr);
        const auto l_place = [&l_rig](const QTcpSocket* ip_ours) {
            for (size_t l_index = 0; l_index < l_rig.m_arrivals.size(); ++l_index)
                if (l_rig.m_arrivals[l_index].mp_socket == ip_ours)
                    return int(l_index);
            return -1;
        };
        QVERIFY(l_place(l_rig.Accepted(*lp_first)) < l_place(l_rig.Accepted(*lp_second)));
        QCOMPARE(l_rig.ArrivalOf(*lp_first)->m_obfuscated, obfuscated);
        QCOMPARE(l_rig.ArrivalOf(*lp_second)->m_obfuscated, obfuscated);
    }

    // A silent crowd from one network taken in above the bound on connections that have not said who
    // they are (all at once, so none could give way), its last ones still kept for their first turns
    // when a newcomer comes: four of the crowd give way and the crowd is still at the bound. A newcomer
    // from a network holding nothing is judged again on a later turn and taken in; one from the crowd's
    // own address is refused. Before, the first was refused too.
    void ANewcomerBelowHisShareIsNeverRefused_data()
    {
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("from a network holding nothing") << QStringLiteral("127.0.1.20") << true;
        QTest::newRow("from the crowd's address") << QStringLiteral("127.0.0.10") << false;
    }

    void ANewcomerBelowHisShareIsNeverRefused()
    {
        QFETCH(QString, newcomer);
        QFETCH(bool, admitted);
        const int l_bound = 8;
        const int l_first = 12;
        const int l_second = 2;
        ListenerRig& l_rig = *mp_rig;
        l_rig.m_connections.Admission().SetUnidentifiedBound(l_bound);
        l_rig.Listen(TestSupport::FreePort(), TestSupport::FreePort());
        QTcpServer* const lp_port = l_rig.PlainPort();
        QVERIFY(lp_port != nullptr);
        const quint16 l_port = lp_port->serverPort();
        // The loop runs only by hand: a port takes connections when told, a turn ends with the calls
        // queued during it.
        const auto l_take = [lp_port]() { lp_port->waitForNewConnection(0); };
        const auto l_endTurn = []() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); };
        const auto l_crowd = [&](int i_count) {
            for (int l_index = 0; l_index < i_count; ++l_index)
                if (AddStranger(10 + l_index % 4, l_port) == nullptr)
                    return false;
            l_take();
            l_endTurn();
            return true;
        };
        QVERIFY(l_crowd(l_first));
        QVERIFY(l_crowd(l_second));
        QCOMPARE(l_rig.m_connections.Admission().UnidentifiedCount(), l_first + l_second);
        QVERIFY(l_first + l_second - 4 >= l_bound);

        std::unique_ptr<QTcpSocket> lp_newcomer = ConnectFromAddress(QHostAddress(newcomer), l_port);
        QVERIFY(lp_newcomer != nullptr);
        l_take();
        for (int l_turns = 0; l_rig.Accepted(*lp_newcomer) == nullptr && l_turns < 8; ++l_turns) {
            l_endTurn();
            QCoreApplication::processEvents();
        }
        const QStringList l_lines = ListenerLines();
        const QStringList l_refusals = l_lines.filter(QStringLiteral("refusing it"));
        if (admitted) {
            QVERIFY2(l_refusals.isEmpty(), qPrintable(l_lines.join(QLatin1Char('\n'))));
            QVERIFY(l_rig.IsRead(*lp_newcomer));
            // The crowd gave way one for each it held above the bound, and no more.
            QCOMPARE(l_rig.m_connections.Admission().UnidentifiedCount(), l_bound);
        } else {
            QVERIFY(l_rig.Accepted(*lp_newcomer) == nullptr);
            QCOMPARE(l_refusals,
                     QStringList{QStringLiteral("No room for another connection from %1, refusing it").arg(newcomer)});
            QTRY_COMPARE_WITH_TIMEOUT(lp_newcomer->state(), QAbstractSocket::UnconnectedState, kTimeoutMs);
        }
    }

private:
    // The listener with room for the crowd alone, listening: its plain port, which takes connections
    // from the system only when told.
    QTcpServer* ListenWithRoomFor(int i_crowd)
    {
        mp_rig->m_connections.Admission().SetCap(i_crowd);
        mp_rig->Listen(TestSupport::FreePort(), TestSupport::FreePort());
        return mp_rig->PlainPort();
    }

    // A crowd on the port, from four addresses below any address's own cap on connections that have
    // not said who they are, each sending a handshake of the given length: the handshakes as sent,
    // fewer when one could not connect or send.
    QList<QByteArray> SendCrowd(int i_crowd, int i_handshakeBytes, quint16 i_port)
    {
        QList<QByteArray> l_handshakes;
        for (int l_index = 0; l_index < i_crowd; ++l_index) {
            QTcpSocket* const lp_stranger = AddStranger(10 + l_index % 4, i_port);
            const QByteArray l_handshake = QByteArray::number(l_index + 10) + QByteArray(i_handshakeBytes, 'n');
            if (lp_stranger == nullptr || lp_stranger->write(Frame(l_handshake)) <= 0 ||
                !lp_stranger->waitForBytesWritten(kTimeoutMs))
                break;
            l_handshakes << l_handshake;
        }
        return l_handshakes;
    }
};

QTEST_GUILESS_MAIN(TestPeerListenerAccepting)
#include "tst_PeerListenerAccepting.moc"
