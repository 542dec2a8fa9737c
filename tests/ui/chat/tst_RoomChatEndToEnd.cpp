#include <QtTest>

#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

// A data file holding only the account, as the client's own store code writes it.
QByteArray AccountDataFile()
{
    return TestSupport::DataFileWithSettings(
        {{SettingKey::Username, "alice"}, {SettingKey::Password, "secret"}, {SettingKey::UseUpnp, "no"}});
}

}

// The real client against the loopback server: the user joins a room from the
// room list, reads a line in it and answers, as a person would, through the
// window. With QUILLFEN_CHAT_SCREENSHOT set (tools/screenshot-chat.sh), the
// window is saved there at the end.
class TestRoomChatEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void JoinReadAndSayALine()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        ClientHarness l_client(l_server.Address());
        QVERIFY(l_client.WriteHomeFile(".Quillfen", AccountDataFile()));
        QStringList l_steps = {"doubleclick roomList lobby", "wait chatView hello from <bob>",
                               "type chatEdit hi bob & all", "wait chatView hi bob & all"};
        const QString l_screenshot = qEnvironmentVariable("QUILLFEN_CHAT_SCREENSHOT");
        QStringList l_arguments;
        if (!l_screenshot.isEmpty()) {
            l_client.SetEnvironment("QT_QPA_PLATFORM", qEnvironmentVariable("QUILLFEN_CHAT_PLATFORM", "offscreen"));
            l_steps << "screenshot " + l_screenshot;
            // The window's geometry for the picture ("1920x1080+0+0"), else its own default.
            const QString l_geometry = qEnvironmentVariable("QUILLFEN_CHAT_GEOMETRY");
            if (!l_geometry.isEmpty())
                l_arguments << "-qwindowgeometry" << l_geometry;
        }
        QVERIFY(l_client.WriteHomeFile("ui-script", l_steps.join('\n').toUtf8() + '\n'));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        QVERIFY(l_client.Start(l_arguments));
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(1).size() == 1, TestSupport::kSlowMachineWaitMs);

        // The room list the server sends after a login; the user double-clicks "lobby".
        QVERIFY(l_server.SendFrame(64, Texts({"lobby", "music"}) + Numbers({2, 7}) + Texts({}) + Numbers({}) +
                                           Texts({}) + Numbers({}) + Texts({})));
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(14).isEmpty(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_server.FramesWithCode(14).at(0).payload, String("lobby") + Int32(0));

        QVERIFY(l_server.SendFrame(14, String("lobby") + Texts({"bob", "alice"}) + Numbers({2, 2}) + UInt32(2) +
                                           Stats(20480, 1234) + Stats(1024, 56) + Numbers({0, 0}) +
                                           Texts({"DE", "GB"})));
        QVERIFY(l_server.SendFrame(13, String("lobby") + String("bob") + String("hello from <bob>")));

        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(13).isEmpty(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_server.FramesWithCode(13).at(0).payload, String("lobby") + String("hi bob & all"));
        // The server relays the user's own line back into the room.
        QVERIFY(l_server.SendFrame(13, String("lobby") + String("alice") + String("hi bob & all")));
        QVERIFY2(l_client.WaitForOutput("ui-script: finished"), l_client.Output().constData());

        QFile l_log(l_client.HomePath() + "/Quillfen Chat Logs/Rooms/lobby.log");
        QVERIFY(l_log.open(QIODevice::ReadOnly));
        const QList<QByteArray> l_lines = l_log.readAll().split('\n');
        QCOMPARE(l_lines.size(), 3);
        QVERIFY(l_lines.at(0).endsWith("][bob] hello from <bob>"));
        QVERIFY(l_lines.at(1).endsWith("][alice] hi bob & all"));

        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRoomChatEndToEnd)
#include "tst_RoomChatEndToEnd.moc"
