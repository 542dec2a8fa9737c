#include <QtTest>

#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestServer.h"

using namespace ServerBytes;

namespace {

// A data file holding only the account, as the client's own store code writes it.
QByteArray AccountDataFile()
{
    Data l_store;
    DataSaver l_saver(&l_store);
    Settings::DeclareSavedTypes(l_store, l_saver);
    const QList<QPair<const char*, QString>> l_settings = {
        {SettingKey::Username, "alice"}, {SettingKey::Password, "secret"}, {SettingKey::UseUpnp, "no"}};
    for (const auto& l_setting : l_settings)
        l_store[Settings::KeyType]->GetItem(Value(l_setting.first)) +=
            l_store[Settings::ValueType]->GetItem(Value(l_setting.second));
    QTemporaryDir l_folder;
    const QString l_path = l_folder.filePath("data");
    l_saver.Save(l_path);
    QFile l_file(l_path);
    l_file.open(QIODevice::ReadOnly);
    return l_file.readAll();
}

QByteArray StringList(const QList<QByteArray>& i_items)
{
    QByteArray l_bytes = UInt32(quint32(i_items.size()));
    for (const QByteArray& l_item : i_items)
        l_bytes += String(l_item);
    return l_bytes;
}

QByteArray IntList(const QList<qint32>& i_items)
{
    QByteArray l_bytes = UInt32(quint32(i_items.size()));
    for (qint32 l_item : i_items)
        l_bytes += Int32(l_item);
    return l_bytes;
}

// Average speed, a 64-bit number, shared files, a further number.
QByteArray Statistics(quint32 i_speed, quint32 i_files)
{
    return UInt32(i_speed) + UInt32(0) + UInt32(0) + UInt32(i_files) + UInt32(0);
}

bool WaitForOutput(ClientHarness& io_client, const QByteArray& i_text, int i_timeoutMs = 60000)
{
    QElapsedTimer l_timer;
    l_timer.start();
    while (!io_client.Output().contains(i_text))
    {
        if (!io_client.IsRunning() || l_timer.elapsed() > i_timeoutMs)
            return false;
        io_client.Process().waitForReadyRead(200);
    }
    return true;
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
        if (!l_screenshot.isEmpty())
        {
            l_client.SetEnvironment("QT_QPA_PLATFORM", qEnvironmentVariable("QUILLFEN_CHAT_PLATFORM", "offscreen"));
            l_steps << "screenshot " + l_screenshot;
        }
        QVERIFY(l_client.WriteHomeFile("ui-script", l_steps.join('\n').toUtf8() + '\n'));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        QVERIFY(l_client.Start());
        QTRY_VERIFY_WITH_TIMEOUT(l_server.FramesWithCode(1).size() == 1, 30000);

        // The room list the server sends after a login; the user double-clicks "lobby".
        QVERIFY(l_server.SendFrame(64, StringList({"lobby", "music"}) + IntList({2, 7}) + StringList({}) +
                                           IntList({}) + StringList({}) + IntList({}) + StringList({})));
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(14).isEmpty(), 30000);
        QCOMPARE(l_server.FramesWithCode(14).at(0).payload, String("lobby") + Int32(0));

        QVERIFY(l_server.SendFrame(14, String("lobby") + StringList({"bob", "alice"}) + IntList({2, 2}) + UInt32(2) +
                                           Statistics(20480, 1234) + Statistics(1024, 56) + IntList({0, 0}) +
                                           StringList({"DE", "GB"})));
        QVERIFY(l_server.SendFrame(13, String("lobby") + String("bob") + String("hello from <bob>")));

        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(13).isEmpty(), 30000);
        QCOMPARE(l_server.FramesWithCode(13).at(0).payload, String("lobby") + String("hi bob & all"));
        // The server relays the user's own line back into the room.
        QVERIFY(l_server.SendFrame(13, String("lobby") + String("alice") + String("hi bob & all")));
        QVERIFY2(WaitForOutput(l_client, "ui-script: finished"), l_client.Output().constData());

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
