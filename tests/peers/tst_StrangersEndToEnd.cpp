// The real client over loopback against strangers that make it hold what it shares among everyone:
// claims waiting for the server behind an address that well-behaved users share with a stranger, and
// false claims each followed by megabytes. Each well-behaved peer must be served while the stranger
// keeps on, and what the stranger's bytes cost the client must stay small.
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "peers/connections/HeldClaims.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ProcessFigure.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;
using TestSupport::ProcessFigure;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// Claims a stream of false names makes, six times what the client may hold while the server is asked.
constexpr int kStreamOfClaims = 6 * HeldClaims::kMaxHeldClaims;
constexpr qint64 kMiB = 1024 * 1024;
// The address a stranger shares with well-behaved users (a household, a campus).
const QHostAddress kSharedAddress(QStringLiteral("127.0.0.9"));
const QHostAddress kElsewhere(QStringLiteral("127.0.0.3"));

// A stranger's claims from one address, each a connection that says it is a user and then waits:
// some opened at once, and one more every so often; one the client closes is opened again when asked.
class HeldOpenClaims final : public QObject
{
public:
    using Naming = std::function<QByteArray(int i_serial)>;

    HeldOpenClaims(quint16 i_port, const QHostAddress& i_from, Naming i_naming, bool i_reopen)
        : m_port(i_port)
        , m_from(i_from)
        , m_naming(std::move(i_naming))
        , m_reopen(i_reopen)
    {
        connect(&m_timer, &QTimer::timeout, this, [this]() { Open(); });
    }

    ~HeldOpenClaims() override
    {
        m_timer.stop();
        for (QTcpSocket* lp_socket : findChildren<QTcpSocket*>()) {
            lp_socket->disconnect(this);
            lp_socket->abort();
        }
    }

    void OpenNow(int i_count)
    {
        for (int l_index = 0; l_index < i_count; ++l_index)
            Open();
    }
    void OpenEvery(int i_ms) { m_timer.start(i_ms); }
    // How many claims were made so far, those the client closed included.
    int Made() const { return m_serial; }

    // The connections the client keeps open.
    int OpenCount() const
    {
        const QList<QTcpSocket*> l_sockets = findChildren<QTcpSocket*>();
        return int(std::count_if(l_sockets.begin(), l_sockets.end(), [](QTcpSocket* ip_socket) {
            return ip_socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    void Open()
    {
        auto* const lp_socket = new QTcpSocket(this);
        lp_socket->bind(m_from);
        const QByteArray l_claim = Claim(m_naming(m_serial++));
        connect(lp_socket, &QTcpSocket::connected, this, [lp_socket, l_claim]() { lp_socket->write(l_claim); });
        connect(lp_socket, &QTcpSocket::disconnected, this, [this, lp_socket]() {
            lp_socket->disconnect(this);
            lp_socket->deleteLater();
            if (m_reopen)
                Open();
        });
        lp_socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port = 0;
    QHostAddress m_from;
    Naming m_naming;
    bool m_reopen = false;
    int m_serial = 0;
    QTimer m_timer;
};

}

class TestStrangersEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagersBesideCrowds(); }
    void cleanupTestCase() { StopManagers(); }

    // A stranger behind an address keeps claims open that the server has not answered yet; the users
    // the server places behind the same address, bob among them, say who they are meanwhile and are
    // each answered. Before, an address's held claims were bounded on their own: two long names held
    // all the address could, and every other claim from there was refused; and once the held claims
    // in all were full of the address's, none of them could give way to a neighbour.
    void UsersBehindAStrangersHeldClaims_data()
    {
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<int>("claimsAtOnce");
        QTest::addColumn<int>("claimEveryMs");
        QTest::addColumn<bool>("pastTheBound");
        // Each claim keeps five times its name and the handshake's 14 bytes: two such fall 8 bytes
        // short of the 1 MiB an address could hold.
        QTest::newRow("two claims of names of 104,854 bytes") << 104854 << 2 << 0 << false;
        // The server answers each false claim 150 ms late: the users come once the held claims are
        // full, or the stream has gone on for six times what they may hold.
        QTest::newRow("a false claim every 50 ms") << 12 << 0 << 50 << true;
    }

    void UsersBehindAStrangersHeldClaims()
    {
        QFETCH(int, nameBytes);
        QFETCH(int, claimsAtOnce);
        QFETCH(int, claimEveryMs);
        QFETCH(bool, pastTheBound);
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(150);
        QVERIFY(l_client.Listen());
        l_client.KeepFewFreedBlocks();
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        // Claims made at once are held for good: the server's answers about them never come.
        for (int l_serial = 0; l_serial < claimsAtOnce; ++l_serial)
            l_client.mp_addresses->HoldAnswers(QString::number(l_serial).leftJustified(nameBytes, QLatin1Char('n')));
        HeldOpenClaims l_stranger(
            l_client.m_port, kSharedAddress,
            [nameBytes](int i_serial) { return QByteArray::number(i_serial).leftJustified(nameBytes, 'n'); },
            claimEveryMs == 0);
        l_stranger.OpenNow(claimsAtOnce);
        if (claimEveryMs > 0)
            l_stranger.OpenEvery(claimEveryMs);
        // Every claim made at once held, or the held claims full: the client makes room or refuses.
        const auto Ready = [&] {
            const QString l_log = l_client.Log(QStringLiteral("Peer Messenger"));
            if (pastTheBound)
                return l_log.contains(QStringLiteral("wait for the server")) || l_stranger.Made() >= kStreamOfClaims;
            return l_log.count(QStringLiteral("Connection from %1 says it is user ").arg(kSharedAddress.toString())) >=
                   claimsAtOnce;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(Ready(), qPrintable(l_client.Tail()), kWaitMs);

        std::vector<std::unique_ptr<TestPeer>> l_users;
        for (const QByteArray l_name : {"neighbour carol", "neighbour dave", "neighbour erin", "bob"}) {
            l_client.Place(QString::fromLatin1(l_name), kSharedAddress);
            l_users.push_back(std::make_unique<TestPeer>(QString::fromLatin1(l_name)));
            const int l_link = l_users.back()->Connect(l_client.m_port, false, kSharedAddress);
            QVERIFY(l_link == 0);
            QVERIFY(l_users.back()->Write(l_link, Claim(l_name) + Request(15)));
        }
        const auto Served = [&](const TestPeer& i_user) { return HasMessage(i_user.Messages(0), UInt32(16)); };
        (void)QTest::qWaitFor(
            [&] {
                return std::all_of(l_users.begin(), l_users.end(), [&](const std::unique_ptr<TestPeer>& i_user) {
                    return Served(*i_user) || !i_user->IsOpen(0);
                });
            },
            kWaitMs);
        QStringList l_unserved;
        for (const auto& lp_user : l_users)
            if (!Served(*lp_user))
                l_unserved << lp_user->Name();
        QStringList l_theirLines;
        for (const QString& l_line : l_client.Log(QStringLiteral("Peer Messenger")).split(QLatin1Char('\n')))
            if (std::any_of(l_users.begin(), l_users.end(), [&](const std::unique_ptr<TestPeer>& i_user) {
                    return l_line.contains(QStringLiteral(" user %1").arg(i_user->Name()));
                }))
                l_theirLines << l_line;
        QVERIFY2(l_unserved.isEmpty(),
                 qPrintable(QStringLiteral("not answered: %1; the stranger keeps %2 open; the lines naming them:\n%3")
                                .arg(l_unserved.join(QStringLiteral(", ")))
                                .arg(l_stranger.OpenCount())
                                .arg(l_theirLines.join(QLatin1Char('\n')).right(3000))));
    }

    // False claims from many addresses, each followed by 1.5 MB of a message, held while the server
    // has not answered: a newcomer from another address is answered, and the client holds little of
    // the strangers' bytes. Before, every connection's buffer grew to a megabyte at its handshake,
    // whatever the server would say of its claim.
    void FalseClaimsFollowedByMegabytes()
    {
        constexpr int kStrangers = 64;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        l_client.KeepFewFreedBlocks();
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        l_client.Place(QStringLiteral("newcomer"), kElsewhere);
        {
            TestPeer l_witness(QStringLiteral("newcomer"));
            const int l_link = l_witness.Connect(l_client.m_port, false, kElsewhere);
            QVERIFY(l_witness.Write(l_link, Claim("newcomer") + Request(15)));
            QTRY_VERIFY_WITH_TIMEOUT(HasMessage(l_witness.Messages(l_link), UInt32(16)), kWaitMs);
        }
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        // Most of a message of 3 MiB after each claim: the connection stays while the rest is awaited.
        const QByteArray l_megabytes = UInt32(3 * kMiB) + UInt32(9999) + QByteArray(1536 * 1024, 'm');
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_index = 0; l_index < kStrangers; ++l_index) {
            const QByteArray l_name = "liar " + QByteArray::number(l_index);
            l_client.mp_addresses->HoldAnswers(QString::fromLatin1(l_name));
            auto lp_socket = std::make_unique<QTcpSocket>();
            QVERIFY(lp_socket->bind(StrangerAddress(l_index)));
            lp_socket->connectToHost(QHostAddress::LocalHost, l_client.m_port);
            lp_socket->write(Claim(l_name) + l_megabytes);
            l_strangers.push_back(std::move(lp_socket));
        }
        // Everything sent has left this process: what the client did not read waits in the system.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(l_strangers.begin(), l_strangers.end(),
                                             [](const std::unique_ptr<QTcpSocket>& i_socket) {
                                                 return i_socket->state() != QAbstractSocket::ConnectedState ||
                                                        i_socket->bytesToWrite() == 0;
                                             }),
                                 kWaitMs);
        // The claims wait for the server, and the newcomer is answered meanwhile: the client has
        // turned to each stranger's bytes since they came.
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.mp_addresses->TimesAsked(QStringLiteral("liar 0")) == 1,
                                  qPrintable(l_client.Tail()), kWaitMs);
        TestPeer l_newcomer(QStringLiteral("newcomer"));
        const int l_link = l_newcomer.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_newcomer.Write(l_link, Claim("newcomer") + Request(15)));
        QTRY_VERIFY2_WITH_TIMEOUT(HasMessage(l_newcomer.Messages(l_link), UInt32(16)), qPrintable(l_client.Tail()),
                                  kWaitMs);
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_open = std::count_if(l_strangers.begin(), l_strangers.end(), [](const auto& i_socket) {
            return i_socket->state() == QAbstractSocket::ConnectedState;
        });
        std::fprintf(stderr, "%d false claims of 1.5 MB: resident %lld MiB before, peak %lld MiB, %lld kept open\n",
                     kStrangers, static_cast<long long>(l_before / kMiB), static_cast<long long>(l_peak / kMiB),
                     static_cast<long long>(l_open));
        // A megabyte for each of the strangers' connections would be more than twice this.
        QVERIFY2(l_peak - l_before < 24 * kMiB, qPrintable(QString::number((l_peak - l_before) / kMiB)));
    }
};

QTEST_GUILESS_MAIN(TestStrangersEndToEnd)
#include "tst_StrangersEndToEnd.moc"
