// The real client over loopback beside a crowd of 300 strangers' connections from fifteen addresses,
// each asking for the user information over and over, with long messages between, and never reading
// what it is sent; a friend from an address of his own asks once and must be answered within a few
// of the client's reading turns, not behind every connection the crowd opened.
#include <QSet>
#include <QtTest>

#include "peers/connections/PeerConnections.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/KernelReadBytes.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <memory>
#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// A message code no client knows: read, and passed over.
constexpr quint32 kUnknownCode = 9999;
constexpr int kConnections = 300;
// Twenty connections an address: their claims all wait for the server at once within the address's
// share of the places.
constexpr int kAddresses = 15;
// Each request of the crowd's is followed by a long message it reads and passes over: what the crowd
// has sent shows how much the client read of it.
constexpr int kPadding = 4000;

QHostAddress CrowdAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(21 + i_index % kAddresses));
}

// More than the client's buffers of a crowd this size (32 MiB) and the kernel's hold.
constexpr qint64 kSettledBytes = 64 * 1024 * 1024;

const QHostAddress kFriendAddress(QStringLiteral("127.0.0.5"));

// The crowd's addresses, for what the kernel holds of its bytes.
QList<QHostAddress> CrowdAddresses()
{
    QList<QHostAddress> l_addresses;
    for (int l_index = 0; l_index < kAddresses; ++l_index)
        l_addresses.append(CrowdAddress(l_index));
    return l_addresses;
}

}

class TestCrowdThatNeverReadsEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // While the friend waits, the client reads of the crowd only one connection's visit for each of
    // the crowd's fifteen addresses, each visit what its socket holds (about 100 KiB of a crowd this
    // size): a few megabytes, with what the kernel's buffers take up meanwhile. Before, the friend
    // waited behind all 300 connections: 25 MiB of the crowd's were read first. The crowd never reads
    // what it asked for, and none of it is closed meanwhile: what it holds unsent stays within its
    // share.
    void AFriendIsAnsweredWithinAFewTurns()
    {
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        const QByteArray l_flood = Request(15) + Request(kUnknownCode, QByteArray(kPadding, 'p'));
        // Three addresses' connections come together, three more once the server has been asked about
        // each name of the last: all their claims wait for the server at once within each address's
        // share of the places, and none is closed to make room for another.
        std::vector<std::unique_ptr<FloodingCrowd>> l_crowds;
        QSet<QString> l_names;
        for (int l_address = 0; l_address < kAddresses; ++l_address) {
            std::vector<FloodingCrowd::Member> l_members;
            for (int l_index = l_address; l_index < kConnections; l_index += kAddresses) {
                const QByteArray l_name = "crowd" + QByteArray::number(l_index);
                l_client.Place(QString::fromLatin1(l_name), CrowdAddress(l_index));
                l_members.push_back({CrowdAddress(l_index).toIPv4Address(), Claim(l_name)});
                l_names.insert(QString::fromLatin1(l_name));
            }
            l_crowds.push_back(std::make_unique<FloodingCrowd>(l_client.m_port, l_members,
                                                               l_flood.repeated(1 + (1 << 20) / l_flood.size()),
                                                               FloodingCrowd::Answers::NeverRead));
            const auto Asked = [&] {
                for (const TestServer::Frame& l_frame : l_client.m_server.FramesWithCode(3))
                    l_names.remove(ServerBytes::FirstText(l_frame.payload));
                return l_names.isEmpty();
            };
            if (l_address % 3 == 2)
                QTRY_VERIFY2_WITH_TIMEOUT(Asked(), qPrintable(l_client.Tail()), kWaitMs);
        }
        const auto Sent = [&] {
            qint64 l_sent = 0;
            for (const auto& lp_crowd : l_crowds)
                l_sent += lp_crowd->Sent();
            return l_sent;
        };
        const auto Closed = [&] {
            int l_closed = 0;
            for (const auto& lp_crowd : l_crowds)
                l_closed += lp_crowd->Closed();
            return l_closed;
        };
        // Settled: none closed while the crowd sent more than the client's buffers (and, for a while,
        // the kernel's) hold of it, so that those are full of its requests when the friend comes.
        int l_closed = Closed();
        qint64 l_since = Sent();
        const auto Settled = [&] {
            if (Closed() != l_closed) {
                l_closed = Closed();
                l_since = Sent();
            }
            return Sent() - l_since > kSettledBytes;
        };
        // What closed the crowd's connections, when it never settles.
        const auto Closings = [&] {
            return QStringLiteral("%1 of the crowd's closed in all, %2 bytes sent since the last:\n%3")
                .arg(Closed())
                .arg(Sent() - l_since)
                .arg(l_client.LinesAbout({QStringLiteral("closing"), QStringLiteral("expired")}));
        };
        // Settling reads some 64 MiB of the crowd's through a sanitized client: beside a crowded CI
        // machine's other tests that took 132 s, past the usual bound of a wait for one event.
        QTRY_VERIFY2_WITH_TIMEOUT(Settled(), qPrintable(Closings()), 5 * kWaitMs);

        l_client.Place(QStringLiteral("walt"), kFriendAddress);
        TestPeer l_walt(QStringLiteral("walt"));
        const int l_link = l_walt.Connect(l_client.m_port, false, kFriendAddress);
        QVERIFY(l_link >= 0);
        // His name carries nothing here: he is served as a stranger at once, without the server's word.
        // The request after his first is the one measured, of another kind, so that nothing holds it
        // back as a repeat.
        QVERIFY(l_walt.Write(l_link, Claim("walt") + Request(4)));
        QVERIFY2(Receives(l_walt, l_link, UInt32(5)),
                 qPrintable(QStringLiteral("not answered:\n") + l_client.LinesAbout({QStringLiteral("walt")})));
        const int l_answered = l_walt.Messages(l_link).size();
        // What the client read of the crowd from his request to his answer, as the kernel counts it at
        // the client's end of each connection, taken as the answer comes. Not what the crowd sent less
        // what the kernel holds: the kernel holds hundreds of megabytes of a crowd this size and grows
        // its buffers by tens of megabytes while the friend waits, and bytes on their way between the
        // ends show at both, so that difference was off by more than the bound either way.
        const KernelReadBytes l_kernel(l_client.m_port, CrowdAddresses());
        qint64 l_readWhenAnswered = -1;
        connect(&l_walt, &TestPeer::MessageReceived, this, [&](int i_link) {
            if (i_link == l_link && l_readWhenAnswered < 0 && l_walt.Messages(l_link).size() > l_answered)
                l_readWhenAnswered = l_kernel.Read();
        });
        const qint64 l_sentBefore = Sent();
        const qint64 l_before = l_kernel.Read();
        QVERIFY2(l_before >= 0, "the kernel's socket diagnostics cannot be asked");
        QVERIFY(l_walt.Write(l_link, Request(15)));
        QTRY_VERIFY_WITH_TIMEOUT(l_readWhenAnswered >= 0 || !l_walt.IsOpen(l_link), kWaitMs);
        const qint64 l_read = l_readWhenAnswered - l_before;
        const qint64 l_sent = Sent() - l_sentBefore;
        QVERIFY2(l_walt.Messages(l_link).size() > l_answered && l_walt.Messages(l_link).last().startsWith(UInt32(16)),
                 qPrintable(QStringLiteral("not answered again:\n") + l_client.LinesAbout({QStringLiteral("walt")})));
        // The figure, for the log of a run that passes: how near the bound a busy machine comes.
        qInfo("%lld bytes of the crowd's read while the friend waited (%lld sent)", l_read, l_sent);
        // Sixteen addresses' visits came to 3 to 7.4 MiB read beside busy loops; the whole line of 300,
        // to 25 MiB.
        QVERIFY2(l_read < 12 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes of the crowd's read while the friend waited (%2 sent):\n%3")
                                .arg(l_read)
                                .arg(l_sent)
                                .arg(l_client.LinesAbout({QStringLiteral("walt")}))));
        QVERIFY2(
            Closed() == l_closed,
            qPrintable(QStringLiteral("%1 of the crowd's closed while the friend waited; ").arg(Closed() - l_closed) +
                       Closings()));
    }
};

QTEST_GUILESS_MAIN(TestCrowdThatNeverReadsEndToEnd)
#include "tst_CrowdThatNeverReadsEndToEnd.moc"
