#include <QElapsedTimer>
#include <QtTest>

#include "store/SettingKeys.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

using TestSupport::DataFileWithSettings;

// The half-minute retry tick, then a connection and a login on a busy machine under the sanitizers.
constexpr int kTickWaitMs = 90000;

bool PrepareAccount(ClientHarness& io_client)
{
    return io_client.WriteHomeFile(".Quillfen", DataFileWithSettings({{SettingKey::Username, "alice"},
                                                                      {SettingKey::Password, "secret"},
                                                                      {SettingKey::UseUpnp, "no"}}));
}

// Logged in on that connection: the duties after the login asked for the own privileges there.
bool LoggedInOn(const TestServer& i_server, int i_connection)
{
    for (const TestServer::Frame& l_frame : i_server.FramesWithCode(92))
        if (l_frame.connection == i_connection)
            return true;
    return false;
}

}

// The real client against a server that goes away, breaks off a login or hangs: it tells the user
// once and comes back by itself.
class TestServerRetryEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void LoginCutShortIsToldAsAConnectionFailureAndTriedAgain_data()
    {
        QTest::addColumn<QByteArray>("replyBeforeClose");
        QTest::newRow("closed at the login") << QByteArray();
        QTest::newRow("half a reply, then closed") << LoginAccepted().left(LoginAccepted().size() / 2);
    }

    void LoginCutShortIsToldAsAConnectionFailureAndTriedAgain()
    {
        QFETCH(QByteArray, replyBeforeClose);
        TestServer l_server;
        QVERIFY(l_server.Listen());
        bool l_cut = false;
        connect(&l_server, &TestServer::FrameReceived, this, [&](const TestServer::Frame& i_frame) {
            if (i_frame.code != 1 || l_cut)
                return;
            l_cut = true;
            if (!replyBeforeClose.isEmpty())
                l_server.SendRaw(replyBeforeClose);
            l_server.DropConnection();
            l_server.AcceptLogins();
        });
        ClientHarness l_client(l_server.Address());
        QVERIFY(PrepareAccount(l_client));
        QVERIFY(l_client.SetPromptScript({"information:ok"}));
        QVERIFY(l_client.Start());

        QTRY_VERIFY_WITH_TIMEOUT(l_client.Output().contains("information \"Login Interrupted\" answered ok"),
                                 TestSupport::kSlowMachineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedInOn(l_server, 2), kTickWaitMs);
        QCOMPARE(l_server.FramesWithCode(1).size(), 2);
        QVERIFY2(!l_client.Output().contains("Login Failure"), l_client.Output().constData());
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
    }

    // The box says the client tries again by itself; it must, while nobody closes the box, and the
    // box goes once the login is back.
    void StartedWithTheServerDownLogsInUnderTheOpenBox()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        const quint16 l_port = l_server.Port();
        const QString l_address = l_server.Address();
        l_server.Close();

        ClientHarness l_client(l_address);
        QVERIFY(PrepareAccount(l_client));
        QVERIFY(l_client.SetPromptScript({"information:open"}));
        QVERIFY(l_client.Start());
        QTRY_VERIFY_WITH_TIMEOUT(l_client.Output().contains("information \"Server Not Reachable\" left open"),
                                 TestSupport::kSlowMachineWaitMs);

        QVERIFY(l_server.Listen(l_port));
        l_server.AcceptLogins();
        QElapsedTimer l_up;
        l_up.start();
        QTRY_VERIFY_WITH_TIMEOUT(LoggedInOn(l_server, 1), kTickWaitMs);
        qInfo("logged in %.1f s after the server came up", l_up.elapsed() / 1000.0);
        QTRY_VERIFY_WITH_TIMEOUT(
            l_client.Output().contains("information \"Server Not Reachable\" closed by the program"),
            TestSupport::kSlowMachineWaitMs);
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
    }

    // A server that stops answering under an open connection is noticed, and the client logs in again
    // once it answers. The client's silence interval is shortened unless the environment gives one,
    // though not below what a busy machine may keep this process from answering a probe.
    void HungServerIsNoticedAndLeft()
    {
        const int l_interval = qEnvironmentVariableIsSet("QUILLFEN_SERVER_SILENCE_MS")
                                   ? qEnvironmentVariableIntValue("QUILLFEN_SERVER_SILENCE_MS")
                                   : 5000;
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        // The answer to the probe.
        l_server.SetStandingReply(92, Frame(92, Int32(0)));
        ClientHarness l_client(l_server.Address());
        l_client.SetEnvironment("QUILLFEN_SERVER_SILENCE_MS", QString::number(l_interval));
        QVERIFY(PrepareAccount(l_client));
        QVERIFY(l_client.Start());
        QTRY_VERIFY_WITH_TIMEOUT(LoggedInOn(l_server, 1), TestSupport::kSlowMachineWaitMs);

        // A quiet server that answers the probes is kept.
        const int l_probes = l_server.FramesWithCode(92).size();
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(92).size() >= l_probes + 2, 5 * l_interval + 30000);
        QVERIFY(l_server.HasClient());
        QCOMPARE(l_server.ConnectionCount(), 1);

        l_server.SetHung(true);
        QElapsedTimer l_hung;
        l_hung.start();
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.HasClient(), 4 * l_interval + 30000);
        const qint64 l_noticedMs = l_hung.elapsed();
        l_server.SetHung(false);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedInOn(l_server, 2), kTickWaitMs);
        qInfo("hung server noticed after %.1f s, logged in again %.1f s after it hung", l_noticedMs / 1000.0,
              l_hung.elapsed() / 1000.0);
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerRetryEndToEnd)
#include "tst_ServerRetryEndToEnd.moc"
