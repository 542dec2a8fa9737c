/*
 * Judges a running client from outside by the prompts it prints as answered, the frames the test
 * server receives, and the data file and exit code it leaves. The order of the steps matters. The
 * server listens first, because the client is given its address. Saved settings, prompt answers
 * and the server's replies are prepared before Start, since the client may need them at once, and
 * the exit code is read only after Stop. The server lives in the test's own process, so the waits
 * for frames keep the event loop running.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/SavedSettings.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

using TestSupport::DataFileWithSettings;

}

// The real client binary, started headless with a home folder of its own,
// against a loopback server.
class TestClientEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    // With no data file in its home folder the client asks for an account, offers to share a
    // folder, shows an information box and saves its defaults. The account dialog is turned down
    // here, so no login is tried.
    void FirstRunWritesTheDefaults()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        ClientHarness l_client(l_server.Address());
        // The answers stand in the order in which the prompts come.
        QVERIFY(l_client.SetPromptScript({"dialog:reject", "question:no", "information:ok"}));
        QVERIFY(l_client.Start());
        // This box is the last of the three prompts, so once its answer is printed the output
        // holds the other two as well and their order can be compared.
        QVERIFY2(l_client.WaitForOutput("information \"In the future\" answered ok"), l_client.Output().constData());
        const QByteArray l_output = l_client.Output();
        QVERIFY(l_output.indexOf("dialog \"Set Username/Password\"") <
                l_output.indexOf("question \"Share a folder?\""));
        QVERIFY(l_client.Stop());
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(l_client.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(l_client.ExitCode(), 0);
        // Without a user name the client never connects.
        QCOMPARE(l_server.ConnectionCount(), 0);

        const QString l_dataFile = l_client.HomePath() + "/.Quillfen";
        // The file can hold the account's password, so neither the group nor others may read it.
        // The mask keeps just those two bits: mode 0644 would leave both set and fail, 0600 leaves
        // none.
        QCOMPARE(QFileInfo(l_dataFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        SavedSettings l_saved(l_dataFile);
        QVERIFY(l_saved.IsLoaded());
        // The values are written out here rather than asked of the client's code, so a changed
        // default fails the test.
        const QList<QPair<const char*, QString>> l_expected = {
            {SettingKey::AvailabilityStatus, "available"},
            {SettingKey::SharedFolderCounter, "1"},
            {SettingKey::DownloadFolder, l_client.HomePath() + "/Quillfen Downloads"},
            {SettingKey::UploadSpeedLimit, "0"},
            {SettingKey::TransferOrderCounter, "1"},
            {SettingKey::CheckForEmptyShares, "no"},
            {SettingKey::MaxQueuedUploadsPerUser, "200"},
            {SettingKey::UploadSlots, "1"},
            {SettingKey::UploadSpeedLimitEnabled, "no"},
            {SettingKey::TransferReqCounter, "1"},
            {SettingKey::MinimizeToTray, "yes"},
            {SettingKey::ExpandNewShares, "yes"},
            {SettingKey::ChatTimestamps, "activity_based"},
            {SettingKey::FirstOpenTab, "rooms"},
            {SettingKey::ColorTransferQueued, "#3366ff"},
            {SettingKey::ColorTransferComplete, "#006400"},
            {SettingKey::ColorTransferInProgress, "#0000ff"},
            {SettingKey::ColorTransferFailed, "#ff0a47"},
            {SettingKey::ColorTransferOther, "#000000"},
            {SettingKey::ColorChatUsername, "#0033ff"},
            {SettingKey::ColorChatTimestamp, "#0066ff"},
            {SettingKey::ColorChatStatus, "#339933"},
            {SettingKey::LogRoomChat, "yes"},
            {SettingKey::LogPrivateChat, "yes"},
            {SettingKey::UseUpnp, "yes"},
            {SettingKey::ListeningPort, "2235"},
            {SettingKey::ObfuscatedListeningPort, "2236"},
            {SettingKey::DataVersion, "1"},
        };
        // The key is the failure message, as the loop alone would not tell which setting differs.
        for (const auto& l_setting : l_expected)
            QVERIFY2(l_saved.Read(l_setting.first) == l_setting.second, l_setting.first);
        // No fixed value is expected of these six, only a text that QColor can read as a colour.
        for (const char* l_paletteKey :
             {SettingKey::ColorWindowBackground, SettingKey::ColorWindowText, SettingKey::ColorInputBackground,
              SettingKey::ColorInputText, SettingKey::ColorButtonBackground, SettingKey::ColorButtonText})
            QVERIFY2(QColor(l_saved.Read(l_paletteKey)).isValid(), l_paletteKey);
        QVERIFY(!l_saved.HasValue(SettingKey::Username));
        // Run-only settings never reach the file.
        QVERIFY(!l_saved.HasValue(SettingKey::WishListSearchIndex));
    }

    // A data file that cannot be read is kept under another name, the user is told, and start-up
    // goes on. Both files are checked at the end: the kept one for the old bytes, the new one for
    // the new account.
    void UnreadableDataFileIsKeptAsideAndStartUpGoesOn()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        ClientHarness l_client(l_server.Address());
        const QByteArray l_whole =
            DataFileWithSettings({{SettingKey::Username, "alice"}, {SettingKey::Password, "secret"}});
        // Three bytes off the end leave a file that begins properly and stops too soon, so the
        // load fails on its content and not on a missing or empty file.
        const QByteArray l_cut = l_whole.left(l_whole.size() - 3);
        QVERIFY(l_client.WriteHomeFile(".Quillfen", l_cut));
        // One answer more than a plain first run needs, because the loading error comes before the
        // account dialog. The accept answer also fills the two fields it names.
        QVERIFY(l_client.SetPromptScript(
            {"information:ok", "dialog:accept usernameEdit=bob passwordEdit=pw", "question:no", "information:ok"}));
        l_server.AcceptLogins();
        QVERIFY(l_client.Start());
        QVERIFY2(l_client.WaitForOutput("information \"Error loading configuration data\" answered ok"),
                 l_client.Output().constData());
        // Start-up goes on as a first run, and logs in with the account just entered.
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(1).size() == 1, TestSupport::kSlowMachineWaitMs);
        // Only the start is compared, as further login fields follow the name and password. A
        // client that had used the cut file's account would send alice here.
        QVERIFY(l_server.FramesWithCode(1).at(0).payload.startsWith(String("bob") + String("pw")));
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);

        QFile l_aside(l_client.HomePath() + "/.Quillfen.unreadable");
        QVERIFY(l_aside.open(QIODevice::ReadOnly));
        // The kept copy must equal the cut file byte for byte, so that nothing the user might
        // still recover is lost.
        QCOMPARE(l_aside.readAll(), l_cut);
        SavedSettings l_saved(l_client.HomePath() + "/.Quillfen");
        QVERIFY(l_saved.IsLoaded());
        QCOMPARE(l_saved.Read(SettingKey::Username), QString("bob"));
    }

    // A client started while another runs on the same home folder must end with success, and the
    // first must keep running with its account unchanged.
    void SecondStartExitsAtOnceAndLeavesTheFirstAlone()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        ClientHarness l_first(l_server.Address());
        const QByteArray l_data =
            DataFileWithSettings({{SettingKey::Username, "alice"}, {SettingKey::Password, "secret"}});
        QVERIFY(l_first.WriteHomeFile(".Quillfen", l_data));
        QVERIFY(l_first.Start());
        // The login shows that the first client is up and has read its settings, so the second
        // start really meets a running one.
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(1).size() == 1, TestSupport::kSlowMachineWaitMs);

        QProcess l_second;
        // The copied environment gives the second process the first one's home folder. Another
        // ClientHarness would bring a home of its own, and the two would not meet.
        QProcessEnvironment l_environment = l_first.Process().processEnvironment();
        l_second.setProcessEnvironment(l_environment);
        l_second.start(l_first.Process().program(), QStringList());
        // False on a timeout, so a second client that stays open fails here.
        QVERIFY(l_second.waitForFinished(TestSupport::kSlowMachineWaitMs));
        QCOMPARE(l_second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(l_second.exitCode(), 0);
        QVERIFY(l_first.IsRunning());
        // The first saves its own changes within half a minute, perhaps meanwhile on a slow machine;
        // a second start that wrote the file would have nothing of the first's to write.
        SavedSettings l_saved(l_first.HomePath() + "/.Quillfen");
        QVERIFY(l_saved.IsLoaded());
        QCOMPARE(l_saved.Read(SettingKey::Username), QString("alice"));
        QCOMPARE(l_saved.Read(SettingKey::Password), QString("secret"));
        QCOMPARE(l_server.FramesWithCode(1).size(), 1);
        QVERIFY(l_first.Stop());
        QCOMPARE(l_first.ExitCode(), 0);
    }

    void LogsInAndAcknowledgesAPrivateMessage()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        ClientHarness l_client(l_server.Address());
        QVERIFY(l_client.WriteHomeFile(".Quillfen", DataFileWithSettings({{SettingKey::Username, "alice"},
                                                                          {SettingKey::Password, "secret"},
                                                                          {SettingKey::UseUpnp, "no"}})));
        QVERIFY(l_client.Start());
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(1).size() == 1, TestSupport::kSlowMachineWaitMs);
        // The server hands out payloads alone. Framing this one again lets the whole message be
        // compared, header included.
        const QByteArray l_login = Frame(1, l_server.FramesWithCode(1).at(0).payload);
        // 71 bytes are 8 of header, 4 + 5 for alice, 4 + 6 for secret, 4 for the first number, 4 +
        // 32 for the hexadecimal text and 4 for the last number. Each text has its length in four
        // bytes before it.
        QCOMPARE(l_login.size(), 71);
        QCOMPARE(l_login, Frame(1, String("alice") + String("secret") + UInt32(157) +
                                       String("c4e31313222cf05fcdd1fc068af5570e") + UInt32(100)));
        // The acceptance went out before this message, so the client reads it logged in.
        QVERIFY(l_server.SendFrame(22, Int32(4711) + Int32(1700000000) + String("bob") + String("hello") + Byte(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(23).isEmpty(), TestSupport::kSlowMachineWaitMs);
        // The acknowledgement carries nothing but the message's id, the first number in the frame
        // sent above.
        QCOMPARE(l_server.FramesWithCode(23).at(0).payload, Int32(4711));

        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(l_client.ExitCode(), 0);
        SavedSettings l_saved(l_client.HomePath() + "/.Quillfen");
        QCOMPARE(l_saved.Read(SettingKey::Username), QString("alice"));
    }

    // Messages that lack their last field are still used: first the login reply, then a private
    // message.
    void ShortLoginReplyLogsInAndACutPrivateMessageIsAcknowledged()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        // Accepted, without the supporter byte.
        l_server.QueueReply(1, Frame(1, Byte(1) + String("Welcome") + UInt32(0x0100007f) + String("")));
        ClientHarness l_client(l_server.Address());
        QVERIFY(l_client.WriteHomeFile(".Quillfen", DataFileWithSettings({{SettingKey::Username, "alice"},
                                                                          {SettingKey::Password, "secret"},
                                                                          {SettingKey::UseUpnp, "no"}})));
        QVERIFY(l_client.Start());
        // Logged in: the duties after the login go out.
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(92).isEmpty(), TestSupport::kSlowMachineWaitMs);
        // A single connection shows that the short reply was not taken for a failure and followed
        // by a new attempt.
        QCOMPARE(l_server.ConnectionCount(), 1);

        // Without its last byte, the message is still shown and acknowledged.
        QVERIFY(l_server.SendFrame(22, Int32(4712) + Int32(1700000000) + String("bob") + String("hello")));
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(23).isEmpty(), TestSupport::kSlowMachineWaitMs);
        // The id stands at the front of the message, so the missing last byte does not touch it.
        QCOMPARE(l_server.FramesWithCode(23).at(0).payload, Int32(4712));
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
    }

    // A reply without any content must not count as a login. The user is told, and the client
    // stays running but disconnected until it is stopped.
    void EmptyLoginReplyIsARefusalWithItsBox()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        // This frame has a code and no payload, so even the leading byte that an accepting reply
        // carries is absent.
        l_server.QueueReply(1, Frame(1));
        ClientHarness l_client(l_server.Address());
        QVERIFY(l_client.WriteHomeFile(".Quillfen", DataFileWithSettings({{SettingKey::Username, "alice"},
                                                                          {SettingKey::Password, "secret"},
                                                                          {SettingKey::UseUpnp, "no"}})));
        // Answers the failure box; the wait below looks for the line printed once that has
        // happened.
        QVERIFY(l_client.SetPromptScript({"information:ok"}));
        QVERIFY(l_client.Start());
        // The test server answers only while this loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(l_client.Output().contains("information \"Login Failure\" answered ok"),
                                 TestSupport::kSlowMachineWaitMs);
        // Refused: the connection ends and nothing logs in again by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.HasClient(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_server.ConnectionCount(), 1);
        QCOMPARE(l_server.FramesWithCode(1).size(), 1);
        QVERIFY(l_client.Stop());
        QVERIFY2(l_client.ExitCode() == 0, l_client.Output().constData());
    }
};

// The test process needs an event loop for its server and its waits but no display, so it runs on
// a QCoreApplication.
QTEST_GUILESS_MAIN(TestClientEndToEnd)
#include "tst_ClientEndToEnd.moc"
