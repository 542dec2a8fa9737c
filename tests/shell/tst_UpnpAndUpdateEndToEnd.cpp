#include <QTemporaryDir>
#include <QtTest>

#include "server/PortForwarder.h"
#include "server/ThreadedServices.h"
#include "server/UpdateChecker.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestGateway.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::DataFileWithSettings;

}

// The real client with UPnP on, against a loopback server, gateway and web host:
// the login maps both listening ports, the version file is read once, and the
// exit removes the mappings.
class TestUpnpAndUpdateEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void MapsAtLoginChecksOnceAndUnmapsAtExit()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        TestGateway l_gateway;
        QVERIFY(l_gateway.Start());
        // A mapping that belongs to another host on the network. It has to be there before the
        // client starts, so that the final check can tell removing the client's own ports from
        // clearing the whole table.
        l_gateway.SetMapping(6000, {"192.0.2.99", "6000", "someone else", "0"});
        // The handler ignores the request and gives the same body for every path; the checks below
        // count only requests for the version file.
        TestHttpServer l_webHost([](const HttpRequest&) {
            HttpResponse l_response;
            l_response.body = "20130201\nhttp://127.0.0.1/files\nQuillfenQT-0.2\nFaster\n";
            return l_response;
        });
        QVERIFY(l_webHost.Start());

        ClientHarness l_client(l_server.Address());
        l_client.SetEnvironment(ThreadedServices::kGatewayVariable, l_gateway.DescriptionUrl());
        l_client.SetEnvironment("QUILLFEN_WEB_HOST", l_webHost.Address());
        // The exit's wait for the router would run out on a busy machine before the worker got to it.
        l_client.SetEnvironment(PortForwarder::kExitWaitVariable, QString::number(TestSupport::kSlowMachineWaitMs));
        QVERIFY(
            l_client.WriteHomeFile(".Quillfen", DataFileWithSettings({{SettingKey::Username, "alice"},
                                                                      {SettingKey::Password, "secret"},
                                                                      {SettingKey::UseUpnp, "yes"},
                                                                      {SettingKey::ListeningPort, "5000"},
                                                                      {SettingKey::ObfuscatedListeningPort, "5001"}})));
        QVERIFY(l_client.Start());
        // The two ports from the settings file join the 6000 set above.
        QTRY_COMPARE_WITH_TIMEOUT(l_gateway.Mappings().keys(), QList<int>({5000, 5001, 6000}),
                                  TestSupport::kSlowMachineWaitMs);
        // This passes as soon as the first request is counted and cannot see a later one, which is
        // why the count is compared again after the exit.
        QTRY_COMPARE_WITH_TIMEOUT(l_webHost.RequestCount(UpdateChecker::kVersionFilePath), 1,
                                  TestSupport::kSlowMachineWaitMs);

        // The exit may spend up to one kSlowMachineWaitMs waiting for the router, as set above;
        // the doubled limit leaves as much again for the rest of the shutdown.
        QVERIFY(l_client.Stop(2 * TestSupport::kSlowMachineWaitMs));
        QCOMPARE(l_client.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(l_client.ExitCode(), 0);
        // No retry is needed, since the client has ended and can change nothing more. 5000 and
        // 5001 must be gone and 6000 untouched.
        QCOMPARE(l_gateway.Mappings().keys(), QList<int>({6000}));
        QCOMPARE(l_webHost.RequestCount(UpdateChecker::kVersionFilePath), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpnpAndUpdateEndToEnd)
#include "tst_UpnpAndUpdateEndToEnd.moc"
