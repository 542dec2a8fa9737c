// The real client over loopback while users the server places flood it with queue requests for files
// it does not share, as fast as it takes them, until the requests waiting to be taken in are at their
// bound; a friend queues many shared files and asks his place in line for each. The waiting line is
// shared max-min among addresses, then names: the friend, below his share, is never denied, and each
// place he asks for is answered.
#include <QtTest>

#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
const QHostAddress kFriendAddress(QStringLiteral("127.0.9.1"));
// Queue requests each flooder sends at a time, before the next batch.
constexpr int kBatch = 40;
constexpr int kFriendFiles = 50;

// Loopback addresses 127.0.50.1 on, one network after another.
quint32 FlooderAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(50 + i_index / 250).arg(1 + i_index % 250)).toIPv4Address();
}

// The lines of the client's log file that name the text, for a failure's message.
QString LinesAbout(const ClientBesideStrangers& i_client, const QString& i_file, const QString& i_text)
{
    QStringList l_lines;
    for (const QString& l_line : i_client.Log(i_file).split(QLatin1Char('\n')))
        if (l_line.contains(i_text))
            l_lines << l_line;
    return l_lines.join(QLatin1Char('\n')).right(3000);
}

int CountStarting(const QList<QByteArray>& i_messages, const QByteArray& i_start)
{
    int l_count = 0;
    for (const QByteArray& l_message : i_messages)
        l_count += l_message.startsWith(i_start) ? 1 : 0;
    return l_count;
}

}

class TestQueueFloodEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // Flooders from many addresses send queue requests for files not shared, batch after batch on a
    // connection each, until the waiting line is at its bound. A friend from another address queues
    // 50 shared files and asks his place in line for each: none is denied, and each place is
    // answered. Fewer addresses than a live crowd would have (hundreds), each flooding as fast as the
    // client reads rather than 40 requests a tenth of a second: each holds its share of the line all
    // the same. A flooder at his share is left unread until the line has room for him; before, the
    // client spent its turns reading and refusing the flood, took a few requests a second from the
    // line under the sanitizers, and the friend waited behind it for minutes.
    void FriendQueuesBesideAFloodOfRequests_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("nameLength");
        // The friend's requests are taken one a round of the addresses: under the sanitizers on a busy
        // machine the line drains at a few dozen a second, so the addresses are few, each above its
        // share all the same.
        QTest::newRow("short requests from many addresses") << 5 << 1 << 0;
        QTest::newRow("long names, four an address") << 2 << 4 << 2000;
    }

    void FriendQueuesBesideAFloodOfRequests()
    {
        QFETCH(int, addresses);
        QFETCH(int, names);
        QFETCH(int, nameLength);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_shared = l_client.mp_client->HomePath() + QStringLiteral("/Shared");
        const auto FileName = [&](int i_index) {
            return l_shared + QStringLiteral("/f%1.bin").arg(i_index, 3, 10, QLatin1Char('0'));
        };
        for (int l_index = 0; l_index < kFriendFiles; ++l_index)
            QVERIFY(TestSupport::WriteFile(FileName(l_index), 16));
        QVERIFY(l_client.Start(AliceData(l_client.m_port, QString(), l_shared)));
        const auto Path = [&](int i_index) {
            return FileName(i_index).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        };

        QByteArray l_batch;
        for (int l_index = 0; l_index < kBatch; ++l_index)
            l_batch += TestPeer::PlainFrame(
                TestPeer::Message(43, String("music\\not shared " + QByteArray::number(l_index) + ".mp3")));
        std::vector<FloodingCrowd::Member> l_members;
        for (int l_address = 0; l_address < addresses; ++l_address)
            for (int l_name = 0; l_name < names; ++l_name) {
                const QByteArray l_user =
                    ("flooder " + QByteArray::number(l_address) + '.' + QByteArray::number(l_name) + ' ')
                        .leftJustified(nameLength, 'n');
                l_client.Place(QString::fromUtf8(l_user), QHostAddress(FlooderAddress(l_address)));
                l_members.push_back({FlooderAddress(l_address), Claim(l_user)});
            }
        FloodingCrowd l_crowd(l_client.m_port, l_members, l_batch.repeated(1 + (1 << 16) / l_batch.size()));
        // The line at its bound: a flooder at his share is left unread, or the flood's requests give
        // way to one another. Filled slowly under the sanitizers on a busy machine: the wait goes on as
        // long as each spell the client reads more.
        const auto Full = [&] {
            return l_client.Log(QStringLiteral("Peer Messenger"))
                       .contains(QStringLiteral("its share of the requests waiting to be taken in")) ||
                   l_client.Log(QStringLiteral("Transfer Queue"))
                       .contains(QStringLiteral("too many queue requests wait to be taken in"));
        };
        // The client's progress is what it takes from the line (the crowd's sockets stay full while
        // it reads a few a turn).
        const auto Progress = [&] { return l_crowd.Sent() + l_client.Log(QStringLiteral("Transfer Queue")).size(); };
        for (qint64 l_progress = -1; !Full() && Progress() > l_progress;) {
            l_progress = Progress();
            (void)QTest::qWaitFor(Full, kWaitMs);
        }
        QVERIFY2(Full(), qPrintable(l_client.Log(QStringLiteral("Transfer Queue")).right(2000)));

        l_client.Place(QStringLiteral("friend"), kFriendAddress);
        TestPeer l_friend(QStringLiteral("friend"));
        const int l_link = l_friend.Connect(l_client.m_port, false, kFriendAddress);
        QVERIFY(l_link >= 0);
        QByteArray l_requests = Claim("friend");
        for (int l_index = 0; l_index < kFriendFiles; ++l_index)
            l_requests += TestPeer::PlainFrame(TestPeer::Message(43, String(Path(l_index))));
        for (int l_index = 0; l_index < kFriendFiles; ++l_index)
            l_requests += TestPeer::PlainFrame(TestPeer::Message(51, String(Path(l_index))));
        QVERIFY(l_friend.Write(l_link, l_requests));
        // Every place told, or a refusal: either ends the wait. The flood is taken in slowly under the
        // sanitizers on a busy machine, so the wait goes on as long as each spell brings an answer.
        const auto Told = [&] { return CountStarting(l_friend.Messages(l_link), UInt32(44)); };
        for (int l_told = -1; l_told < Told();) {
            l_told = Told();
            (void)QTest::qWaitFor(
                [&] {
                    const QList<QByteArray> l_messages = l_friend.Messages(l_link);
                    return CountStarting(l_messages, UInt32(44)) >= kFriendFiles ||
                           CountStarting(l_messages, UInt32(50)) > 0 || !l_friend.IsOpen(l_link) ||
                           CountStarting(l_messages, UInt32(44)) > l_told;
                },
                kWaitMs);
            if (Told() >= kFriendFiles || CountStarting(l_friend.Messages(l_link), UInt32(50)) > 0 ||
                !l_friend.IsOpen(l_link))
                break;
        }
        const QList<QByteArray> l_messages = l_friend.Messages(l_link);
        const QString l_about = LinesAbout(l_client, QStringLiteral("Transfer Queue"), QStringLiteral("friend")) +
                                QLatin1Char('\n') +
                                LinesAbout(l_client, QStringLiteral("Peer Messenger"), QStringLiteral("friend"));
        QVERIFY2(CountStarting(l_messages, UInt32(50)) == 0,
                 qPrintable(QStringLiteral("the friend was denied:\n") + l_about));
        QStringList l_unanswered;
        for (int l_index = 0; l_index < kFriendFiles; ++l_index)
            if (CountStarting(l_messages, UInt32(44) + String(Path(l_index))) == 0)
                l_unanswered << QString::number(l_index);
        QVERIFY2(l_unanswered.isEmpty(),
                 qPrintable(QStringLiteral("places not told: %1; %2 messages to the friend, his link %3; %4 bytes "
                                           "of the flood sent\n%5")
                                .arg(l_unanswered.join(QLatin1Char(' ')))
                                .arg(l_messages.size())
                                .arg(l_friend.IsOpen(l_link) ? QStringLiteral("open") : QStringLiteral("closed"))
                                .arg(l_crowd.Sent())
                                .arg(l_about)));
    }
};

QTEST_GUILESS_MAIN(TestQueueFloodEndToEnd)
#include "tst_QueueFloodEndToEnd.moc"
