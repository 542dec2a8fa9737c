// The real client over loopback beside crowds of silent connections, each opened again the moment the
// client closes it: from a few hundred addresses, or cycling through more addresses than the client
// keeps anything about, so that an address comes round again only after thousands of others.
// Newcomers from addresses of their own connect one after another, each saying who he is and asking
// for the user information at once or a moment after connecting, as a peer on a busy machine or far
// away does. Each must be answered.
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <poll.h>
#include <sys/socket.h>

#include <memory>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr int kBound = ConnectionAdmission::kLeastUnidentified;
constexpr int kNewcomers = 10;

// How long after connecting a late newcomer speaks: a peer over a slow link.
constexpr int kLateMs = 30;

// The crowd's addresses, 250 a network from 127.0.20.1 on.
quint32 CrowdAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(20 + i_index / 250).arg(1 + i_index % 250)).toIPv4Address();
}

// A crowd address in a network of its own: 127.1.0.1, 127.1.1.1, … 250 networks a second byte.
quint32 NetworkOfItsOwn(int i_index)
{
    return QHostAddress(QStringLiteral("127.%1.%2.1").arg(1 + i_index / 250).arg(i_index % 250)).toIPv4Address();
}

// An address of the newcomers' own /24 network beside theirs (127.0.8.1 to 127.0.8.10): 127.0.8.11 to
// 127.0.8.250.
quint32 NewcomersNetworkAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(11 + i_index % 240)).toIPv4Address();
}

// Where a crowd's connections come from.
enum class Spread
{
    // Addresses of a few networks, 250 a network.
    Addresses,
    // An address in a network of its own each.
    NetworkEach,
    // Addresses of the newcomers' own network.
    NewcomersNetwork
};

quint32 CrowdFrom(Spread i_spread, int i_index)
{
    switch (i_spread) {
    case Spread::NetworkEach: return NetworkOfItsOwn(i_index);
    case Spread::NewcomersNetwork: return NewcomersNetworkAddress(i_index);
    case Spread::Addresses: break;
    }
    return CrowdAddress(i_index);
}

// When a newcomer says who he is.
enum class Speaking
{
    AtOnce,
    // Once the crowd has been closed and come back so often that he would be the oldest silent one.
    WhenOldest,
    // kLateMs after connecting, or sooner should the crowd have been closed twice the fewest places over.
    Late
};

// A connection whose first bytes go out with it, before this program's event loop turns again, as
// a peer's program sends its handshake the moment it connects: they wait in the system before the
// client has taken the connection in.
std::unique_ptr<QTcpSocket> SpeakingAtOnce(quint16 i_port, const QHostAddress& i_from, const QByteArray& i_bytes)
{
    const int l_socket = TestSupport::ConnectWithoutWaiting(i_from.toIPv4Address(), i_port);
    pollfd l_made = {l_socket, POLLOUT, 0};
    if (l_socket < 0 || ::poll(&l_made, 1, kWaitMs) != 1 || (l_made.revents & POLLOUT) == 0 ||
        ::send(l_socket, i_bytes.constData(), size_t(i_bytes.size()), MSG_NOSIGNAL) != i_bytes.size())
        return nullptr;
    auto lp_socket = std::make_unique<QTcpSocket>();
    return lp_socket->setSocketDescriptor(l_socket) ? std::move(lp_socket) : nullptr;
}

// Whether a message starting so comes over the connection before it ends.
bool ReceivesRaw(QTcpSocket& io_socket, const QByteArray& i_start)
{
    QByteArray l_bytes;
    const auto l_came = [&] {
        l_bytes += io_socket.readAll();
        for (int l_at = 0; l_at + 4 <= l_bytes.size();) {
            const int l_length = int(qFromLittleEndian<quint32>(l_bytes.constData() + l_at));
            if (l_bytes.mid(l_at + 4, l_length).startsWith(i_start))
                return true;
            l_at += 4 + l_length;
        }
        return false;
    };
    return QTest::qWaitFor([&] { return l_came() || io_socket.state() != QAbstractSocket::ConnectedState; }, kWaitMs) &&
           l_came();
}

}

class TestSilentCrowdsEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    void NewcomersAmongASilentCrowd_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("spread");
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("speaking");
        // 0: the fewest places (kBound), which the crowd overflows; otherwise the client may have this
        // many descriptors and sizes its places from them.
        QTest::addColumn<int>("descriptors");
        // Three connections an address (within the usual 1,024 descriptors of this process), so that
        // hundreds wait to be taken in whenever a newcomer comes. Before, the least recently active silent connection gave way to the crowd's next,
        // and the newcomer was closed among them before his bytes were read.
        QTest::newRow("256 addresses, speaking at once")
            << 256 << int(Spread::Addresses) << 3 * 256 << int(Speaking::AtOnce) << 0;
        // More addresses than the client has ever remembered of addresses whose silent connections it
        // closed (4,096). The newcomer speaks once the crowd has been closed and come back as many
        // times as it holds connections (any of them may have come before him) and then twice as
        // many as may wait unidentified: he is the oldest silent one. Before, with none of the
        // crowd's addresses remembered, each of its connections stood as well as his, and the least
        // recently active silent one gave way: his.
        QTest::newRow("cycling through 5,000 addresses, speaking a moment after connecting")
            << 5000 << int(Spread::Addresses) << 4 * kBound << int(Speaking::WhenOldest) << 0;
        // A silent crowd over 300 networks, one address each, opening again the moment it is closed;
        // each newcomer speaks 30 ms after connecting. With 1,024 descriptors the client keeps 384
        // places for connections that have not spoken: the crowd fits, none of it is closed, and the
        // newcomer waits for nobody. Before, 64 places turned over within milliseconds and the
        // newcomer, one network among hundreds holding one each, was the oldest before he spoke.
        QTest::newRow("300 networks, speaking 30 ms after connecting, places by 1,024 descriptors")
            << 300 << int(Spread::NetworkEach) << 300 << int(Speaking::Late) << 1024;
        // The same over 9,000 networks, the crowd holding more than the 384 places: it is closed and
        // comes back as fast as the client takes it, so that every one of it is young, and each
        // network holds as much as the newcomer's. Before, with 64 places the newcomer was the oldest
        // after 64 newer accepts, before he spoke.
        QTest::newRow("9,000 networks, speaking 30 ms after connecting, places by 1,024 descriptors")
            << 9000 << int(Spread::NetworkEach) << 512 << int(Speaking::Late) << 1024;
        // A crowd of 240 other addresses of the newcomer's own /24, two connections each, more than the
        // places: his network stands above its share, his address below its own within it. Before, his
        // connection was one of the network's oldest and went before he spoke.
        QTest::newRow("240 addresses of the newcomer's own network, speaking 30 ms after connecting")
            << 240 << int(Spread::NewcomersNetwork) << 480 << int(Speaking::Late) << 1024;
    }

    void NewcomersAmongASilentCrowd()
    {
        QFETCH(int, addresses);
        QFETCH(int, spread);
        QFETCH(int, held);
        QFETCH(int, speaking);
        QFETCH(int, descriptors);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        if (descriptors > 0)
            l_client.mp_client->SetDescriptorLimit(descriptors);
        else
            l_client.SetUnidentifiedPlaces(kBound);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        const int l_ownDescriptors = l_client.OpenDescriptors();
        SilentCrowd l_crowd(l_client.m_port, held, [addresses, spread](int i_serial) {
            return CrowdFrom(Spread(spread), i_serial % addresses);
        });
        // The crowd in full: taken in whole (a client with room for it), or each of its connections
        // closed and opened again, twice over.
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.OpenDescriptors() >= l_ownDescriptors + held || l_crowd.Closed() >= 2 * held,
                                  qPrintable(l_client.Tail()), kWaitMs);

        QStringList l_unanswered;
        for (int l_index = 0; l_index < kNewcomers; ++l_index) {
            const QString l_name = QStringLiteral("newcomer%1").arg(l_index);
            l_client.Place(l_name, NewcomerAddress(l_index));
            const QByteArray l_speech = Claim(l_name.toUtf8()) + TestPeer::PlainFrame(TestPeer::Message(15));
            if (Speaking(speaking) == Speaking::AtOnce) {
                const std::unique_ptr<QTcpSocket> lp_newcomer =
                    SpeakingAtOnce(l_client.m_port, NewcomerAddress(l_index), l_speech);
                QVERIFY(lp_newcomer);
                if (!ReceivesRaw(*lp_newcomer, UInt32(16)))
                    l_unanswered << QStringLiteral(" user %1").arg(l_name)
                                 << QStringLiteral(" from %1 ").arg(NewcomerAddress(l_index).toString());
                continue;
            }
            TestPeer l_newcomer(l_name);
            const int l_link = l_newcomer.Connect(l_client.m_port, false, NewcomerAddress(l_index));
            QVERIFY(l_link >= 0);
            if (Speaking(speaking) == Speaking::WhenOldest) {
                const int l_before = l_crowd.Closed();
                QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Closed() >= l_before + held + 2 * kBound || !l_newcomer.IsOpen(l_link),
                                         kWaitMs);
            } else {
                // His delay, as a slow link's: the crowd may turn over meanwhile, as fast as the client closes it.
                const int l_before = l_crowd.Closed();
                QElapsedTimer l_since;
                l_since.start();
                QTRY_VERIFY_WITH_TIMEOUT(l_since.elapsed() >= kLateMs || l_crowd.Closed() >= l_before + 2 * kBound ||
                                             !l_newcomer.IsOpen(l_link),
                                         kWaitMs);
            }
            if (!l_newcomer.IsOpen(l_link) || !l_newcomer.Write(l_link, l_speech) ||
                !Receives(l_newcomer, l_link, UInt32(16)))
                l_unanswered << QStringLiteral(" user %1").arg(l_name)
                             << QStringLiteral(" from %1 ").arg(NewcomerAddress(l_index).toString());
        }
        QVERIFY2(l_unanswered.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 not answered, %3 crowd connections closed:\n%4")
                                .arg(l_unanswered.size() / 2)
                                .arg(kNewcomers)
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout(l_unanswered))));
    }
};

QTEST_GUILESS_MAIN(TestSilentCrowdsEndToEnd)
#include "tst_SilentCrowdsEndToEnd.moc"
