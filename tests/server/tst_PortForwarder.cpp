/*
 * Runs the port forwarder against a small gateway on this machine and checks what it logs, which
 * requests reach the gateway and which mappings remain there. The gateway's description URL is
 * passed through an environment variable, which must be set before the forwarder is initialised.
 * Calls on the forwarder are carried out by a worker, whose log lines come back through the event
 * loop, so a test waits for an exact number of lines before it compares anything. The choice of
 * address and of device is checked directly, without a worker. The last tests reach the forwarder
 * through a server's login and hourly renewal.
 */
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include "server/PortForwarder.h"
#include "server/Server.h"
#include "server/ThreadedServices.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestGateway.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

// UPnP port mapping against a loopback gateway reached by its description URL:
// no test here sends discovery multicast.
class TestPortForwarder final : public QObject
{
    Q_OBJECT

private:
    // The gateway must outlive the forwarder that talks to it, so cleanup() destroys the forwarder
    // first.
    std::unique_ptr<TestGateway> mp_gateway;
    // Empty in the tests where a login makes the forwarder; those reach it through the global
    // portForwarder.
    std::unique_ptr<PortForwarder> mp_forwarder;
    LogRecorder m_log;
    QTcpServer m_loopbackListener;
    QTcpSocket m_loopbackSocket;

    static QString Line(const QString& i_text) { return QStringLiteral("Port Forwarding: ") + i_text; }

    // The address the worker settles on when the connection reports 127.0.0.1.
    QString OwnAddress() const
    {
        // The result depends on the network interfaces of the machine running the test, so the
        // expected text is computed with the same function the worker uses. The rules of that
        // choice are checked separately with fixed addresses in OwnAddressChoice. The gateway must
        // be started, as its control URL takes part in the choice.
        return ThreadedServices::ChooseOwnAddress(QStringLiteral("127.0.0.1"), QNetworkInterface::allAddresses(),
                                                  mp_gateway->ControlUrl());
    }

    QStringList InitLines() const
    {
        // The three lines of a successful Init(), in order; StartForwarder() waits for this many.
        return {Line("Initializing UPnP"), Line("Using the gateway description at " + mp_gateway->DescriptionUrl()),
                Line("Device XML found.")};
    }

    QStringList OwnAddressLines() const
    {
        // Logged for each mapping request, since the test socket's local address is loopback. A
        // plain successful mapping therefore gives three lines: these two and its result.
        return {Line("Own address is reported as 127.0.0.1, checking all addresses."),
                Line("Found own address to be " + OwnAddress())};
    }

    // Posts the calls and waits until the worker's lines have come back.
    void WaitForLines(int i_count)
    {
        // The wait runs the event loop, which lets the queued lines arrive. The exact comparison
        // after it also catches a line too many, so a test must clear the recorder before it
        // counts a new batch.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.m_lines.size() >= i_count, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_log.m_lines.size(), i_count);
    }

    // The servers with UPnP on for a listening port of 5000 and the given obfuscated port.
    static bool StartServersWithUpnp(std::unique_ptr<TestServer>& o_testServer, std::unique_ptr<Server>& o_server,
                                     int i_obfuscatedPort)
    {
        if (!ServerFixture::StartServers(o_testServer, o_server))
            return false;
        // These must be written before the login or renewal that asks for the mappings, as that is
        // when the ports are needed.
        Settings::Write("use_upnp", Value("yes"));
        Settings::Write("listening_port", Value(5000));
        Settings::Write("obfuscated_listening_port", Value(i_obfuscatedPort));
        return true;
    }

    void StartForwarder()
    {
        // Takes the place of any earlier forwarder. The count of three holds only if nothing else
        // was logged since init(), so call this before other work that logs.
        mp_forwarder.reset(new PortForwarder);
        mp_forwarder->Init();
        WaitForLines(3);
        QCOMPARE(m_log.m_lines, InitLines());
        // Cleared so that later counts in the test start from zero.
        m_log.m_lines.clear();
    }

private slots:
    void initTestCase()
    {
        // The socket stands for the server connection: its local address is 127.0.0.1.
        QVERIFY(m_loopbackListener.listen(QHostAddress::LocalHost, 0));
        // No accept is needed: the system completes the connection from the listen queue, and
        // waitForConnected() works without a running event loop. Both ends are members, so the
        // local address stays readable in all tests.
        m_loopbackSocket.connectToHost(QHostAddress::LocalHost, m_loopbackListener.serverPort());
        QVERIFY(m_loopbackSocket.waitForConnected(TestSupport::kSlowMachineWaitMs));
        QCOMPARE(m_loopbackSocket.localAddress().toString(), QString("127.0.0.1"));
    }

    void init()
    {
        // A fresh gateway for each test, with no mappings, actions or description requests left
        // from the one before.
        mp_gateway.reset(new TestGateway);
        QVERIFY(mp_gateway->Start());
        // Set after Start(), when the gateway's URL is known, and before any forwarder is
        // initialised. Setting it again for each test also undoes the unreachable address that one
        // test puts there.
        qputenv(ThreadedServices::kGatewayVariable, mp_gateway->DescriptionUrl().toLatin1());
        m_log.m_lines.clear();
        SetLogSink(&m_log);
    }

    void cleanup()
    {
        // The forwarder goes while the log sink and the gateway still exist, as its worker may use
        // both until it ends.
        mp_forwarder.reset();
        // For the tests where a login made the forwarder, which no member owns. Where there is
        // none the pointer is null and the delete does nothing.
        delete portForwarder;
        SetLogSink(nullptr);
        mp_gateway.reset();
    }

    void OwnAddressChoice_data()
    {
        // clang-format off
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("controlUrl");
        QTest::addColumn<QString>("expected");

        const QStringList l_two{"10.0.0.5", "192.168.1.20"};
        QTest::newRow("reported address is used") << "192.168.1.7" << l_two << "http://10.0.0.1/ctl" << "192.168.1.7";
        QTest::newRow("router subnet wins") << "127.0.0.1" << l_two << "http://192.168.1.1:5000/ctl/IPConn"
                                            << "192.168.1.20";
        QTest::newRow("no subnet: front of the list") << "127.0.0.1" << l_two << "http://172.16.0.1/ctl"
                                                      << "10.0.0.5";
        QTest::newRow("subnet found before the front")
            << "127.0.0.1" << QStringList{"192.168.1.20", "10.0.0.5"} << "http://192.168.1.1/ctl" << "192.168.1.20";
        QTest::newRow("192.168.1 is not 192.168.10")
            << "127.0.0.1" << QStringList{"192.168.10.5", "192.168.1.20"} << "http://192.168.10.1:1900/ctl"
            << "192.168.10.5";
        // With an empty control URL there is no subnet to match, so the first IPv4 address that is
        // not loopback is taken.
        QTest::newRow("loopback and IPv6 skipped")
            << "127.0.0.1" << QStringList{"127.0.0.1", "10.1.2.3", "fe80::1", "::1"} << "" << "10.1.2.3";
        // When the list leaves no candidate, the reported address is returned, even a loopback
        // one.
        QTest::newRow("nothing usable") << "127.0.0.1" << QStringList{"127.0.0.1", "::1"} << "http://10.0.0.1/"
                                        << "127.0.0.1";
        // An empty or IPv6 report is handled like a loopback one: the list is searched.
        QTest::newRow("no address reported") << "" << l_two << "http://10.0.0.1/ctl" << "10.0.0.5";
        QTest::newRow("IPv6 reported") << "fe80::2" << l_two << "http://192.168.1.1/ctl" << "192.168.1.20";
        // A host name gives no subnet to compare and is not resolved here, so the front address is
        // used.
        QTest::newRow("router named by host name") << "127.0.0.1" << l_two << "http://router.lan/ctl"
                                                   << "10.0.0.5";
        // clang-format on
    }

    void OwnAddressChoice()
    {
        QFETCH(QString, reported);
        QFETCH(QStringList, addresses);
        QFETCH(QString, controlUrl);
        QFETCH(QString, expected);
        QList<QHostAddress> l_addresses;
        for (const QString& l_address : addresses)
            l_addresses.append(QHostAddress(l_address));
        QCOMPARE(ThreadedServices::ChooseOwnAddress(reported, l_addresses, controlUrl), expected);
    }

    void DeviceChoice()
    {
        char l_urlA[] = "http://10.0.0.1/a.xml";
        char l_urlB[] = "http://10.0.0.2/b.xml";
        char l_media[] = "urn:schemas-upnp-org:device:MediaServer:1";
        char l_printer[] = "urn:schemas-upnp-org:device:Printer:1";
        char l_gateway[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
        // The list is built from its end, as the first entry needs the address of the second. The
        // empty braces zero the other fields, which leaves pNext null and so ends the list.
        UPNPDev l_second{};
        l_second.descURL = l_urlB;
        l_second.st = l_gateway;
        UPNPDev l_first{};
        l_first.descURL = l_urlA;
        l_first.st = l_media;
        l_first.pNext = &l_second;

        QStringList l_lines;
        // The search passes over the media server and returns the second entry, with one log line
        // for each device looked at.
        QCOMPARE(ThreadedServices::ChooseDevice(&l_first, l_lines), &l_second);
        QCOMPARE(l_lines, QStringList({QString("http://10.0.0.1/a.xml, %1 skipping").arg(l_media),
                                       "http://10.0.0.2/b.xml, InternetGatewayDevice, found"}));

        // Neither is a gateway: the first is used.
        l_second.st = l_printer;
        // The function appends to the list it is given, so it is emptied before each call.
        l_lines.clear();
        QCOMPARE(ThreadedServices::ChooseDevice(&l_first, l_lines), &l_first);
        QCOMPARE(l_lines, QStringList({QString("http://10.0.0.1/a.xml, %1 skipping").arg(l_media),
                                       QString("http://10.0.0.2/b.xml, %1 skipping").arg(l_printer),
                                       QString("Defaulting to first device found, %1").arg(l_media)}));
        l_lines.clear();
        // No device at all gives null and no line, not even the one about defaulting. The cast
        // gives both sides of the comparison the same type.
        QCOMPARE(ThreadedServices::ChooseDevice(nullptr, l_lines), static_cast<const UPNPDev*>(nullptr));
        QVERIFY(l_lines.isEmpty());
    }

    void MapsBothPortsWithExactLines()
    {
        StartForwarder();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2236);
        // Two requests of three lines each: the own address is worked out anew for every port.
        WaitForLines(6);
        QCOMPARE(m_log.m_lines, OwnAddressLines() + QStringList{Line("Port 2235 successfully mapped.")} +
                                    OwnAddressLines() + QStringList{Line("Port 2236 successfully mapped.")});

        const QMap<int, TestGateway::Mapping> l_mappings = mp_gateway->Mappings();
        // The map is ordered by port, so the keys can be compared with a fixed list.
        QCOMPARE(l_mappings.keys(), QList<int>({2235, 2236}));
        for (int l_port : {2235, 2236}) {
            QCOMPARE(l_mappings[l_port].client, OwnAddress());
            QCOMPARE(l_mappings[l_port].internalPort, QString::number(l_port));
            QCOMPARE(l_mappings[l_port].description, QString("QuillfenQT"));
            // A lease, so a mapping this client can no longer renew lapses by itself.
            QCOMPARE(l_mappings[l_port].lease, QString::number(ThreadedServices::kLeaseSeconds));
        }
    }

    void ForeignMappingIsLeftAlone()
    {
        // The values are client, internal port, description and lease. This client is not our own
        // address, which is what makes the mapping foreign.
        mp_gateway->SetMapping(2235, {"192.0.2.99", "4000", "someone else", "0"});
        StartForwarder();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        WaitForLines(3);
        QCOMPARE(m_log.m_lines,
                 OwnAddressLines() +
                     QStringList{Line("Port 2235 is mapped already to 192.0.2.99, leaving that mapping alone.")});
        QCOMPARE(mp_gateway->Mappings().value(2235).client, QString("192.0.2.99"));
        // The gateway refuses the first request, so the forwarder asks who holds the port. No
        // deletion and no second attempt follow, as the holder is someone else.
        QCOMPARE(mp_gateway->Actions(), QStringList({"AddPortMapping 2235", "GetSpecificPortMappingEntry 2235"}));
    }

    void OwnMappingIsReplaced()
    {
        // The same conflict as with a foreign mapping, but the client is our own address, so the
        // forwarder may delete the entry and try again.
        mp_gateway->SetMapping(2235, {OwnAddress(), "2235", "QuillfenQT", "7200"});
        StartForwarder();
        // The hourly renewal meets its own earlier mapping the same way.
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        // Two lines for the removal, two for the own address and two for the retry.
        WaitForLines(6);
        // The removal reports first, as its batch is posted before the mapping's.
        QCOMPARE(m_log.m_lines,
                 QStringList({Line("Removing mapping for port 2235"), Line("Port mapping successfully removed.")}) +
                     OwnAddressLines() +
                     QStringList({Line("Port already mapped, attempting to remove existing mapping before retrying."),
                                  Line("Second mapping attempt successful.")}));
        QCOMPARE(mp_gateway->Actions(), QStringList({"AddPortMapping 2235", "GetSpecificPortMappingEntry 2235",
                                                     "DeletePortMapping 2235", "AddPortMapping 2235"}));
        QCOMPARE(mp_gateway->Mappings().value(2235).lease, QString::number(ThreadedServices::kLeaseSeconds));
    }

    void SwitchingOffRemovesOnlyOwnMappings()
    {
        // Already at the gateway before the forwarder starts and never asked for by it, so the
        // removal of all mappings must not touch it.
        mp_gateway->SetMapping(4000, {"192.0.2.99", "4000", "someone else", "0"});
        StartForwarder();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2236);
        WaitForLines(6);
        m_log.m_lines.clear();

        mp_forwarder->RemoveAllPortMappings();
        // Two lines for each of the two ports the forwarder mapped itself.
        WaitForLines(4);
        QCOMPARE(m_log.m_lines,
                 QStringList({Line("Removing mapping for port 2235"), Line("Port mapping successfully removed."),
                              Line("Removing mapping for port 2236"), Line("Port mapping successfully removed.")}));
        QCOMPARE(mp_gateway->Mappings().keys(), QList<int>({4000}));
    }

    void ExitRemovesMappingsBeforeReturning()
    {
        // Nothing made, nothing mapped: the exit does not wait.
        PortForwarder::RemoveMappingsBeforeExit();
        StartForwarder();
        // A forwarder now exists but has mapped nothing, so the call still has nothing to remove
        // and logs nothing.
        PortForwarder::RemoveMappingsBeforeExit();
        QVERIFY(m_log.m_lines.isEmpty());

        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        // The mapping must be finished first, so that there is one to remove and its three lines
        // do not mix with those of the removal.
        WaitForLines(3);
        m_log.m_lines.clear();
        PortForwarder::RemoveMappingsBeforeExit(TestSupport::kSlowMachineWaitMs);
        // No event loop ran: the removal is done and logged when the call returns.
        QVERIFY(mp_gateway->Mappings().isEmpty());
        // Compared at once instead of through WaitForLines(), whose event loop would hide lines
        // that were only queued.
        QCOMPARE(m_log.m_lines,
                 QStringList({Line("Removing mapping for port 2235"), Line("Port mapping successfully removed.")}));
    }

    void ExitWaitFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<int>("wait");
        // A null array stands for a variable that is not set, which is different from one set to a
        // value.
        QTest::newRow("unset") << QByteArray() << int(PortForwarder::kExitWaitMs);
        QTest::newRow("given") << QByteArray("60000") << 60000;
        // Only a positive number replaces the default; zero, a negative number and text all fall
        // back to it.
        QTest::newRow("zero") << QByteArray("0") << int(PortForwarder::kExitWaitMs);
        QTest::newRow("negative") << QByteArray("-5") << int(PortForwarder::kExitWaitMs);
        QTest::newRow("not a number") << QByteArray("long") << int(PortForwarder::kExitWaitMs);
    }

    void ExitWaitFromTheEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(int, wait);
        if (variable.isNull())
            qunsetenv(PortForwarder::kExitWaitVariable);
        else
            qputenv(PortForwarder::kExitWaitVariable, variable);
        QCOMPARE(PortForwarder::ExitWaitFromEnvironment(), wait);
        // The environment belongs to the whole process, so the variable is removed before the next
        // row or test.
        qunsetenv(PortForwarder::kExitWaitVariable);
    }

    void PermanentOnlyRouterGetsAPermanentMapping()
    {
        // The gateway now refuses a mapping with a lease, so the forwarder must ask a second time
        // with lease 0.
        mp_gateway->SetOnlyPermanentLeases(true);
        StartForwarder();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        // One line more than a plain mapping: after the two own address lines come the notice at
        // index 2 and the success at index 3.
        WaitForLines(4);
        QCOMPARE(m_log.m_lines.value(2),
                 Line("The router keeps only permanent mappings, asking again without a lease."));
        QCOMPARE(m_log.m_lines.value(3), Line("Port 2235 successfully mapped."));
        QCOMPARE(mp_gateway->Mappings().value(2235).lease, QString("0"));
    }

    void NoGatewayIsReportedAndDiscoveryRunsOnce()
    {
        // Nothing listens there: the description cannot be read.
        const QByteArray l_nowhere = "http://127.0.0.1:9/rootDesc.xml";
        // Replaces the address set by init() before the forwarder is made, so the running test
        // gateway is never asked.
        qputenv(ThreadedServices::kGatewayVariable, l_nowhere);
        mp_forwarder.reset(new PortForwarder);
        mp_forwarder->Init();
        // The second call adds no lines, even though the first attempt fails: the total of eight
        // is three for one Init(), three for the mapping and two for the removal.
        mp_forwarder->Init();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        mp_forwarder->RemovePortMapping(2235);
        WaitForLines(8);
        QCOMPARE(m_log.m_lines.mid(0, 3),
                 QStringList({Line("Initializing UPnP"), Line("Using the gateway description at " + l_nowhere),
                              Line("Device XML not found.")}));
        // Starts at index 5, after the three lines of Init() and the two about the own address.
        QCOMPARE(m_log.m_lines.mid(5), QStringList({Line("Port 2235 mapping failure, miniupnp error: -2"),
                                                    Line("Removing mapping for port 2235"),
                                                    Line("UPnP appears to not have been initialized, aborting.")}));
    }

    void DescriptionIsFetchedOncePerRun()
    {
        StartForwarder();
        // StartForwarder() has called Init() already. A repeat would log again and break the count
        // of three below, or fetch the description a second time.
        mp_forwarder->Init();
        mp_forwarder->AddPortMapping(&m_loopbackSocket, 2235);
        WaitForLines(3);
        QCOMPARE(mp_gateway->DescriptionRequests(), 1);
    }

    void FirstLoginMapsTheListeningPorts()
    {
        std::unique_ptr<TestServer> lp_testServer;
        std::unique_ptr<Server> lp_server;
        QVERIFY(StartServersWithUpnp(lp_testServer, lp_server, 5001));
        // No forwarder is made by this test: the login creates the global one and asks for both
        // ports.
        QVERIFY(ServerFixture::LogIn(*lp_server, *lp_testServer));
        QVERIFY(portForwarder != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Mappings().keys(), QList<int>({5000, 5001}),
                                  TestSupport::kSlowMachineWaitMs);

        // The hourly renewal asks again and keeps both.
        lp_server->RenewPortMapping();
        // One request from the login, then two from the renewal: the first meets our own mapping
        // and is refused, the second follows its deletion.
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Actions().count("AddPortMapping 5001"), 3,
                                  TestSupport::kSlowMachineWaitMs);
        // Waited for as well, because a port is briefly unmapped between the deletion and the new
        // mapping.
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Mappings().keys(), QList<int>({5000, 5001}),
                                  TestSupport::kSlowMachineWaitMs);
    }

    void HourlyRenewalRunsWhileLoggedOut()
    {
        std::unique_ptr<TestServer> lp_testServer;
        std::unique_ptr<Server> lp_server;
        QVERIFY(StartServersWithUpnp(lp_testServer, lp_server, 5001));
        // Without a login nothing else makes the forwarder, so the test provides it; the renewal
        // then uses it while the server is disconnected.
        StartForwarder();
        QCOMPARE(lp_server->State(), Server::StateDisconnected);
        lp_server->RenewPortMapping();
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Mappings().keys(), QList<int>({5000, 5001}),
                                  TestSupport::kSlowMachineWaitMs);
    }

    // A mapping that may have lapsed while offline is made again at the next login; a fresh one is
    // left to the hourly renewal.
    void LoginMapsAgainOnceTheLeaseMayHaveRunOut()
    {
        // Declared before the server so that it is destroyed after it. Moving this clock forward
        // lets the lease run out without waiting.
        TestClock l_clock;
        std::unique_ptr<TestServer> lp_testServer;
        std::unique_ptr<Server> lp_server;
        QVERIFY(StartServersWithUpnp(lp_testServer, lp_server, 0));
        QVERIFY(ServerFixture::LogIn(*lp_server, *lp_testServer));
        // The success must have come back before the clock moves, as the lease is counted from it.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.m_lines.contains(Line("Port 5000 successfully mapped.")),
                                 TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_gateway->Actions().count("AddPortMapping 5000"), 1);

        const auto l_logInAgain = [&] {
            // Made before the reconnect, so the signal cannot be missed, and anew on each call, so
            // the count starts from zero.
            QSignalSpy l_connected(lp_server.get(), &Server::Connected);
            lp_testServer->DropConnection();
            // The loss of the connection must be noticed first; only then is there something to
            // reconnect.
            QTRY_VERIFY_WITH_TIMEOUT(!lp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
            lp_server->AttemptReconnect();
            QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        };
        // Within the lease: nothing asked at the login. A removal queued behind anything the login
        // might have asked shows when the worker got that far.
        l_clock.AdvanceSeconds(ThreadedServices::kLeaseSeconds - 1);
        l_logInAgain();
        // Port 6000 was never mapped, so its deletion cannot be confused with anything the login
        // does.
        portForwarder->RemovePortMapping(6000);
        QTRY_VERIFY_WITH_TIMEOUT(mp_gateway->Actions().contains("DeletePortMapping 6000"),
                                 TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_gateway->Actions().count("AddPortMapping 5000"), 1);

        // A lease after the last success: mapped again.
        l_clock.AdvanceSeconds(1);
        // The clock now stands exactly kLeaseSeconds after the mapping, which already counts as
        // run out; one second earlier it did not.
        l_logInAgain();
        // The test gateway does not drop the old entry by this clock, so the new request is
        // refused, the entry deleted and the request repeated: 1 + 2 = 3.
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Actions().count("AddPortMapping 5000"), 3,
                                  TestSupport::kSlowMachineWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_gateway->Mappings().keys(), QList<int>({5000}), TestSupport::kSlowMachineWaitMs);
    }
};

// Sockets and queued calls need an event loop but no widgets, so an application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestPortForwarder)
#include "tst_PortForwarder.moc"
