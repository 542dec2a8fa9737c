/*
 * Tests a peer messenger through real loopback sockets and the shared item store d: the types it
 * declares, how it settles its two listening ports from the settings, and how it treats
 * connections that have not yet said who they are. One data saver, one messenger and one DNet
 * manager serve the whole run, while the items in d are removed before each test. The socket tests
 * write two free ports to the settings, call DataLoaded() and connect ordinary QTcpSockets.
 * Results are read back from item counts in d, from the accepted socket itself and from recorded
 * log lines.
 */
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "peers/admission/ReadBufferShares.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"

#include <memory>

namespace {

// Upper limit for one socket wait; the waits end as soon as their condition holds, so a large
// value costs time only in a failing run.
constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// A key's state in a table row: no key item, a key without value, or the value.
const QString kNoKey = QStringLiteral("<no key>");
const QString kNoValue = QStringLiteral("<no value>");

// Relies on the key being absent beforehand, which init() provides: kNoKey leaves the key as it is
// and does not remove it.
void SetKey(const std::string& i_key, const QString& i_state)
{
    if (i_state == kNoKey)
        return;
    if (i_state == kNoValue) {
        // The result is dropped on purpose: asking for the key item is what creates it, still
        // without a value.
        Settings::KeyItem(i_key);
        return;
    }
    Settings::Write(i_key, Value(i_state));
}

// Two ports nobody listens on at the moment.
bool FindFreePorts(quint16& o_first, quint16& o_second)
{
    o_first = TestSupport::FreePort();
    o_second = TestSupport::FreePort();
    return o_first != 0 && o_second != 0 && o_first != o_second && o_first < 65535 && o_second < 65535;
}

bool Accepts(quint16 i_port)
{
    // The system completes the handshake for a listening port by itself, so this blocking wait
    // succeeds without an event loop running.
    QTcpSocket l_socket;
    l_socket.connectToHost(QHostAddress::LocalHost, i_port);
    return l_socket.waitForConnected(kWaitMs);
}

}

class TestPeerMessenger final : public QObject
{
    Q_OBJECT

private:
    // Declared in creation order, so that member destruction also runs backwards if
    // cleanupTestCase() has not emptied them.
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<DNetManager> mp_dnetManager;

    // Sets two free ports in the settings and lets the messenger load them, as at start-up.
    bool LoadWithFreePorts(quint16& o_plain, quint16& o_obfuscated)
    {
        if (!FindFreePorts(o_plain, o_obfuscated))
            return false;
        Settings::Write(SettingKey::ListeningPort, Value(int(o_plain)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(o_obfuscated)));
        // Several tests call this on the same messenger, so each call has to move it from the
        // previous ports to the new ones.
        mp_messenger->DataLoaded();
        return true;
    }

private slots:
    void initTestCase()
    {
        // Built once for all tests, as the constructors set the globals and declare the types that
        // the tests look up in d.
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        // The room these tests mean: the fewest places for connections that have not said who they are,
        // which their crowds overflow (the descriptors of this process give more).
        mp_messenger->SetUnidentifiedPlaces(PeerMessenger::kLeastUnidentifiedSockets);
        mp_dnetManager = std::make_unique<DNetManager>();
    }

    void cleanupTestCase()
    {
        mp_dnetManager.reset();
        mp_messenger.reset();
        mp_dataSaver.reset();
    }

    // Runs before each test function and each table row. Only items go; the declared types and
    // relations stay, and the schema test depends on that.
    void init() { d.RemoveAllItems(); }

    void ConstructorSetsGlobalsAndDeclaresSchema()
    {
        QCOMPARE(peerMessenger, mp_messenger.get());
        QCOMPARE(dnetManager, mp_dnetManager.get());
        for (const char* lp_type : {"file_size", "bitrate", "bitrate_mode", "length_seconds", "search_request_text",
                                    "indirect_connect_to_peer_request", "dnet_global", "dnet_value"})
            QVERIFY2(d.HasType(lp_type), lp_type);
        // Only these five do not create a missing item on lookup.
        for (const char* lp_type : {"uninitialized_socket", "peer_socket", "peer_connection_request",
                                    "peer_connection_request_socket", "search_request"})
            QVERIFY2(!d[lp_type]->IsAutoCreate(), lp_type);
        // A search owns its answers, an answer its results.
        QVERIFY(d["search_request"]->GetRelation(d["search_results"]).m_owns);
        QVERIFY(d["search_results"]->GetRelation(d["search_result"]).m_owns);
        const RelationInfo l_sendOrder = d["unsent_message"]->GetRelation(d["send_order"]);
        QCOMPARE(l_sendOrder.m_thisEnd, One);
        QCOMPARE(l_sendOrder.m_otherEnd, One);
        // One dnet_value serves many keys; a key holds at most one value.
        const RelationInfo l_dnetValue = d["dnet_global"]->GetRelation(d["dnet_value"]);
        // Seen from dnet_global, this end is the key and the other end the value, so swapping the
        // two types in the lookup would swap the expected ends.
        QCOMPARE(l_dnetValue.m_thisEnd, Many);
        QCOMPARE(l_dnetValue.m_otherEnd, One);
    }

    void LoadNoticeFixesThePorts()
    {
        // Goes through the saver's notice and not through DataLoaded(), which proves that the
        // messenger is connected to it. With no settings in d the ports come out as the defaults.
        mp_dataSaver->EmitDataLoaded();

        QCOMPARE(Settings::Read(SettingKey::ListeningPort), QStringLiteral("2235"));
        QCOMPARE(Settings::Read(SettingKey::ObfuscatedListeningPort), QStringLiteral("2236"));
    }

    void FixListeningPorts_data()
    {
        // clang-format off
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("obfuscated");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("expectedPlain");
        QTest::addColumn<QString>("expectedObfuscated");
        // Separates a pending key that was used up or dropped from one that was left alone.
        QTest::addColumn<bool>("pendingKeyRemains");

        QTest::newRow("first start") << kNoKey << kNoKey << kNoKey << "2235" << "2236" << false;
        QTest::newRow("plain 0 resets both") << "0" << "7000" << kNoKey << "2235" << "2236" << false;
        QTest::newRow("plain without obfuscated") << "5000" << kNoKey << kNoKey << "5000" << "5001" << false;
        QTest::newRow("obfuscated 0") << "5000" << "0" << kNoKey << "5000" << "5001" << false;
        QTest::newRow("both set stay") << "5000" << "7000" << kNoKey << "5000" << "7000" << false;
        QTest::newRow("pending change applied") << "2235" << "2236" << "6000" << "6000" << "6001" << false;
        QTest::newRow("pending on first start") << kNoKey << kNoKey << "6000" << "6000" << "6001" << false;
        // Without a value there is nothing to apply, and the key item survives. The next two rows
        // have an unusable value instead: the ports stay, but the key goes.
        QTest::newRow("pending key without value") << "5000" << "5001" << kNoValue << "5000" << "5001" << true;
        QTest::newRow("pending 0 dropped") << "5000" << "5001" << "0" << "5000" << "5001" << false;
        QTest::newRow("pending out of range dropped") << "5000" << "5001" << "70000" << "5000" << "5001" << false;
        // 65535 + 1 = 65536 is no port number, so the pair falls back to the defaults.
        QTest::newRow("plain leaves no room for obfuscated") << "65535" << kNoKey << kNoKey << "2235" << "2236" << false;
        QTest::newRow("plain not a number") << "abc" << "5001" << kNoKey << "2235" << "2236" << false;
        QTest::newRow("obfuscated out of range") << "5000" << "70000" << kNoKey << "5000" << "5001" << false;
        // clang-format on
    }

    void FixListeningPorts()
    {
        QFETCH(QString, plain);
        QFETCH(QString, obfuscated);
        QFETCH(QString, pending);
        QFETCH(QString, expectedPlain);
        QFETCH(QString, expectedObfuscated);
        QFETCH(bool, pendingKeyRemains);

        SetKey(SettingKey::ListeningPort, plain);
        SetKey(SettingKey::ObfuscatedListeningPort, obfuscated);
        SetKey(SettingKey::NewListeningPort, pending);

        PeerMessenger::FixListeningPorts();

        QCOMPARE(Settings::Read(SettingKey::ListeningPort), expectedPlain);
        QCOMPARE(Settings::Read(SettingKey::ObfuscatedListeningPort), expectedObfuscated);
        QCOMPARE(Settings::KeyExists(SettingKey::NewListeningPort), pendingKeyRemains);
    }

    void PendingPortBecomesThePlainPortsValueItem()
    {
        Settings::Write(SettingKey::NewListeningPort, Value("6000"));
        // Fetched before the call, because the pending key is gone afterwards.
        const ItemPtr l_pending = Settings::ValueItem(SettingKey::NewListeningPort);

        PeerMessenger::FixListeningPorts();

        // Compares the items themselves, not their text: the plain port has to take over the very
        // value item of the pending key, and an equal copy would fail.
        QCOMPARE(Settings::ValueItem(SettingKey::ListeningPort), l_pending);
    }

    void DataLoadedListensOnBothPorts()
    {
        quint16 l_plain = 0;
        quint16 l_obfuscated = 0;
        QVERIFY(LoadWithFreePorts(l_plain, l_obfuscated));

        QCOMPARE(mp_messenger->ListeningPort(), l_plain);
        QCOMPARE(mp_messenger->ObfuscatedListeningPort(), l_obfuscated);
        // The getters tell what the messenger believes; a real connection shows that the port is
        // open.
        QVERIFY(Accepts(l_plain));
        QVERIFY(Accepts(l_obfuscated));
    }

    void StrangersBeyondTheCapAreBounded_data()
    {
        // clang-format off
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain port") << false;
        QTest::newRow("obfuscated port") << true;
        // clang-format on
    }

    void StrangersBeyondTheCapAreBounded()
    {
        QFETCH(bool, obfuscated);
        quint16 l_plain = 0;
        quint16 l_obfuscated = 0;
        QVERIFY(LoadWithFreePorts(l_plain, l_obfuscated));

        // Strangers that never say who they are, from more addresses than share the cap: the messenger
        // keeps a bounded number of them.
        const int l_extra = 6;
        const int l_addresses = 9;
        QList<QTcpSocket*> l_strangers;
        for (int l_index = 0; l_index < PeerMessenger::kLeastUnidentifiedSockets + l_extra; ++l_index) {
            auto* lp_stranger = new QTcpSocket(this);
            QVERIFY(lp_stranger->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + l_index % l_addresses))));
            lp_stranger->connectToHost(QHostAddress::LocalHost, obfuscated ? l_obfuscated : l_plain);
            l_strangers << lp_stranger;
            // Let the messenger take them as they come, so that the listening backlog never fills.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(d["uninitialized_socket"]->ItemCount(),
                                  size_t(PeerMessenger::kLeastUnidentifiedSockets), kWaitMs);
        // Counts from the strangers' side, so a connection that merely vanished from d without
        // being closed would not be counted.
        const auto l_closed = [&l_strangers]() {
            int l_count = 0;
            for (QTcpSocket* lp_stranger : l_strangers)
                if (lp_stranger->state() == QAbstractSocket::UnconnectedState)
                    ++l_count;
            return l_count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(l_closed(), l_extra, kWaitMs);
        // Every kept one carries the flag of the port it came in on.
        QCOMPARE(d["uninitialized_socket"]->GetItems().Connected("is_obfuscated").Size(),
                 obfuscated ? size_t(PeerMessenger::kLeastUnidentifiedSockets) : size_t(0));

        // Deleting the sockets hangs up, and the count must then fall to zero: a stranger who
        // leaves gives his place back.
        qDeleteAll(l_strangers);
        QTRY_COMPARE_WITH_TIMEOUT(d["uninitialized_socket"]->ItemCount(), size_t(0), kWaitMs);
    }

    // Qt reads every socket that has bytes in a turn: until a stranger has said who it is, it holds at
    // most a few kilobytes of his, so that a crowd's long handshakes are not all copied in one turn. A
    // messaging connection is read in large gulps once its user is known.
    void AStrangerIsReadInSmallPiecesUntilItSaysWhoItIs()
    {
        quint16 l_plain = 0;
        quint16 l_obfuscated = 0;
        QVERIFY(LoadWithFreePorts(l_plain, l_obfuscated));

        QTcpSocket l_stranger;
        l_stranger.connectToHost(QHostAddress::LocalHost, l_plain);
        QTRY_COMPARE_WITH_TIMEOUT(d["uninitialized_socket"]->ItemCount(), size_t(1), kWaitMs);
        // The messenger's own end of the connection, whose buffer limit is under test.
        QTcpSocket* const lp_accepted = (*d["uninitialized_socket"]->GetItems().begin()).AsPtr<QTcpSocket>();
        QVERIFY(lp_accepted != nullptr);
        // In Qt a read buffer size of 0 means unlimited, so the lower bound matters as much as the
        // upper one.
        QVERIFY2(lp_accepted->readBufferSize() > 0 && lp_accepted->readBufferSize() <= 64 * 1024,
                 qPrintable(QString::number(lp_accepted->readBufferSize())));

        l_stranger.write(TestPeer::PlainFrame(TestPeer::PeerInit("bob", "P")));
        QTRY_COMPARE_WITH_TIMEOUT(d["peer_socket"]->ItemCount(), size_t(1), kWaitMs);
        // The same socket object moves from one item type to the other, so the pointer taken above
        // may still be asked for its buffer size.
        QCOMPARE((*d["peer_socket"]->GetItems().begin()).AsPtr<QTcpSocket>(), lp_accepted);
        QTRY_COMPARE_WITH_TIMEOUT(lp_accepted->readBufferSize(), ReadBufferShares::kLargest, kWaitMs);
    }

    void MessageCodeNames_data()
    {
        // clang-format off
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("say") << 1 << "PM_SAY";
        QTest::newRow("nothing") << 52 << "PM_NOTHING";
        // The messenger does handle code 60, but the name lookup falls back to the bare number for
        // it.
        QTest::newRow("offer has no name") << 60 << "60 (unknown)";
        QTest::newRow("negative") << -1 << "-1 (unknown)";
        // clang-format on
    }

    void MessageCodeNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(PeerMessenger::MessageCodeToString(code), name);
    }

    void PortInUseIsLoggedAndTheOtherStillListens()
    {
        QTcpServer l_occupant;
        // Port 0 lets the system choose; the server then holds that port until the test ends.
        QVERIFY(l_occupant.listen(QHostAddress::Any, 0));
        quint16 l_free = 0;
        quint16 l_unused = 0;
        QVERIFY(FindFreePorts(l_free, l_unused));
        Settings::Write(SettingKey::ListeningPort, Value(int(l_occupant.serverPort())));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(l_free)));
        LogRecorder l_sink;
        SetLogSink(&l_sink);

        mp_messenger->DataLoaded();
        // Detached before the checks, since a failing check returns at once and the log would keep
        // a pointer to a recorder that no longer exists.
        SetLogSink(nullptr);

        // 0 stands for a port that could not be opened, and the failure of one must not stop the
        // other.
        QCOMPARE(mp_messenger->ListeningPort(), quint16(0));
        QCOMPARE(mp_messenger->ObfuscatedListeningPort(), l_free);
        const QString l_expected =
            QStringLiteral("Peer Messenger: Cannot listen on the plain port %1").arg(l_occupant.serverPort());
        QVERIFY2(l_sink.m_lines.filter(l_expected).size() == 1, qPrintable(l_sink.m_lines.join('\n')));
    }
};

// Provides an application object without a GUI, enough for the event loop the sockets need. The
// moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPeerMessenger)
#include "tst_PeerMessenger.moc"
