// The real client over loopback, with a user whose address changes: the server placed him at one
// address, then places him at another, and he connects from the new one while strangers claim his
// name from elsewhere and a crowd of false claims keeps the held claims at their bound. He must be
// answered once the server places him there; the claims in his name from elsewhere must not be taken
// as him.
#include <QtTest>

#include "peers/connections/HeldClaims.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ReopeningCrowd.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
const QHostAddress kOldAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kNewAddress(QStringLiteral("127.0.0.4"));
// How late the server answers a name it does not place, as a busy one does.
constexpr int kLateAnswerMs = 1000;

QList<QHostAddress> Addresses(int i_network, int i_count)
{
    QList<QHostAddress> l_addresses;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_addresses << QHostAddress(
            QStringLiteral("127.0.%1.%2").arg(i_network + l_index / 250).arg(1 + l_index % 250));
    return l_addresses;
}

// Of the strangers claiming bob's name, the addresses of the crowd.
QList<QHostAddress> ClaimingBob(int i_count)
{
    return Addresses(20, i_count);
}

}

class TestSameNameEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

    // Alice's data file with the user in her user list.
    QByteArray FriendData(quint16 i_port, const QString& i_user)
    {
        d.RemoveAllItems();
        WriteClientSettings("alice", i_port);
        d["user"]->GetItem(Value(i_user)) += d["in_user_list"]->NewItem();
        const QByteArray l_data = SaveData();
        d.RemoveAllItems();
        return l_data;
    }

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // Bob is let on from where the server placed him, his claims asking for a place in the upload queue;
    // then the server places him at a new address. A
    // crowd of unplaced names from many addresses keeps the held claims at their bound, and strangers
    // claim bob's name: from his old address, or from many others, their claims answered with his
    // old address before he moved. Bob connects from his new address (once, or twice before the first
    // is answered) and asks for the user information on each connection: each is answered. A stranger
    // claiming his name afterwards, from his old address or from the crowd's, is not. Before, one
    // stranger's claim spent the question about him for every address for a minute, and a second
    // connection of his while the first waited was refused. Bob as a friend in the user list, beside
    // a crowd claiming his name from as many addresses as claims may be held, is the same: his name
    // carries something, so nothing of it may be served before the server places him.
    void SameNameFromANewAddress_data()
    {
        QTest::addColumn<bool>("strangerAtOldAddress");
        QTest::addColumn<int>("claimingBob");
        QTest::addColumn<int>("connections");
        // Bob in alice's user list: his name carries something, so nothing of it is served before the
        // server places him where he connects from.
        QTest::addColumn<bool>("isFriend");
        QTest::newRow("a stranger at bob's old address claims him") << true << 0 << 1 << false;
        QTest::newRow("a crowd claims bob from many addresses") << false << 16 << 1 << false;
        QTest::newRow("bob reconnects twice quickly") << false << 0 << 2 << false;
        QTest::newRow("a friend moves while a crowd claims him") << false << HeldClaims::kMaxHeldClaims << 1 << true;
    }

    void SameNameFromANewAddress()
    {
        QFETCH(bool, strangerAtOldAddress);
        QFETCH(int, claimingBob);
        QFETCH(int, connections);
        QFETCH(bool, isFriend);
        constexpr int kCrowd = HeldClaims::kMaxHeldClaims + HeldClaims::kMaxHeldClaims / 2;
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(kLateAnswerMs);
        QVERIFY(l_client.Listen());
        QVERIFY(
            l_client.Start(isFriend ? FriendData(l_client.m_port, QStringLiteral("bob")) : AliceData(l_client.m_port)));
        const QString l_bob = QStringLiteral("bob");
        // His place in the upload queue is only his to ask for: each claim waits for the server's word
        // with it, whatever his name carries, and the user information comes after.
        const QByteArray l_claimBob = Claim("bob") + Request(43, String("music\\wanted.mp3")) + Request(15);

        l_client.Place(l_bob, kOldAddress);
        {
            TestPeer l_then(l_bob);
            const int l_link = l_then.Connect(l_client.m_port, false, kOldAddress);
            QVERIFY(l_link >= 0);
            QVERIFY(l_then.Write(l_link, l_claimBob));
            QVERIFY2(Receives(l_then, l_link, UInt32(16)), qPrintable(l_client.Tail()));
        }

        ReopeningCrowd l_crowd(l_client.m_port, Addresses(10, kCrowd),
                               [](int i_serial) { return FalseClaim("liar " + QByteArray::number(i_serial)); });
        ReopeningCrowd l_claimingBob(l_client.m_port, ClaimingBob(claimingBob), [&](int) { return l_claimBob; });
        // Full: the crowd's claims give way to one another.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        // The strangers' claims in his name answered with his old address, and refused.
        if (claimingBob > 0)
            QTRY_VERIFY2_WITH_TIMEOUT(l_claimingBob.Closed() >= 2 * claimingBob, qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(l_bob, kNewAddress);
        // Where the client still has him: his name from there is taken at its word until it learns.
        TestPeer l_stranger(l_bob);
        int l_strangerLink = -1;
        if (strangerAtOldAddress) {
            l_strangerLink = l_stranger.Connect(l_client.m_port, false, kOldAddress);
            QVERIFY(l_strangerLink >= 0);
            QVERIFY(l_stranger.Write(l_strangerLink, l_claimBob));
            QVERIFY2(Receives(l_stranger, l_strangerLink, UInt32(16)), qPrintable(l_client.Tail()));
        }
        const int l_asked = l_client.mp_addresses->TimesAsked(l_bob);
        if (connections > 1)
            l_client.mp_addresses->HoldAnswers(l_bob);
        TestPeer l_now(l_bob);
        QList<int> l_links;
        for (int l_index = 0; l_index < connections; ++l_index) {
            l_links << l_now.Connect(l_client.m_port, false, kNewAddress);
            QVERIFY(l_links.last() >= 0);
            QVERIFY(l_now.Write(l_links.last(), l_claimBob));
            // The first is judged: held while the server is asked again, or refused. Its log line cannot
            // say so beside a crowd, whose lines leave out others beyond their share (the log's bound a
            // second); the question can. A second, while the first is asked, asks nothing new: it is read
            // before or after the answer, and answered either way.
            if (l_index == 0)
                QTRY_VERIFY2_WITH_TIMEOUT(l_client.mp_addresses->TimesAsked(l_bob) > l_asked ||
                                              !l_now.IsOpen(l_links.last()),
                                          qPrintable(l_client.Tail()), kWaitMs);
        }
        if (connections > 1)
            l_client.mp_addresses->ReleaseAnswers(l_bob);
        // Each asked: as many answers, over whichever of his connections the client chooses.
        const auto Answers = [&] {
            int l_count = 0;
            for (const int l_link : l_links)
                for (const QByteArray& l_message : l_now.Messages(l_link))
                    l_count += l_message.startsWith(UInt32(16)) ? 1 : 0;
            return l_count;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(Answers() >= connections,
                                  qPrintable(QStringLiteral("%1 of bob's %2 requests answered:\n%3")
                                                 .arg(Answers())
                                                 .arg(connections)
                                                 .arg(l_client.LinesAbout({kNewAddress.toString(), l_bob}))),
                                  kWaitMs);
        // What the client took for his while it knew no better is his no more: closed, and before
        // bob's answer went out, which would otherwise have gone over it.
        if (strangerAtOldAddress) {
            QTRY_VERIFY2_WITH_TIMEOUT(!l_stranger.IsOpen(l_strangerLink),
                                      qPrintable(l_client.LinesAbout({kOldAddress.toString()})), kWaitMs);
            QVERIFY2(l_client.Log(QStringLiteral("Peer Messenger"))
                         .contains(QStringLiteral("closing his connection from %1").arg(kOldAddress.toString())),
                     qPrintable(l_client.LinesAbout({kOldAddress.toString()})));
            const QList<QByteArray> l_toStranger = l_stranger.Messages(l_strangerLink);
            QCOMPARE(std::ptrdiff_t(
                         std::count_if(l_toStranger.begin(), l_toStranger.end(),
                                       [](const QByteArray& i_message) { return i_message.startsWith(UInt32(16)); })),
                     std::ptrdiff_t(1));
        }

        // The client knows where he is now: his name from elsewhere is refused.
        for (const QHostAddress& l_from : {kOldAddress, ClaimingBob(1).first()}) {
            TestPeer l_false(l_bob);
            const int l_link = l_false.Connect(l_client.m_port, false, l_from);
            QVERIFY(l_link >= 0);
            QVERIFY(l_false.Write(l_link, l_claimBob));
            QTRY_VERIFY_WITH_TIMEOUT(!l_false.IsOpen(l_link) || HasMessage(l_false.Messages(l_link), UInt32(16)),
                                     kWaitMs);
            QVERIFY2(!HasMessage(l_false.Messages(l_link), UInt32(16)),
                     qPrintable(QStringLiteral("a claim from %1 taken as bob:\n%2")
                                    .arg(l_from.toString(), l_client.LinesAbout({l_from.toString()}))));
        }
    }

    // A stranger claims bob's name from an address the server does not place him at (it places him
    // nowhere, late), and asks for the user information, the share list, bob's place in the queue and a
    // place of his own. Bob a friend in the user list (his rights, his queue place), or a user we
    // download from (our request for the song would go to whoever holds a connection in his name): the
    // stranger gets nothing at all, not even what any stranger is answered, and is closed on the
    // server's answer. Bob a name that carries nothing here: the stranger is answered as any stranger at
    // once, and closed on the answer when he asks for a queue place.
    void AnImpostorGetsNothingTheNameCarries_data()
    {
        QTest::addColumn<QString>("carries");
        QTest::newRow("a friend in the user list") << QStringLiteral("friend");
        QTest::newRow("a user we download from") << QStringLiteral("download");
        QTest::newRow("a name that carries nothing") << QString();
    }

    void AnImpostorGetsNothingTheNameCarries()
    {
        QFETCH(QString, carries);
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(kLateAnswerMs);
        QVERIFY(l_client.Listen());
        const QString l_bob = QStringLiteral("bob");
        QVERIFY(l_client.Start(carries == QLatin1String("friend") ? FriendData(l_client.m_port, l_bob)
                               : carries == QLatin1String("download")
                                   ? AliceData(l_client.m_port, QString(), QString(), true)
                                   : AliceData(l_client.m_port)));
        TestPeer l_impostor(l_bob);
        const int l_link = l_impostor.Connect(l_client.m_port, false, kOldAddress);
        QVERIFY(l_link >= 0);
        QVERIFY(l_impostor.Write(l_link, Claim("bob") + Request(15) + Request(4) +
                                             Request(51, String("music\\song.mp3")) +
                                             Request(43, String("music\\wanted.mp3"))));
        QTRY_VERIFY2_WITH_TIMEOUT(!l_impostor.IsOpen(l_link), qPrintable(l_client.LinesAbout({kOldAddress.toString()})),
                                  kWaitMs);
        const QList<QByteArray> l_received = l_impostor.Messages(l_link);
        QStringList l_codes;
        for (const QByteArray& l_message : l_received)
            l_codes << QString::number(qFromLittleEndian<quint32>(l_message.constData()));
        if (carries.isEmpty())
            QVERIFY2(HasMessage(l_received, UInt32(16)), qPrintable(l_client.LinesAbout({kOldAddress.toString()})));
        // Never a place in the queue, nor our queue request: only a stranger's answers, and for a name
        // that carries something not even those.
        for (const QString& l_code : l_codes)
            QVERIFY2(!carries.isEmpty() ? false : l_code == QLatin1String("16") || l_code == QLatin1String("5"),
                     qPrintable(QStringLiteral("the impostor received %1").arg(l_codes.join(QLatin1Char(' ')))));
    }
};

QTEST_GUILESS_MAIN(TestSameNameEndToEnd)
#include "tst_SameNameEndToEnd.moc"
