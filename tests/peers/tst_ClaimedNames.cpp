// What a claimed name costs: connections that say who they are from loopback addresses, against the
// messenger logged in to a server double that answers address requests (code 3) as the central
// server would, or holds its answers back until the test lets them go. A name the server has not
// placed leaves nothing behind, a stranger's failing names are not forwarded without end, and a peer
// whose address changed is asked about again.
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/connections/HeldClaims.h"
#include "peers/connections/PeerConnections.h"
#include "peers/PeerMessenger.h"
#include "peers/admission/ReadBufferShares.h"
#include "store/base/Clock.h"
#include "store/Log.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

QHostAddress Loopback(int i_last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(i_last));
}

bool HasRecord(const QString& i_user)
{
    return d["user"]->HasItem(Value(i_user)).IsNotNull();
}

// The server's directory: where each user is (0 and no port: offline). Its answers may be held
// back and let go together, in the order asked.
class Directory final : public QObject
{
public:
    explicit Directory(TestServer& io_server)
        : m_server(io_server)
    {
        connect(&m_server, &TestServer::FrameReceived, this, [this](const TestServer::Frame& i_frame) {
            if (i_frame.code != 3)
                return;
            m_asked.append(ServerBytes::FirstText(i_frame.payload));
            m_waiting.append(i_frame);
            if (!m_holding)
                Release();
        });
    }

    void Place(const QString& i_user, const QHostAddress& i_address) { m_places.insert(i_user, i_address); }
    void Hold() { m_holding = true; }
    void Release()
    {
        m_holding = false;
        const QList<TestServer::Frame> l_waiting = m_waiting;
        m_waiting.clear();
        for (const TestServer::Frame& l_frame : l_waiting) {
            const QString l_user = ServerBytes::FirstText(l_frame.payload);
            const quint32 l_address = m_places.value(l_user).toIPv4Address();
            const QByteArray l_reply = ServerBytes::AddressReply(l_user.toUtf8(), l_address, l_address == 0 ? 0 : 1);
            m_server.SendFrameTo(l_frame.connection, 3, l_reply.mid(8));
        }
    }
    int TimesAsked(const QString& i_user) const { return m_asked.count(i_user); }
    int Asked() const { return m_asked.size(); }
    int Waiting() const { return m_waiting.size(); }
    void Clear()
    {
        m_places.clear();
        m_asked.clear();
        m_waiting.clear();
        m_holding = false;
    }

private:
    TestServer& m_server;
    QHash<QString, QHostAddress> m_places;
    QStringList m_asked;
    QList<TestServer::Frame> m_waiting;
    bool m_holding = false;
};

// Passes each line on, and lets the test move the clock as it is logged: what the messenger does
// between two lines then takes that long.
class ClockedLog final : public LogSink
{
public:
    ClockedLog(LogSink& io_next, std::function<void(const QString&)> i_onLine)
        : m_next(io_next)
        , m_onLine(std::move(i_onLine))
    {}
    void Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item) override
    {
        m_next.Log(i_area, i_level, i_text, i_item);
        m_onLine(i_text);
    }

private:
    LogSink& m_next;
    std::function<void(const QString&)> m_onLine;
};
}

class TestClaimedNames final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    LogRecorder m_log;
    quint16 m_port = 0;
    std::unique_ptr<Directory> mp_directory;
    // Addresses are not reused between tests: the messenger remembers how each one's claims went.
    int m_nextAddress = 10;

    int NewAddress() { return m_nextAddress++; }

    bool HasLineContaining(const QString& i_part) const
    {
        return std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(),
                           [&](const QString& i_line) { return i_line.contains(i_part); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(StartClient(false));
        mp_directory = std::make_unique<Directory>(*mp_testServer);
        m_port = TestSupport::FreePort();
        Settings::Write(SettingKey::ListeningPort, Value(int(m_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(TestSupport::FreePort())));
        mp_messenger->DataLoaded();
        QVERIFY(LogInClient());
    }

    void cleanupTestCase()
    {
        mp_directory.reset();
        StopClient();
    }

    void init()
    {
        m_log.m_lines.clear();
        SetLogSink(&m_log);
        mp_directory->Clear();
    }

    void cleanup()
    {
        SetLogSink(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->OpenQuestionCount(), 0, kWaitMs);
        for (ItemPtr l_user : d["user"]->GetItems())
            l_user.Remove();
    }

    // Each name the server does not place is refused once it has answered, and no record of it stays:
    // before, every distinct name left its record (and a long one ~140 KB) for good.
    void UnplacedNamesLeaveNoRecord_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("short names, messaging") << 12 << QByteArray("P");
        QTest::newRow("short names, file connections") << 12 << QByteArray("F");
        QTest::newRow("names of 131,000 bytes") << 131000 << QByteArray("P");
    }

    void UnplacedNamesLeaveNoRecord()
    {
        QFETCH(int, nameLength);
        QFETCH(QByteArray, type);
        TestPeer l_stranger(QStringLiteral("stranger"));
        QStringList l_names;
        for (int l_index = 0; l_index < 4; ++l_index) {
            const QByteArray l_name =
                QByteArray::number(l_index).leftJustified(nameLength, char('a' + l_index % 26)) + type;
            l_names.append(QString::fromLatin1(l_name));
            const int l_link = l_stranger.Connect(m_port, false, Loopback(NewAddress()));
            QVERIFY(type == "P" ? l_stranger.SendAskingClaim(l_link, l_name)
                                : l_stranger.SendFrame(l_link, TestPeer::PeerInit(l_name, type)));
            QTRY_VERIFY_WITH_TIMEOUT(!l_stranger.IsOpen(l_link), kWaitMs);
            QCOMPARE(mp_directory->TimesAsked(l_names.last()), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimBytes(), qint64(0), kWaitMs);
        for (const QString& l_name : l_names)
            QTRY_VERIFY_WITH_TIMEOUT(!HasRecord(l_name), kWaitMs);
        // The log shows a long name's start and its length, not the name.
        for (const QString& l_line : m_log.m_lines)
            QVERIFY(l_line.size() < 1000);
    }

    // An address whose claims the server does not bear out holds nobody back: while the stranger's
    // claims wait for the server, bob behind the same address and carol from another are asked about
    // at once and let on. Before, a failure slowed the address to one question at a time, so bob's
    // waited behind the stranger's, unasked.
    void FailingClaimsHoldNobodyBack()
    {
        // The clock stands still: the rate's budget comes back only as the test says.
        TestClock l_clock(QDateTime::currentDateTime());
        TestPeer l_stranger(QStringLiteral("stranger"));
        const QHostAddress l_from = Loopback(NewAddress());
        const int l_first = l_stranger.Connect(m_port, false, l_from);
        QVERIFY(l_stranger.SendAskingClaim(l_first, "made up"));
        QTRY_VERIFY_WITH_TIMEOUT(!l_stranger.IsOpen(l_first), kWaitMs);

        mp_directory->Hold();
        constexpr int kClaims = 8;
        for (int l_index = 0; l_index < kClaims; ++l_index) {
            const int l_link = l_stranger.Connect(m_port, false, l_from);
            QVERIFY(l_stranger.SendAskingClaim(l_link, "made up " + QByteArray::number(l_index)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), kClaims, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->Waiting(), kClaims, kWaitMs);

        TestPeer l_bob(QStringLiteral("bob"));
        mp_directory->Place(QStringLiteral("bob"), l_from);
        const int l_bobLink = l_bob.Connect(m_port, false, l_from);
        QVERIFY(l_bob.SendAskingClaim(l_bobLink, "bob"));
        TestPeer l_newcomer(QStringLiteral("carol"));
        const QHostAddress l_newcomerFrom = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("carol"), l_newcomerFrom);
        const int l_link = l_newcomer.Connect(m_port, false, l_newcomerFrom);
        QVERIFY(l_newcomer.SendAskingClaim(l_link, "carol"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->Waiting(), kClaims + 2, kWaitMs);
        QCOMPARE(mp_directory->TimesAsked(QStringLiteral("bob")), 1);
        mp_directory->Release();
        QTRY_VERIFY_WITH_TIMEOUT(d["user"]->HasItem(Value("carol"))["peer_socket"].IsNotNull(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(d["user"]->HasItem(Value("bob"))["peer_socket"].IsNotNull(), kWaitMs);
        QVERIFY(l_newcomer.IsOpen(l_link));
        QVERIFY(l_bob.IsOpen(l_bobLink));
        QCOMPARE(mp_directory->TimesAsked(QStringLiteral("carol")), 1);
        // The stranger's claims were each asked about, and refused on the answer.
        const auto Closed = [&l_stranger]() {
            int l_closed = 0;
            for (int l_index = 0; l_index < l_stranger.LinkCount(); ++l_index)
                l_closed += l_stranger.IsOpen(l_index) ? 0 : 1;
            return l_closed;
        };
        QTRY_COMPARE_WITH_TIMEOUT(Closed(), kClaims + 1, kWaitMs);
        QCOMPARE(mp_directory->Asked(), kClaims + 3);
    }

    // A stranger behind an address makes false claims between those of the users behind the same
    // address (a household, a campus), each placed there by the server, and of bob, whom the server
    // places there too: each of them is asked about and let on at his first try. Before, the first
    // failed claim shut the address, and its users were refused without a question for up to a minute.
    void NeighboursOfAFailingStrangerAreLetIn()
    {
        const QHostAddress l_shared = Loopback(NewAddress());
        TestPeer l_stranger(QStringLiteral("stranger"));
        TestPeer l_neighbours(QStringLiteral("neighbours"));
        QList<int> l_neighbourLinks;
        const auto Claim = [&](TestPeer& io_peer, const QByteArray& i_name) {
            const int l_link = io_peer.Connect(m_port, false, l_shared);
            return io_peer.SendAskingClaim(l_link, i_name) ? l_link : -1;
        };
        for (int l_index = 0; l_index < 6; ++l_index) {
            const int l_lie = Claim(l_stranger, "nobody " + QByteArray::number(l_index));
            QVERIFY(l_lie >= 0);
            QTRY_VERIFY_WITH_TIMEOUT(!l_stranger.IsOpen(l_lie), kWaitMs);
            const QByteArray l_name = "neighbour " + QByteArray::number(l_index);
            mp_directory->Place(QString::fromLatin1(l_name), l_shared);
            const int l_link = Claim(l_neighbours, l_name);
            QVERIFY(l_link >= 0);
            QTRY_VERIFY_WITH_TIMEOUT(d["user"]->HasItem(Value(QString::fromLatin1(l_name)))["peer_socket"].IsNotNull(),
                                     kWaitMs);
            QVERIFY(l_neighbours.IsOpen(l_link));
            l_neighbourLinks << l_link;
        }
        // Several lies in a row, then bob.
        for (int l_index = 0; l_index < 3; ++l_index) {
            const int l_lie = Claim(l_stranger, "no one " + QByteArray::number(l_index));
            QTRY_VERIFY_WITH_TIMEOUT(!l_stranger.IsOpen(l_lie), kWaitMs);
        }
        mp_directory->Place(QStringLiteral("bob"), l_shared);
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_bobLink = Claim(l_bob, "bob");
        QTRY_VERIFY_WITH_TIMEOUT(d["user"]->HasItem(Value("bob"))["peer_socket"].IsNotNull(), kWaitMs);
        QVERIFY(l_bob.IsOpen(l_bobLink));
        // Served as a stranger at once, his queue request asked about once.
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->TimesAsked(QStringLiteral("bob")), 1, kWaitMs);
        for (int l_link : l_neighbourLinks)
            QVERIFY(l_neighbours.IsOpen(l_link));
    }

    // Names of 131,000 bytes from many addresses fill the bytes held while the server is slow to
    // answer; a newcomer with a short name from another address is held and asked about meanwhile,
    // and is let on once the server answers, however many long names came after him. Before, the
    // oldest held claim gave way to each new long one, and soon that was the newcomer's.
    void LongNamesNeverPushOutAShortOne()
    {
        mp_directory->Hold();
        TestPeer l_crowd(QStringLiteral("crowd"));
        int l_crowdSerial = 0;
        const auto LongClaim = [&]() {
            const QByteArray l_name = "crowd " + QByteArray::number(l_crowdSerial++) + ' ';
            const int l_link = l_crowd.Connect(m_port, false, Loopback(NewAddress()));
            if (!l_crowd.SendAskingClaim(l_link, l_name.leftJustified(131000, 'n')))
                return false;
            return QTest::qWaitFor(
                [&]() {
                    return HasLineContaining(QStringLiteral("says it is user %1").arg(QString::fromLatin1(l_name)));
                },
                kWaitMs);
        };
        const int l_fit = int(HeldClaims::kMaxHeldClaimBytes / (5 * 131000));
        for (int l_index = 0; l_index < l_fit; ++l_index)
            QVERIFY(LongClaim());

        TestPeer l_newcomer(QStringLiteral("dora"));
        const QHostAddress l_newcomerFrom = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("dora"), l_newcomerFrom);
        const int l_link = l_newcomer.Connect(m_port, false, l_newcomerFrom);
        QVERIFY(l_newcomer.SendAskingClaim(l_link, "dora"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->TimesAsked(QStringLiteral("dora")), 1, kWaitMs);
        for (int l_index = 0; l_index < l_fit + 2; ++l_index)
            QVERIFY(LongClaim());
        QVERIFY(l_newcomer.IsOpen(l_link));
        mp_directory->Release();
        QTRY_VERIFY_WITH_TIMEOUT(d["user"]->HasItem(Value("dora"))["peer_socket"].IsNotNull(), kWaitMs);
        QVERIFY(l_newcomer.IsOpen(l_link));
        // The long names made room among themselves, within the bound.
        QVERIFY(HasLineContaining(QStringLiteral("wait for the server, holding")));
        QVERIFY(mp_messenger->HeldClaimBytes() <= HeldClaims::kMaxHeldClaimBytes);
    }

    // A file connection nobody takes is disposed of once. Before, closing it told the connections,
    // which disposed of it again from within the first disposal.
    void AFileConnectionNobodyTakesIsDisposedOfOnce()
    {
        const QHostAddress l_from = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("fay"), l_from);
        TestPeer l_fay(QStringLiteral("fay"));
        const int l_link = l_fay.Connect(m_port, false, l_from);
        QVERIFY(l_fay.Write(l_link, TestPeer::PlainFrame(TestPeer::PeerInit("fay", "F")) + ServerBytes::UInt32(7)));
        QTRY_VERIFY_WITH_TIMEOUT(!l_fay.IsOpen(l_link), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
        QCOMPARE(m_log.m_lines.filter(QStringLiteral("Disposing of socket")).size(), 1);
    }

    // Bob talked to us from one address; the server now places him at another and he connects from
    // there: the server is asked again before he is refused, and he is let on. An impostor from a
    // third address is asked about once for that address, as bob was for his, and refused; claiming
    // him again from there within the interval, he is refused without another question.
    void MovedPeerIsAskedAboutAgain()
    {
        const QHostAddress l_old = Loopback(NewAddress());
        const QHostAddress l_new = Loopback(NewAddress());
        TestSupport::KnowAddress(QStringLiteral("bob"), l_old);
        mp_directory->Place(QStringLiteral("bob"), l_new);
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_link = l_bob.Connect(m_port, false, l_new);
        QVERIFY(l_bob.SendAskingClaim(l_link, "bob"));
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::Message(1, ServerBytes::String("hello"))));
        QTRY_VERIFY_WITH_TIMEOUT(HasLineContaining(QStringLiteral("Received PM_SAY message from user bob")), kWaitMs);
        QVERIFY(l_bob.IsOpen(l_link));
        QCOMPARE(mp_directory->TimesAsked(QStringLiteral("bob")), 1);

        const QHostAddress l_third = Loopback(NewAddress());
        TestPeer l_impostor(QStringLiteral("mallory"));
        for (int l_attempt = 0; l_attempt < 2; ++l_attempt) {
            const int l_impostorLink = l_impostor.Connect(m_port, false, l_third);
            QVERIFY(l_impostor.SendAskingClaim(l_impostorLink, "bob"));
            QTRY_VERIFY_WITH_TIMEOUT(!l_impostor.IsOpen(l_impostorLink), kWaitMs);
            QCOMPARE(mp_directory->TimesAsked(QStringLiteral("bob")), 2);
        }
        QVERIFY(l_bob.IsOpen(l_link));
    }

    // A placed user is known by his name's text whether his client sends it in UTF-8 or in a code page:
    // only bytes that are UTF-8 are looked up as they came.
    void KnownUserIsFoundWhateverTheNamesEncoding_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("UTF-8") << QByteArray("J\xC3\xB6rg");
        QTest::newRow("code page") << QByteArray("J\xF6rg");
    }

    void KnownUserIsFoundWhateverTheNamesEncoding()
    {
        QFETCH(QByteArray, sent);
        const QString l_name = QString::fromUtf8("J\xC3\xB6rg");
        const QHostAddress l_address = Loopback(NewAddress());
        TestSupport::KnowAddress(l_name, l_address);
        mp_directory->Place(l_name, l_address);
        TestPeer l_peer(l_name);
        const int l_link = l_peer.Connect(m_port, false, l_address);
        QVERIFY(l_peer.SendAskingClaim(l_link, sent));
        QVERIFY(l_peer.SendFrame(l_link, TestPeer::Message(1, ServerBytes::String("hello"))));
        QTRY_VERIFY_WITH_TIMEOUT(HasLineContaining(QStringLiteral("Received PM_SAY message from user ") + l_name),
                                 kWaitMs);
        QVERIFY(l_peer.IsOpen(l_link));
        QCOMPARE(mp_directory->TimesAsked(l_name), 0);
    }

    // Connections held for one name are let on in the order they came once the server answers.
    void HeldClaimsResumeInArrivalOrder()
    {
        const QHostAddress l_from = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("dave"), l_from);
        mp_directory->Hold();
        QList<quint32> l_tokens;
        const QMetaObject::Connection l_taken =
            connect(mp_messenger.get(), &PeerMessenger::FileConnectionRequested, this,
                    [&l_tokens](QString, QTcpSocket* ip_socket, uint i_token) {
                        l_tokens.append(i_token);
                        ip_socket->deleteLater();
                    });
        TestPeer l_dave(QStringLiteral("dave"));
        for (quint32 l_token : {11u, 12u, 13u}) {
            const int l_link = l_dave.Connect(m_port, false, l_from);
            QVERIFY(l_dave.Write(l_link,
                                 TestPeer::PlainFrame(TestPeer::PeerInit("dave", "F")) + ServerBytes::UInt32(l_token)));
            QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), l_dave.LinkCount(), kWaitMs);
        }
        mp_directory->Release();
        QTRY_COMPARE_WITH_TIMEOUT(l_tokens.size(), 3, kWaitMs);
        QCOMPARE(l_tokens, QList<quint32>({11u, 12u, 13u}));
        disconnect(l_taken);
    }

    // At the cap of held connections, a peer whose one connection waits alone outlasts a crowd from
    // many addresses holding one each, when the server has not borne out their earlier claims: theirs
    // give way, however much longer his has waited.
    void APeerWaitingAloneOutlastsAddressesWhoseClaimsFailed()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        const int l_crowdSize = PeerMessenger::kMaxHeldClaims + 8;
        QList<QHostAddress> l_crowdAddresses;
        TestPeer l_liars(QStringLiteral("liars"));
        for (int l_index = 0; l_index < l_crowdSize; ++l_index) {
            l_crowdAddresses << Loopback(NewAddress());
            const int l_link = l_liars.Connect(m_port, false, l_crowdAddresses.last());
            QVERIFY(l_liars.SendAskingClaim(l_link, "nobody " + QByteArray::number(l_index)));
            QTRY_VERIFY_WITH_TIMEOUT(!l_liars.IsOpen(l_link), kWaitMs);
            l_clock.AdvanceSeconds(1);
        }
        // The rate's budget whole again, and the server's answers held from now on.
        l_clock.AdvanceSeconds(60);
        mp_directory->Hold();

        TestPeer l_witness(QStringLiteral("witness"));
        const int l_witnessLink = l_witness.Connect(m_port, false, Loopback(NewAddress()));
        QVERIFY(l_witness.SendAskingClaim(l_witnessLink, "witness"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 1, kWaitMs);
        l_clock.AdvanceSeconds(1);
        TestPeer l_crowd(QStringLiteral("crowd"));
        for (int l_index = 0; l_index < l_crowdSize; ++l_index) {
            const QByteArray l_name = "unplaced crowd " + QByteArray::number(l_index);
            const int l_link = l_crowd.Connect(m_port, false, l_crowdAddresses[l_index]);
            QVERIFY(l_crowd.SendAskingClaim(l_link, l_name));
            QTRY_VERIFY_WITH_TIMEOUT(
                HasLineContaining(QStringLiteral("says it is user %1,").arg(QString::fromLatin1(l_name))), kWaitMs);
        }
        QCOMPARE(mp_messenger->HeldClaimCount(), PeerMessenger::kMaxHeldClaims);
        QVERIFY(HasLineContaining(QStringLiteral("wait for the server, holding")));
        QVERIFY(l_witness.IsOpen(l_witnessLink));
        mp_directory->Release();
    }

    // A connection keeps the small buffer of one not yet identified until the server has confirmed its
    // claim, however much it sends after its handshake; only then may it buffer a whole message's
    // worth. Before, the buffer grew at the handshake, and a crowd of false claims each followed by
    // megabytes made the client hold a megabyte for each.
    void BufferFollowsTrust()
    {
        const QHostAddress l_from = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("erin"), l_from);
        mp_directory->Hold();
        // A friend's name: it waits for the server (a name that carries nothing is served as a stranger's).
        d["user"]->GetItem(Value(QStringLiteral("erin"))) += d["in_user_list"]->NewItem();
        TestPeer l_erin(QStringLiteral("erin"));
        const int l_link = l_erin.Connect(m_port, false, l_from);
        // A message of 3 MiB, half of it sent: the connection stays while the rest is awaited.
        const QByteArray l_halfMessage =
            ServerBytes::UInt32(3 * 1024 * 1024) + ServerBytes::UInt32(9999) + QByteArray(1536 * 1024, '\0');
        QVERIFY(l_erin.Write(l_link, TestPeer::PlainFrame(TestPeer::PeerInit("erin", "P")) + l_halfMessage));
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 1, kWaitMs);
        QCOMPARE(mp_messenger->SocketBufferBound(), PeerConnections::kHandshakeReadBufferSize);
        mp_directory->Release();
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 0, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mp_messenger->SocketBufferBound() >= 1024 * 1024, kWaitMs);
        QCOMPARE(mp_messenger->ConnectionCount(), 1);
        l_erin.Close(l_link);
    }

    // The messaging connections' socket buffers share one bound: a crowd of confirmed connections from
    // many addresses holds no more than it in all, and a friend among them, the largest buffer again
    // once they have gone. Before, each had a megabyte, however many they were.
    void ConfirmedConnectionsShareOneBufferBound()
    {
        const QHostAddress l_friendFrom = Loopback(NewAddress());
        mp_directory->Place(QStringLiteral("friend"), l_friendFrom);
        TestPeer l_friend(QStringLiteral("friend"));
        const int l_friendLink = l_friend.Connect(m_port, false, l_friendFrom);
        QVERIFY(l_friend.SendAskingClaim(l_friendLink, "friend"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->SocketBufferBound(), ReadBufferShares::kLargest, kWaitMs);

        // Enough that a megabyte each would pass the bound by half.
        constexpr int kCrowd = int(ReadBufferShares::kInAll / ReadBufferShares::kLargest) * 3 / 2;
        TestPeer l_crowd(QStringLiteral("crowd"));
        std::vector<int> l_links;
        for (int l_index = 0; l_index < kCrowd; ++l_index) {
            const QHostAddress l_from(QStringLiteral("127.0.1.%1").arg(l_index + 1));
            const QByteArray l_name = "crowd " + QByteArray::number(l_index);
            mp_directory->Place(QString::fromLatin1(l_name), l_from);
            l_links.push_back(l_crowd.Connect(m_port, false, l_from));
            QVERIFY(l_crowd.SendAskingClaim(l_links.back(), l_name));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), kCrowd + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 0, kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(mp_messenger->SocketBufferBound() <= ReadBufferShares::kInAll,
                                  qPrintable(QString::number(mp_messenger->SocketBufferBound())), kWaitMs);
        QVERIFY(mp_messenger->SocketBufferBound() >= ReadBufferShares::kInAll - (kCrowd + 1) * 3);

        for (const int l_link : l_links)
            l_crowd.Close(l_link);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->SocketBufferBound(), ReadBufferShares::kLargest, kWaitMs);
        l_friend.Close(l_friendLink);
    }

    // What the user asks of a peer reads in the largest buffer however many strangers are connected:
    // his work has a bound of its own. Before, a crowd of confirmed connections from many addresses
    // thinned the friend's buffer as much as any of theirs.
    void TheUsersOwnWorkKeepsTheLargestBuffer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("browse");
        // Asked before his connection came, or while it was open among the crowd's.
        QTest::addColumn<bool>("askedFirst");
        // How long the request is waited on unanswered; 0: until its answer comes.
        QTest::addColumn<int>("waitedOnSeconds");
        // A name of his own in each row: what the user asked in one is still waited on in the next.
        const int l_infoWait = int(PeerMessenger::kUserInfoWaitMs / 1000);
        QTest::newRow("his share list") << QStringLiteral("friend") << true << false << 0;
        QTest::newRow("his user information") << QStringLiteral("fellow") << false << false << l_infoWait;
        QTest::newRow("asked before he connected") << QStringLiteral("mate") << false << true << l_infoWait;
    }

    void TheUsersOwnWorkKeepsTheLargestBuffer()
    {
        QFETCH(QString, name);
        QFETCH(bool, browse);
        QFETCH(bool, askedFirst);
        QFETCH(int, waitedOnSeconds);
        const auto l_friendsBuffer = [name]() {
            const ItemPtr l_socket = d["user"]->HasItem(Value(name))["peer_socket"];
            return l_socket.IsNull() ? qint64(-1) : l_socket.AsPtr<QTcpSocket>()->readBufferSize();
        };
        const auto l_ask = [this, name, browse]() {
            if (browse)
                mp_messenger->GetUserSharedFiles(name);
            else
                mp_messenger->GetUserInfo(name);
        };

        // Enough that each has less than the largest buffer.
        constexpr int kCrowd = int(ReadBufferShares::kInAll / ReadBufferShares::kLargest) * 3 / 2;
        TestPeer l_crowd(QStringLiteral("crowd"));
        std::vector<int> l_links;
        for (int l_index = 0; l_index < kCrowd; ++l_index) {
            const QHostAddress l_from(QStringLiteral("127.0.%1.%2").arg(m_nextAddress).arg(l_index + 1));
            const QByteArray l_stranger = name.toLatin1() + " crowd " + QByteArray::number(l_index);
            mp_directory->Place(QString::fromLatin1(l_stranger), l_from);
            l_links.push_back(l_crowd.Connect(m_port, false, l_from));
            QVERIFY(l_crowd.SendAskingClaim(l_links.back(), l_stranger));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), kCrowd, kWaitMs);

        if (askedFirst)
            l_ask();
        const QHostAddress l_friendFrom = Loopback(NewAddress());
        mp_directory->Place(name, l_friendFrom);
        TestPeer l_friend(name);
        const int l_friendLink = l_friend.Connect(m_port, false, l_friendFrom);
        QVERIFY(l_friend.SendAskingClaim(l_friendLink, name.toLatin1()));
        QTRY_VERIFY_WITH_TIMEOUT(l_friendsBuffer() > 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 0, kWaitMs);
        if (!askedFirst) {
            // A stranger among strangers until the user asks.
            QTRY_VERIFY_WITH_TIMEOUT(l_friendsBuffer() < ReadBufferShares::kLargest, kWaitMs);
            l_ask();
        }
        QTRY_COMPARE_WITH_TIMEOUT(l_friendsBuffer(), ReadBufferShares::kLargest, kWaitMs);
        // The crowd within its bound still.
        QTRY_VERIFY2_WITH_TIMEOUT(mp_messenger->SocketBufferBound() <=
                                      ReadBufferShares::kInAll + ReadBufferShares::kLargest,
                                  qPrintable(QString::number(mp_messenger->SocketBufferBound())), kWaitMs);

        // Once nothing of the user's waits on him, he shares with the rest again.
        if (waitedOnSeconds > 0) {
            TestClock l_clock(QDateTime::currentDateTime());
            l_clock.AdvanceSeconds(waitedOnSeconds + 1);
            mp_messenger->EveryHalfMinute();
            QTRY_VERIFY_WITH_TIMEOUT(l_friendsBuffer() < ReadBufferShares::kLargest, kWaitMs);
            QVERIFY(l_friendsBuffer() >= ReadBufferShares::kSmallest);
        }
        for (const int l_link : l_links)
            l_crowd.Close(l_link);
        l_friend.Close(l_friendLink);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), 0, kWaitMs);
    }

    // The server's "no address" for a name asked about already (by a dial of ours) is kept for the
    // held connection: it is refused, and the server is not asked again.
    void NoAddressAnswerIsNotAskedAgain()
    {
        mp_directory->Hold();
        mp_server->GetUserAddress(QStringLiteral("ghost"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->Waiting(), 1, kWaitMs);
        TestPeer l_ghost(QStringLiteral("ghost"));
        const int l_link = l_ghost.Connect(m_port, false, Loopback(NewAddress()));
        QVERIFY(l_ghost.SendAskingClaim(l_link, "ghost"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 1, kWaitMs);
        mp_directory->Release();
        QTRY_VERIFY_WITH_TIMEOUT(!l_ghost.IsOpen(l_link), kWaitMs);
        QCOMPARE(mp_directory->TimesAsked(QStringLiteral("ghost")), 1);
    }

    // A question the server leaves unanswered is given up after a while, and the record made to ask
    // it goes with it: a server that stops answering keeps nothing of the stranger's names.
    void UnansweredQuestionLeavesNothingBehind()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        mp_directory->Hold();
        TestPeer l_stranger(QStringLiteral("stranger"));
        const int l_link = l_stranger.Connect(m_port, false, Loopback(NewAddress()));
        QVERIFY(l_stranger.SendAskingClaim(l_link, "unanswered"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_directory->Waiting(), 1, kWaitMs);
        QCOMPARE(mp_messenger->OpenQuestionCount(), 1);
        l_stranger.Close(l_link);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 0, kWaitMs);
        QVERIFY(HasRecord(QStringLiteral("unanswered")));
        l_clock.AdvanceSeconds(PeerMessenger::kQuestionTimeoutMs / 1000 + 1);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->OpenQuestionCount(), 0, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!HasRecord(QStringLiteral("unanswered")), kWaitMs);
    }

    // Asking takes its while, and the rate's budget is charged at the time each question goes. Before,
    // a pass over the claims waiting for a turn judged each by the time the pass began: every question
    // in it counted the stretch since then again, and one pass asked about every claim waiting at once,
    // far past the budget (70 questions in a millisecond in the claimed-names bench).
    void WaitingClaimsAreAskedAboutWithinTheRate()
    {
        // Later than any earlier test's clock: the budget starts full. It ends spent, a day ahead of
        // the clock the next test would set: hence the last.
        TestClock l_clock(QDateTime::currentDateTime().addDays(1));
        mp_directory->Hold();
        constexpr int kClaims = 40;
        TestPeer l_stranger(QStringLiteral("stranger"));
        for (int l_index = 0; l_index < kClaims; ++l_index) {
            const int l_link = l_stranger.Connect(m_port, false, Loopback(NewAddress()));
            QVERIFY(l_stranger.SendAskingClaim(l_link, "waiting " + QByteArray::number(l_index)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), kClaims, kWaitMs);
        // The clock stood still: the burst went, the rest wait.
        QCOMPARE(mp_messenger->OpenQuestionCount(), ClaimedNameCheck::kQuestionBurst);

        // From now on each question takes 20 ms of the clock to go out.
        constexpr qint64 kAskingMs = 20;
        qint64 l_passedMs = 0;
        ClockedLog l_slow(m_log, [&l_passedMs](const QString& i_text) {
            if (!i_text.contains(QStringLiteral("asking the server where that user is")))
                return;
            Clock::Advance(kAskingMs);
            l_passedMs += kAskingMs;
        });
        SetLogSink(&l_slow);
        // Whatever the outcome, the answers come and the test's own log takes the lines again.
        const auto l_restore = qScopeGuard([this]() {
            SetLogSink(&m_log);
            mp_directory->Release();
        });
        Clock::Advance(100);
        l_passedMs += 100;
        QTRY_VERIFY_WITH_TIMEOUT(mp_messenger->OpenQuestionCount() > ClaimedNameCheck::kQuestionBurst, kWaitMs);
        const int l_allowed =
            ClaimedNameCheck::kQuestionBurst + int(ClaimedNameCheck::kQuestionsPerSecond * l_passedMs / 1000);
        QVERIFY2(
            mp_messenger->OpenQuestionCount() <= l_allowed,
            qPrintable(QStringLiteral("%1 questions in %2 ms").arg(mp_messenger->OpenQuestionCount()).arg(l_passedMs)));
        QVERIFY(mp_messenger->OpenQuestionCount() < kClaims);

        // The answers come; the rest go unasked.
        SetLogSink(&m_log);
        mp_directory->Release();
        for (int l_link = 0; l_link < kClaims; ++l_link)
            l_stranger.Close(l_link);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->HeldClaimCount(), 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->OpenQuestionCount(), 0, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestClaimedNames)
#include "tst_ClaimedNames.moc"
