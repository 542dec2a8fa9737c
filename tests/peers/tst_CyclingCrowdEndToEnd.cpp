// The real client over loopback beside a crowd of silent connections that cycles through more
// addresses than the client keeps anything about: each connection the client closes is opened again
// at once from the next address, and an address comes round again only after thousands of others.
// Newcomers from addresses of their own connect one after another and each says who he is and asks
// for the user information a moment after connecting, as a peer on a busy machine or far away does.
// Each must be answered.
#include <QtTest>

#include "peers/ConnectionAdmission.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr int kBound = ConnectionAdmission::kMaxUnidentified;
// Connections the crowd holds at once, four times what may wait unidentified.
constexpr int kHeld = 4 * kBound;
// The addresses the crowd cycles through: more than the client has ever remembered of addresses
// whose silent connections it closed (4,096).
constexpr int kCycledAddresses = 5000;
constexpr int kNewcomers = 10;

// The crowd's addresses, 250 a network from 127.0.20.1 on.
quint32 CycledAddress(int i_serial)
{
    const int l_index = i_serial % kCycledAddresses;
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(20 + l_index / 250).arg(1 + l_index % 250)).toIPv4Address();
}

QHostAddress NewcomerAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(1 + i_index));
}

}

class TestCyclingCrowdEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // A newcomer's moment: since his connection was made, the crowd has been closed and come back as
    // many times as it holds connections (any of them may have come before him) and then twice as
    // many as may wait unidentified, so that he is the oldest silent one when he speaks. Before, with none of the crowd's addresses remembered, each of its connections
    // stood as well as his, and the least recently active silent one gave way: his.
    void NewcomersSpeakingAMomentAfterConnecting()
    {
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, kHeld, CycledAddress);
        // The crowd in full swing: each of its connections closed and opened again from the next
        // address, twice over.
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kHeld, qPrintable(l_client.Tail()), kWaitMs);

        QStringList l_unanswered;
        for (int l_index = 0; l_index < kNewcomers; ++l_index) {
            const QString l_name = QStringLiteral("newcomer%1").arg(l_index);
            l_client.Place(l_name, NewcomerAddress(l_index));
            TestPeer l_newcomer(l_name);
            const int l_link = l_newcomer.Connect(l_client.m_port, false, NewcomerAddress(l_index));
            QVERIFY(l_link >= 0);
            const int l_before = l_crowd.Closed();
            QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Closed() >= l_before + kHeld + 2 * kBound || !l_newcomer.IsOpen(l_link),
                                     kWaitMs);
            if (!l_newcomer.IsOpen(l_link) ||
                !l_newcomer.Write(l_link, Claim(l_name.toUtf8()) + TestPeer::PlainFrame(TestPeer::Message(15))) ||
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

QTEST_GUILESS_MAIN(TestCyclingCrowdEndToEnd)
#include "tst_CyclingCrowdEndToEnd.moc"
