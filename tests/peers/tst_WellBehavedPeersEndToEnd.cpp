// The real client over loopback, against strangers whose requests stand in a line, beside a
// well-behaved peer who is no friend of the user: rules that a table of cases shows for one request
// must hold for the real client too.
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr int kPictureBytes = 2 * 1024 * 1024;
const QHostAddress kStrangersAddress(QStringLiteral("127.0.0.9"));
// The strangers' answers that may come between the neighbour's asking and his answer: those already
// written or being built, those the test had not read yet, those read in his turn.
constexpr int kAnswersBeforeNeighbour = 24;

// More than the client answers on its own thread: the share list and the folder are made on the worker.
constexpr int kFiles = 2400;

const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));
// A message code no client knows: read, and passed over.
constexpr quint32 kUnknownCode = 9999;

int CountOf(const QList<QByteArray>& i_messages, quint32 i_code)
{
    return int(std::count_if(i_messages.begin(), i_messages.end(),
                             [&](const QByteArray& i_message) { return i_message.startsWith(UInt32(i_code)); }));
}

}

class TestWellBehavedPeersEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagersBesideCrowds(); }
    void cleanupTestCase() { StopManagers(); }

    void ANeighbourBesideAStrangersUserInfoLine_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("connectionsEach");
        QTest::addColumn<int>("requestsEach");
        QTest::addColumn<QString>("neighbour");
        // The neighbour at another address of the stranger's network.
        QTest::newRow("dozens of names at one address") << 1 << 64 << 1 << QStringLiteral("127.0.0.10");
        QTest::newRow("dozens of names at each of two addresses") << 2 << 32 << 1 << QStringLiteral("127.0.20.240");
    }

    // Strangers ask for the user information (a picture of 2 MiB) under dozens of names at their
    // address, until their answers wait in the line for the bytes unsent to go down; a neighbour of
    // theirs, no friend of the user, asks once. His address holds nothing in the line, theirs dozens:
    // his answer comes in his turn, not after the strangers' line; and every stranger, reading, still
    // gets his. (From hundreds of addresses holding one each, oldest first is his turn.) Before, the
    // line answered oldest first whatever the addresses held: his answer came after all of theirs.
    void ANeighbourBesideAStrangersUserInfoLine()
    {
        QFETCH(int, addresses);
        QFETCH(int, connectionsEach);
        QFETCH(int, requestsEach);
        QFETCH(QString, neighbour);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_picture = l_client.mp_client->HomePath() + QStringLiteral("/picture.png");
        QVERIFY(TestSupport::WriteFile(l_picture, kPictureBytes));
        QVERIFY(l_client.Start(Data(l_client.m_port, l_picture)));

        // His connection is taken before the strangers come: what is measured is his request's turn.
        TestPeer l_neighbour(QStringLiteral("neighbour"));
        const int l_neighboursLink = l_client.ConnectPlaced(l_neighbour, l_neighbour.Name(), QHostAddress(neighbour));
        QVERIFY(l_neighboursLink >= 0);
        QVERIFY(l_neighbour.Write(l_neighboursLink, Claim("neighbour") + Request(43, String("not shared"))));
        QVERIFY2(Receives(l_neighbour, l_neighboursLink, UInt32(50)), qPrintable(l_client.Tail()));

        TestPeer l_strangers(QStringLiteral("strangers"));
        QVector<int> l_links;
        quint32 l_token = 1000;
        QVector<QByteArray> l_floods;
        for (const PlacedStranger& l_placed : PlacedStrangers(addresses, connectionsEach, kStrangersAddress)) {
            const int l_link = l_client.ConnectPlaced(l_strangers, l_placed.m_name, l_placed.m_from);
            QVERIFY(l_link >= 0);
            // Each says who he is and is refused a file at once: the refusal says his connection is
            // taken. A few dozen at a time, as his program would open them: what is measured is the
            // line his requests make, not his names' checks.
            QVERIFY(l_strangers.Write(l_link, Claim(l_placed.m_name.toLatin1()) + Request(43, String("not shared"))));
            l_links.append(l_link);
            if (l_links.size() % 32 == 0)
                for (int l_taken = l_links.size() - 32; l_taken < l_links.size(); ++l_taken)
                    QVERIFY2(Receives(l_strangers, l_links.at(l_taken), UInt32(50)), qPrintable(l_client.Tail()));
            QByteArray l_flood;
            // Bytes after the request look new to a reader that compares whole messages.
            for (int l_index = 0; l_index < requestsEach; ++l_index)
                l_flood += Request(15, UInt32(++l_token));
            l_floods.append(l_flood);
        }
        for (int l_index = 0; l_index < l_links.size(); ++l_index) {
            QVERIFY2(Receives(l_strangers, l_links.at(l_index), UInt32(50)), qPrintable(l_client.Tail()));
            QVERIFY(l_strangers.Write(l_links.at(l_index), l_floods.at(l_index)));
        }
        const auto StrangerAnswers = [&] {
            int l_count = 0;
            for (const int l_link : qAsConst(l_links))
                l_count += CountOf(l_strangers.Messages(l_link), 16);
            return l_count;
        };
        // Their answers wait in the line.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("User information for stranger")),
            qPrintable(l_client.Tail()), kWaitMs);

        const int l_atNeighbour = StrangerAnswers();
        QVERIFY(l_neighbour.Write(l_neighboursLink, Request(15)));
        const auto NeighbourAnswered = [&] { return HasMessage(l_neighbour.Messages(l_neighboursLink), UInt32(16)); };
        QTRY_VERIFY2_WITH_TIMEOUT(NeighbourAnswered() || !l_neighbour.IsOpen(l_neighboursLink),
                                  qPrintable(l_client.Tail()), kWaitMs);
        const int l_beforeNeighbour = StrangerAnswers() - l_atNeighbour;
        QVERIFY2(NeighbourAnswered(), qPrintable(l_client.Tail()));

        // No stranger's answer is lost, and none of them, reading, had his connection closed.
        for (int l_index = 0; l_index < l_links.size(); ++l_index) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                CountOf(l_strangers.Messages(l_links.at(l_index)), 16) > 0,
                qPrintable(QStringLiteral("stranger %1 not answered; %2")
                               .arg(l_index)
                               .arg(l_client.LinesAbout({QStringLiteral("stranger %1 ").arg(l_index)}))),
                kWaitMs);
            QVERIFY(l_strangers.IsOpen(l_links.at(l_index)));
        }
        QVERIFY2(l_beforeNeighbour <= kAnswersBeforeNeighbour,
                 qPrintable(QStringLiteral("%1 of the strangers' answers came before the neighbour's (at most %2)")
                                .arg(l_beforeNeighbour)
                                .arg(kAnswersBeforeNeighbour)));
    }

    void TheUsersOwnDownloadBesideACrowdReading_data()
    {
        QTest::addColumn<int>("strangers");
        QTest::newRow("hundreds of strangers, each from an address of his own") << 250;
    }

    // Strangers the server vouches for send messages as fast as the client reads them, hundreds of
    // connections from as many addresses, so that the client's reading turns are shared among them;
    // meanwhile the user's own download from bob goes out once bob is online: the client asks him,
    // takes his offer and writes the file he sends, and the crowd is still read after. (Claims past
    // their share of the places held for the server's word are closed while the crowd says who it
    // is, and come again: that is the claims' rule, not the reading's.)
    void TheUsersOwnDownloadBesideACrowdReading()
    {
        QFETCH(int, strangers);
        ClientBesideStrangers l_client(ClientBesideStrangers::Directory::Relay);
        QVERIFY(l_client.Listen());
        TestPeer l_bob(QStringLiteral("bob"));
        // Offline until the crowd reads: the download waits for him.
        QVERIFY(LogInOffline(l_client, l_bob, kBobAddress));
        const QString l_downloads = l_client.mp_client->HomePath() + QStringLiteral("/Downloads");
        QVERIFY(l_client.Start(AliceData(l_client.m_port, l_downloads, QString(), true)));

        std::vector<FloodingCrowd::Member> l_members;
        QStringList l_names;
        for (int l_index = 0; l_index < strangers; ++l_index) {
            const QString l_name = QStringLiteral("flooder-%1").arg(l_index, 4, 10, QLatin1Char('0'));
            l_client.mp_relay->SetUserAddress(l_name, StrangerAddress(l_index).toIPv4Address(), 0, 0);
            l_members.push_back({StrangerAddress(l_index).toIPv4Address(), Claim(l_name.toLatin1())});
            l_names << l_name;
        }
        const QByteArray l_message = Request(kUnknownCode, QByteArray(16, 'f'));
        FloodingCrowd l_crowd(l_client.m_port, l_members, l_message.repeated(1 + (1 << 16) / l_message.size()));
        // Every stranger taken at his word, and their messages read.
        QTRY_VERIFY2_WITH_TIMEOUT(ReadsEveryone(l_client, l_names, kUnknownCode), qPrintable(l_client.Tail()), kWaitMs);

        l_client.mp_relay->SetUserAddress(QStringLiteral("bob"), kBobAddress.toIPv4Address(), l_bob.Port(), 0);
        l_client.mp_presence->SetOnline(QStringLiteral("bob"));
        QTRY_VERIFY2_WITH_TIMEOUT(l_bob.LinkCount() > 0 && CountOf(l_bob.Messages(0), 43) > 0,
                                  qPrintable(l_client.LinesAbout({QStringLiteral("bob")})), kWaitMs);
        constexpr quint32 kToken = 555;
        QByteArray l_content(1000, '\0');
        for (int l_index = 0; l_index < l_content.size(); ++l_index)
            l_content[l_index] = char('a' + l_index % 26);
        QVERIFY(l_bob.SendFrame(
            0, TestPeer::Message(40, Int32(1) + UInt32(kToken) + String("music\\song.mp3") + Int64(l_content.size()))));
        QVERIFY2(Receives(l_bob, 0, UInt32(41) + UInt32(kToken)),
                 qPrintable(l_client.LinesAbout({QStringLiteral("bob")})));
        QVERIFY(FeedFile(kBobAddress, l_client.m_port, "bob", kToken, l_content));
        const QString l_complete = l_downloads + QStringLiteral("/complete/music/song.mp3");
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(l_complete),
                                  qPrintable(l_client.LinesAbout({QStringLiteral("bob")})), kWaitMs);
        QFile l_file(l_complete);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        QCOMPARE(l_file.readAll(), l_content);
        // And the crowd still has its turns.
        const qint64 l_sent = l_crowd.Sent();
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Sent() > l_sent, qPrintable(l_client.Tail()), kWaitMs);
    }

    void APeerAskingTwiceIsAnsweredTwice_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<quint32>("answerCode");
        QTest::newRow("share list") << 4u << 5u;
        QTest::newRow("user info") << 15u << 16u;
        QTest::newRow("folder") << 36u << 37u;
    }

    // A peer who is no friend of the user asks for one thing twice at once (a user clicking again):
    // the first answer, megabytes or thousands of files, is still counted in what his connection has
    // to take when the second request is read. Both are answered, the second under its own number,
    // once the interval of repeats has passed: none is lost.
    void APeerAskingTwiceIsAnsweredTwice()
    {
        QFETCH(quint32, code);
        QFETCH(quint32, answerCode);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_shared = l_client.WriteSharedFiles(kFiles);
        QVERIFY(!l_shared.isEmpty());
        const QString l_picture = l_client.mp_client->HomePath() + QStringLiteral("/picture.png");
        QVERIFY(TestSupport::WriteFile(l_picture, kPictureBytes));
        QVERIFY(l_client.Start(Data(l_client.m_port, l_picture, l_shared)));
        const QByteArray l_folder = QString(l_shared).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        const auto Asking = [&](quint32 i_req) {
            return code == 36 ? Request(code, UInt32(i_req) + String(l_folder)) : Request(code);
        };

        TestPeer l_peer(QStringLiteral("carol"));
        const int l_link = l_client.ConnectPlaced(l_peer, l_peer.Name(), QHostAddress(QStringLiteral("127.0.0.12")));
        QVERIFY(l_link >= 0);
        QVERIFY(l_peer.Write(l_link, Claim("carol") + Asking(7) + Asking(8)));
        const auto Answered = [&] {
            const QList<QByteArray> l_messages = l_peer.Messages(l_link);
            if (code != 36)
                return CountOf(l_messages, answerCode) == 2;
            return std::any_of(l_messages.begin(), l_messages.end(),
                               [](const QByteArray& i_message) { return FolderAnswerNumber(i_message) == 7; }) &&
                   std::any_of(l_messages.begin(), l_messages.end(),
                               [](const QByteArray& i_message) { return FolderAnswerNumber(i_message) == 8; });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(Answered() || !l_peer.IsOpen(l_link), qPrintable(l_client.Tail()), kWaitMs);
        QVERIFY2(Answered(), qPrintable(l_client.Tail()));
        QCOMPARE(CountOf(l_peer.Messages(l_link), answerCode), 2);
    }

private:
    // Alice's data file: her picture and, when given, a folder shared with everyone; nobody on her
    // user list.
    QByteArray Data(quint16 i_port, const QString& i_picture, const QString& i_shared = QString())
    {
        d.RemoveAllItems();
        WriteClientSettings("alice", i_port);
        Settings::Write(SettingKey::UserPictureFile, Value(i_picture));
        if (!i_shared.isEmpty()) {
            const ItemPtr l_root = sharedFoldersManager->AddSharedFolder(i_shared);
            l_root += d["shared_public"]->GetGlobalNullItem();
        }
        const QByteArray l_data = SaveData();
        d.RemoveAllItems();
        return l_data;
    }
};

QTEST_GUILESS_MAIN(TestWellBehavedPeersEndToEnd)
#include "tst_WellBehavedPeersEndToEnd.moc"
