#include <QDir>
#include <QFile>
#include <QtTest>

#include "store/SettingKeys.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

constexpr qint64 kAllowedGrowthKiB = 300 * 1024;

// A GIF of 24 bytes: a logical screen of 65535 x 4096 pixels and one frame of one pixel, for which
// Qt's decoder makes a canvas of the whole screen, 1 GiB.
QByteArray HugeScreenGif()
{
    const QByteArray l_screen = QByteArray::fromHex("ffff0010000000");
    const QByteArray l_frame = QByteArray::fromHex("2c000000000100010000");
    return QByteArray("GIF89a") + l_screen + l_frame + QByteArray::fromHex("3b");
}

// A figure of the process's /proc status, in KiB; -1 when it cannot be read.
qint64 StatusKiB(qint64 i_pid, const QByteArray& i_field)
{
    QFile l_status(QStringLiteral("/proc/%1/status").arg(i_pid));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith(i_field + ':'))
            return l_line.mid(i_field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Everything the client logged in its log files.
QString LoggedLines(const QString& i_home)
{
    QString l_text;
    for (const QString& l_name : QDir(i_home).entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile l_file(i_home + QLatin1Char('/') + l_name);
        if (l_file.open(QIODevice::ReadOnly))
            l_text += QString::fromUtf8(l_file.readAll());
    }
    return l_text;
}

}

// The real client against the loopback server and another user: the user opens another user's
// information from a room's user list, as a person would, and the answer carries a picture made to
// make a decoder allocate gigabytes.
class TestUserInfoEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void APictureOverTheBoundCostsNoMemoryAndIsLogged()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        PeerRelay l_relay(l_server);
        TestPeer l_bob(QStringLiteral("bob"));
        QVERIFY(l_bob.Listen());
        QVERIFY(l_bob.LogIn(l_server.Port(), l_bob.Port(), 0));

        ClientHarness l_client(l_server.Address());
        QVERIFY(l_client.WriteHomeFile(
            ".Quillfen", TestSupport::DataFileWithSettings(
                             {{SettingKey::Username, "alice"},
                              {SettingKey::Password, "secret"},
                              {SettingKey::UseUpnp, "no"},
                              {SettingKey::ListeningPort, QString::number(TestSupport::FreePort())},
                              {SettingKey::ObfuscatedListeningPort, QString::number(TestSupport::FreePort())},
                              {SettingKey::ShowDiagnostics, "yes"},
                              {SettingKey::UserLevelLogging, "yes"}})));
        QVERIFY(l_client.WriteHomeFile("ui-script", "doubleclick roomList lobby\n"
                                                    "menu userList bob|Get User Info\n"
                                                    "wait userInfoText described by bob\n"));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        QVERIFY(l_client.Start());
        QTRY_VERIFY_WITH_TIMEOUT(l_relay.ConnectionOf(QStringLiteral("alice")) != 0, kWaitMs);
        const int l_alice = l_relay.ConnectionOf(QStringLiteral("alice"));

        QVERIFY(l_server.SendFrameTo(l_alice, 64,
                                     Texts({"lobby"}) + Numbers({2}) + Texts({}) + Numbers({}) + Texts({}) +
                                         Numbers({}) + Texts({})));
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(14).isEmpty(), kWaitMs);
        QVERIFY(l_server.SendFrameTo(l_alice, 14,
                                     String("lobby") + Texts({"bob", "alice"}) + Numbers({2, 2}) + UInt32(2) +
                                         Stats(20480, 1234) + Stats(1024, 56) + Numbers({0, 0}) + Texts({"DE", "GB"})));

        // The request reaches bob over a connection of its own.
        QTRY_VERIFY2_WITH_TIMEOUT(l_bob.LinkCount() > 0 && l_bob.Messages(0).contains(TestPeer::Message(15)),
                                  l_client.Output().right(3000).constData(), kWaitMs);
        const qint64 l_pid = l_client.Process().processId();
        const qint64 l_before = StatusKiB(l_pid, "VmRSS");
        QVERIFY(l_before > 0);
        const QByteArray l_picture = HugeScreenGif();
        QCOMPARE(l_picture.size(), 24);
        QVERIFY(l_bob.SendFrame(0, TestPeer::Message(16, String("described by bob") + Byte(1) +
                                                             UInt32(static_cast<quint32>(l_picture.size())) +
                                                             l_picture + Int32(2) + Int32(0) + Byte(1))));
        QVERIFY2(l_client.WaitForOutput("ui-script: finished", kWaitMs), l_client.Output().right(3000).constData());

        // Every byte the client ever held at once, against what it held before the answer.
        const qint64 l_peak = StatusKiB(l_pid, "VmHWM");
        QVERIFY2(l_peak <= l_before + kAllowedGrowthKiB,
                 qPrintable(QStringLiteral("peak %1 KiB, before %2 KiB").arg(l_peak).arg(l_before)));
        QTRY_VERIFY_WITH_TIMEOUT(LoggedLines(l_client.HomePath()).contains("Picture of 65535 x 4096 pixels not shown"),
                                 kWaitMs);
        QVERIFY(l_client.Stop());
        QVERIFY2(l_client.ExitCode() == 0, l_client.Output().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(TestUserInfoEndToEnd)
#include "tst_UserInfoEndToEnd.moc"
