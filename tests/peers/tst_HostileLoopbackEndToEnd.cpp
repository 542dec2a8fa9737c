// The real client over loopback after a stretch of hostile traffic from 127.0.0.1, the address every
// program on the user's own machine shares: silent connections reopened as they close, connections
// that send the start of a frame longer than any the client takes (some after claiming a name the
// server is slow to answer about), and users flooding messages the client does not know. A peer from
// 127.0.0.1 asking for the user information must be answered, and every connection that sent a frame
// over the cap must be closed, without waiting for the server to answer its claim.
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "store/streams/FrameSplitter.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/KernelHeldBytes.h"
#include "tests/support/OverCapSenders.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr qint64 kMiB = 1024 * 1024;
const QHostAddress kLoopback(QHostAddress::LocalHost);
// A message code no client knows: read, and passed over.
constexpr quint32 kUnknownCode = 9999;
constexpr int kOverCapNames = 8;
constexpr int kFlooders = 4;

}

class TestHostileLoopbackEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // All of it from 127.0.0.1 and still going on while the peer comes. The server never answers
    // about the names the over-cap connections claim: such a connection is closed once its bytes are
    // read, which must not wait for the claim's answer. Each over-cap connection is closed three
    // times over while the server stays silent: a client that closed them only once it gave up on the
    // server could not within the wait. Before, a claim's connection stayed unread until the server
    // answered, the over-cap ones with it, and they held the address's questions to the server, the
    // peer's among them.
    void PeerFromLoopbackAfterHostileTraffic()
    {
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        // The room this test means: the fewest places, which its crowd overflows (the descriptors give more).
        l_client.SetUnidentifiedPlaces(ConnectionAdmission::kLeastUnidentified);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        SilentCrowd l_silent(l_client.m_port, ConnectionAdmission::kLeastUnidentified,
                             [](int) { return kLoopback.toIPv4Address(); });
        QList<QByteArray> l_overCapNames;
        for (int l_index = 0; l_index < kOverCapNames; ++l_index) {
            l_overCapNames << "overcap" + QByteArray::number(l_index);
            l_client.Place(QString::fromLatin1(l_overCapNames.back()), kLoopback);
            l_client.mp_addresses->HoldAnswers(QString::fromLatin1(l_overCapNames.back()));
        }
        OverCapSenders l_overCap(l_client.m_port, kLoopback.toIPv4Address(), l_overCapNames,
                                 FrameSplitter::kMaxFrameLength + 1);
        std::vector<FloodingCrowd::Member> l_members;
        for (int l_index = 0; l_index < kFlooders; ++l_index) {
            const QByteArray l_name = "flooder" + QByteArray::number(l_index);
            l_client.Place(QString::fromLatin1(l_name), kLoopback);
            l_members.push_back({kLoopback.toIPv4Address(), Claim(l_name)});
        }
        const QByteArray l_unknown = Request(kUnknownCode, QByteArray(100, 'u'));
        FloodingCrowd l_flood(l_client.m_port, l_members, l_unknown.repeated(1 + 65536 / l_unknown.size()));

        // A stretch of it: every over-cap frame sent, the silent crowd closed and back, and the
        // flood read by the megabyte: what it sent, less what the kernel holds of all that comes from
        // the loopback address (its buffers alone take megabytes the client has not read).
        const KernelHeldBytes l_kernel(l_client.m_port, {kLoopback});
        const auto FloodRead = [&] { return l_flood.Sent() - l_kernel.Held(); };
        const auto Stretch = [&] {
            return l_overCap.Sent() >= 2 * kOverCapNames &&
                   l_silent.Closed() >= ConnectionAdmission::kLeastUnidentified && FloodRead() >= 8 * kMiB &&
                   l_client.Log(QStringLiteral("Peer Messenger"))
                       .contains(QStringLiteral("Received %1 (unknown) message from user flooder").arg(kUnknownCode));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            Stretch(),
            qPrintable(QStringLiteral("over-cap frames sent %1, silent closed %2, flood %3 MiB read of %4 sent\n%5")
                           .arg(l_overCap.Sent())
                           .arg(l_silent.Closed())
                           .arg(FloodRead() / kMiB)
                           .arg(l_flood.Sent() / kMiB)
                           .arg(l_client.Tail())),
            kWaitMs);

        l_client.Place(QStringLiteral("local"), kLoopback);
        TestPeer l_local(QStringLiteral("local"));
        const int l_link = l_local.Connect(l_client.m_port, false, kLoopback);
        QVERIFY(l_link >= 0);
        QVERIFY(l_local.Write(l_link, Claim("local") + Request(15)));
        QVERIFY2(Receives(l_local, l_link, UInt32(16)),
                 qPrintable(QStringLiteral("not answered:\n") + l_client.LinesAbout({QStringLiteral("local")})));

        QTRY_VERIFY2_WITH_TIMEOUT(
            l_overCap.FewestClosedAfterFrame() >= 3,
            qPrintable(QStringLiteral("%1 over-cap connections open after their frame, the "
                                      "fewest closings of one %2; over-cap names asked about %3\n%4")
                           .arg(l_overCap.OpenAfterFrame())
                           .arg(l_overCap.FewestClosedAfterFrame())
                           .arg(l_client.mp_addresses->TimesAsked(QStringLiteral("overcap0")))
                           .arg(l_client.LinesAbout({QStringLiteral("overcap")}).right(3000))),
            kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestHostileLoopbackEndToEnd)
#include "tst_HostileLoopbackEndToEnd.moc"
