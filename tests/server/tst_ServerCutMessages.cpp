/*
 * Checks what the client makes of a login reply, a private message, a privileges reply and an
 * administrator message when their bytes stop short or announce a refused length. The _data
 * methods slice a valid payload at each length and work out what should survive; the matching
 * tests feed it in through the test server and compare signals, settings and replies. The login
 * reply is queued before connecting, while the other three go out after a login with a marker
 * message behind them, whose arrival shows that the one before it was handled.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

// How many whole fields of a message fit in its first i_cut bytes.
int WholeFields(const QList<QByteArray>& i_fields, int i_cut)
{
    // Running end offset of the fields so far. With fields of 4, 4, 7, 9 and 1 bytes and a cut at
    // 10, the ends are 4, 8 and 15; 15 lies past the cut, so the result is 2. A cut exactly at 15
    // counts the third field as whole.
    int l_end = 0;
    int l_whole = 0;
    for (const QByteArray& l_field : i_fields) {
        l_end += l_field.size();
        if (l_end > i_cut)
            break;
        ++l_whole;
    }
    return l_whole;
}

QByteArray Joined(const QList<QByteArray>& i_fields)
{
    QByteArray l_bytes;
    for (const QByteArray& l_field : i_fields)
        l_bytes += l_field;
    return l_bytes;
}

}

// Server messages cut at every byte, sent through the real socket: each field
// the cut leaves whole is read, the cut one and every later one read as empty or
// 0, and the message is still acted on.
class TestServerCutMessages final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private:
    // Sends the frame, then an administrator message that marks its end.
    bool SendThenMark(quint32 i_code, const QByteArray& i_payload)
    {
        // Both frames go out in one write and are handled in order, so once "end" is the latest
        // administrator message the frame under test is done as well. The last text is checked and
        // not the count, since the frame under test may be an administrator message itself.
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        if (!mp_testServer->SendRaw(Frame(i_code, i_payload) + Frame(66, String("end"))))
            return false;
        return QTest::qWaitFor([&] { return !l_admin.isEmpty() && l_admin.last().at(0).toString() == "end"; },
                               TestSupport::kSlowMachineWaitMs);
    }

private slots:
    // QSignalSpy keeps arguments as QVariant, so the time_t that PrivateChat carries has to be a
    // registered type.
    void initTestCase() { qRegisterMetaType<time_t>("time_t"); }

    void init() { QVERIFY(StartServers()); }

    void cleanup() { StopServers(); }

    void LoginReply_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("supporter");

        // Whatever follows the accepted byte is cut, the login stands; only the
        // whole supporter byte makes a supporter.
        const QByteArray l_accepted = Byte(1) + String("Welcome") + UInt32(7) + String("x") + Byte(1);
        // The reply is 1 + 11 + 4 + 5 + 1 = 22 bytes, which gives 23 rows. A cut at 0 leaves no
        // accepted byte and counts as a refusal without a reason; cuts at 1 to 21 log in without
        // making a supporter.
        for (int l_cut = 0; l_cut <= l_accepted.size(); ++l_cut)
            QTest::addRow("accepted cut at %d", l_cut)
                << l_accepted.left(l_cut) << (l_cut >= 1) << QString() << (l_cut == l_accepted.size());
        const QByteArray l_refused = Byte(0) + String("INVALIDPASS");
        // Starts at 1 because the empty payload is already the first row above. The reason needs
        // all 16 bytes; at 15 it reads as empty, not as a shortened INVALIDPAS.
        for (int l_cut = 1; l_cut <= l_refused.size(); ++l_cut)
            QTest::addRow("refused cut at %d", l_cut)
                << l_refused.left(l_cut) << false << (l_cut == l_refused.size() ? "INVALIDPASS" : "") << false;
        QTest::newRow("reason with a refused length")
            << Byte(0) + UInt32(0x20001) + QByteArray("INVALIDPASS") << false << QString() << false;
        QTest::newRow("trailing bytes are ignored") << l_accepted + QByteArray("\x05\x06", 2) << true << QString() << true;
        // clang-format on
    }

    void LoginReply()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, accepted);
        QFETCH(QString, reason);
        QFETCH(bool, supporter);
        // Stored up front so that both outcomes show: an accepted login has to remove it unless
        // the supporter byte came through, and a refused one has to leave it alone.
        Settings::Write("is_supporter", Value("yes"));
        mp_testServer->QueueReply(1, Frame(1, payload));
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        mp_server->Connect();
        // Waiting for the sum ends the wait at whichever signal comes first, so a wrong outcome
        // fails in the checks below and not by a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count() + l_failed.count(), 1, TestSupport::kSlowMachineWaitMs);

        if (accepted) {
            QCOMPARE(l_connected.count(), 1);
            QVERIFY(mp_server->IsConnected());
            QCOMPARE(Settings::HasValue("is_supporter"), supporter);
            return;
        }
        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed.at(0).at(0).toString(), reason);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
        QCOMPARE(Settings::Read("is_supporter"), QString("yes"));
    }

    void PrivateMessage_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint32>("id");
        QTest::addColumn<qint32>("time");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("spontaneous");

        const QList<QByteArray> l_fields = {Int32(4711), Int32(1700000000), String("bob"), String("hello"), Byte(1)};
        const QByteArray l_whole = Joined(l_fields);
        for (int l_cut = 0; l_cut <= l_whole.size(); ++l_cut)
        {
            // A cut at 10 gives 2 here, so the id and time are expected as sent, while user, text
            // and the flag fall back.
            const int l_read = WholeFields(l_fields, l_cut);
            QTest::addRow("cut at %d", l_cut)
                << l_whole.left(l_cut) << (l_read > 0 ? 4711 : 0) << (l_read > 1 ? 1700000000 : 0)
                << (l_read > 2 ? "bob" : "") << (l_read > 3 ? "hello" : "") << (l_read > 4);
        }
        // A refused length spoils its field and every later one, though bytes follow.
        QTest::newRow("user with a refused length")
            << Int32(9) + Int32(5) + UInt32(0x20001) + String("hello") + Byte(1) << 9 << 5 << "" << "" << false;
        // clang-format on
    }

    void PrivateMessage()
    {
        QFETCH(QByteArray, payload);
        QFETCH(qint32, id);
        QFETCH(qint32, time);
        QFETCH(QString, user);
        QFETCH(QString, text);
        QFETCH(bool, spontaneous);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        mp_testServer->ClearFrames();
        QSignalSpy l_chats(mp_server.get(), &Server::PrivateChat);
        QVERIFY(SendThenMark(22, payload));

        QCOMPARE(l_chats.count(), 1);
        QCOMPARE(l_chats.at(0).at(0).toString(), user);
        QCOMPARE(l_chats.at(0).at(1).toString(), text);
        QCOMPARE(l_chats.at(0).at(2).value<time_t>(), static_cast<time_t>(time));
        QCOMPARE(l_chats.at(0).at(3).toBool(), spontaneous);
        // The acknowledgement travels back over the socket, so it has to be waited for. It repeats
        // the id as it was read: 4711 if that came whole, 0 if the cut fell within its four bytes.
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(23).size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_testServer->FramesWithCode(23).at(0).payload, Int32(id));
        QVERIFY(mp_server->IsConnected());
    }

    void OwnPrivileges_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("timeLeft");
        QTest::addColumn<QString>("supporter");
        const QByteArray l_whole = Int32(3600);
        // 3600 goes out as the bytes 10 0e 00 00, so a cut at 2 already holds both nonzero bytes.
        // Expecting 0 there shows that a partial number is dropped, not padded.
        for (int l_cut = 0; l_cut < l_whole.size(); ++l_cut)
            QTest::addRow("cut at %d", l_cut) << l_whole.left(l_cut) << "0" << "";
        QTest::newRow("whole") << l_whole << "3600" << "yes";
        // clang-format on
    }

    void OwnPrivileges()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, timeLeft);
        QFETCH(QString, supporter);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        // Cleared after the login, which handles this setting too, so that the value read at the
        // end comes from message 92 alone.
        Settings::Clear("is_supporter");
        QSignalSpy l_privileges(mp_server.get(), &Server::ReceivedOwnPrivilegesStatus);
        QVERIFY(SendThenMark(92, payload));
        QCOMPARE(l_privileges.count(), 1);
        QCOMPARE(QString::number(l_privileges.at(0).at(0).toInt()), timeLeft);
        QCOMPARE(Settings::Read("privileges_time_left"), timeLeft);
        QCOMPARE(Settings::Read("is_supporter"), supporter);
    }

    void AdminMessage_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message");
        const QByteArray l_whole = String("maintenance at noon");
        for (int l_cut = 0; l_cut < l_whole.size(); ++l_cut)
            QTest::addRow("cut at %d", l_cut) << l_whole.left(l_cut) << "";
        QTest::newRow("whole") << l_whole << "maintenance at noon";
        QTest::newRow("refused length") << UInt32(0x20001) + QByteArray("maintenance") << "";
        // Forty bytes are announced and five follow: the text is dropped whole, not shortened to
        // what is there.
        QTest::newRow("length beyond the payload") << UInt32(40) + QByteArray("short") << "";
        // clang-format on
    }

    void AdminMessage()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        QVERIFY(SendThenMark(66, payload));
        // The row's own message and the marker from SendThenMark; a text that could not be read is
        // still announced.
        QCOMPARE(l_admin.count(), 2);
        QCOMPARE(l_admin.at(0).at(0).toString(), message);
    }
};

QTEST_GUILESS_MAIN(TestServerCutMessages)
#include "tst_ServerCutMessages.moc"
