/*
 * Checks how the client handles messages about private chats and private rooms: what it answers,
 * what it records in the store and which signals it sends. Each test starts logged in, passes
 * messages to the client through Handle, and then reads the store or a signal spy. Where the
 * answers matter, SentFor runs the messages and returns the frames that reached the test server,
 * up to a keep-alive that closes the list.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;
using namespace ServerHandling;

namespace {

// Payload of message 22, in wire order: id, time, user, text and a closing flag byte. Time and
// flag are fixed, as no test here depends on them.
QByteArray PrivateMessage(qint32 i_id, const char* ip_user, const QString& i_text)
{
    return Int32(i_id) + Int32(1700000000) + String(ip_user) + String(i_text) + Byte(0);
}

}

// Private messages, always acknowledged, and the private rooms' members,
// operators and our own roles.
class TestServerPrivateMessages final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private:
    // What the client sent for the messages handled in i_handle: a keep-alive marks the end.
    QList<QByteArray> SentFor(const std::function<void()>& i_handle)
    {
        // Frames left from the login would otherwise be counted as answers. The wait ends when the
        // newest frame is the keep-alive, code 32, which is then cut off the result. On a timeout
        // the result is a text that matches no expected frame, so the caller's comparison fails
        // and prints the cause.
        mp_testServer->ClearFrames();
        i_handle();
        mp_server->EveryFiveMinutes();
        if (!QTest::qWaitFor(
                [this] { return mp_testServer->FrameCount() > 0 && mp_testServer->Frames().last().code == 32; },
                TestSupport::kSlowMachineWaitMs))
            return {QByteArray("no keep-alive arrived")};
        return ServerFixture::FramesAsBytes(mp_testServer->Frames().mid(0, mp_testServer->FrameCount() - 1));
    }

private slots:
    void initTestCase() { qRegisterMetaType<time_t>("time_t"); }

    void init()
    {
        QVERIFY(StartServers());
        QVERIFY(LogIn());
    }

    void cleanup() { StopServers(); }

    void EveryPrivateMessageIsAcknowledged_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("from a friend") << false;
        QTest::newRow("from an ignored user") << true;
    }

    void EveryPrivateMessageIsAcknowledged()
    {
        QFETCH(bool, ignored);
        if (ignored)
            d.GetType("user")->GetItem(Value("bob")).NewItem("is_ignored");
        QSignalSpy l_chats(mp_server.get(), &Server::PrivateChat);
        const QList<QByteArray> l_sent = SentFor([this] {
            Handle(22, PrivateMessage(7, "bob", "one"));
            Handle(22, PrivateMessage(8, "bob", "two"));
        });
        // Written out as bytes to pin the wire format: a little-endian length of 8 covering code
        // and id, then code 0x17, which is 23, then the id 7 or 8.
        QCOMPARE(l_sent, QList<QByteArray>({QByteArray::fromHex("080000001700000007000000"),
                                            QByteArray::fromHex("080000001700000008000000")}));
        // Ignoring a user hides the messages but must not hold back the acknowledgements.
        QCOMPARE(l_chats.count(), ignored ? 0 : 2);
    }

    void PrivilegesInTheTextAsksForOurOwn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<bool>("asks");
        QTest::newRow("lower case") << "your privileges ran out" << false << true;
        QTest::newRow("from an ignored user too") << "privileges" << true << true;
        // The word is matched with its case, so a capital P does not trigger the request.
        QTest::newRow("capital P") << "Privileges ran out" << false << false;
    }

    void PrivilegesInTheTextAsksForOurOwn()
    {
        QFETCH(QString, text);
        QFETCH(bool, ignored);
        QFETCH(bool, asks);
        if (ignored)
            d.GetType("user")->GetItem(Value("bob")).NewItem("is_ignored");
        const QList<QByteArray> l_sent = SentFor([&] { Handle(22, PrivateMessage(3, "bob", text)); });
        // The acknowledgement comes first and the request for our own privileges, a frame 92
        // without payload, follows it; the comparison checks this order too.
        QList<QByteArray> l_expected = {Frame(23, Int32(3))};
        if (asks)
            l_expected.append(Frame(92));
        QCOMPARE(l_sent, l_expected);
    }

    void RoomMembers()
    {
        Handle(134, String("club") + String("C"));
        Handle(134, String("club") + String("A"));
        ItemPtr l_members = Room("club")["room_members"];
        QCOMPARE(NamesOf(l_members, "user"), QStringList({"A", "C"}));

        // Message 133 carries the full list and replaces the old one: C goes, and the repeated B
        // is stored once. l_members was fetched before it and is still used after, so the record
        // itself has to be updated and not exchanged.
        Handle(133, String("club") + Texts({"B", "A", "B"}));
        QCOMPARE(NamesOf(l_members, "user"), QStringList({"A", "B"}));
        Handle(135, String("club") + String("A"));
        // Z was never a member; removing an unknown name must change nothing.
        Handle(135, String("club") + String("Z"));
        QCOMPARE(NamesOf(l_members, "user"), QStringList({"B"}));
    }

    void RoomOperators()
    {
        Handle(143, String("club") + String("C"));
        ItemPtr l_operators = Room("club")["room_operators"];
        // The full list replaces C, which message 143 had added; message 144 then takes out A
        // alone.
        Handle(148, String("club") + Texts({"A", "B"}));
        QCOMPARE(NamesOf(l_operators, "user"), QStringList({"A", "B"}));
        Handle(144, String("club") + String("A"));
        QCOMPARE(NamesOf(l_operators, "user"), QStringList({"B"}));

        // Messages 145 and 146 name no user: they set and clear our own operator flag on the room,
        // apart from the list of operators.
        Handle(145, String("club"));
        QVERIFY(Room("club").IsConnected("is_operator"));
        Handle(146, String("club"));
        QVERIFY(!Room("club").IsConnected("is_operator"));
    }

    void MadeAMemberJoinsAtOnce()
    {
        const QList<QByteArray> l_sent = SentFor([this] { Handle(139, String("club")); });
        // The answer is a join request whose last number is 0, although the room is marked private
        // in the store.
        QCOMPARE(l_sent, QList<QByteArray>({Frame(14, String("club") + Int32(0))}));
        QVERIFY(Room("club").IsConnected("is_private"));
        QVERIFY(Room("club").IsConnected("is_member"));
    }

    void NoLongerAMemberLosesEveryRole()
    {
        ItemPtr l_room = d.GetType("room")->GetItem(Value("club"));
        for (const char* lp_flag : {"is_private", "is_member", "is_owner", "is_operator", "in_room"})
            l_room.NewItem(lp_flag);
        Handle(140, String("club"));
        QVERIFY(!l_room.IsConnected("is_member"));
        QVERIFY(!l_room.IsConnected("is_operator"));
        QVERIFY(!l_room.IsConnected("is_owner"));
        // Losing membership takes away the member, operator and owner flags only. The room stays
        // private, and in_room stays set because this message does not say that we left.
        QVERIFY(l_room.IsConnected("is_private"));
        QVERIFY(l_room.IsConnected("in_room"));
    }

    void PrivateRoomAdding_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("allowed") << Byte(1) << true;
        QTest::newRow("not allowed") << Byte(0) << false;
        // A missing byte reads as 0, so the setting becomes "no" and the signal is still sent
        // once.
        QTest::newRow("empty") << QByteArray() << false;
    }

    void PrivateRoomAdding()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, enabled);
        QSignalSpy l_enabled(mp_server.get(), &Server::PrivateRoomAddEnabled);
        Handle(141, payload);
        QCOMPARE(Settings::Read("accept_private_room_add"), QString(enabled ? "yes" : "no"));
        QCOMPARE(l_enabled.count(), 1);
        QCOMPARE(l_enabled.at(0).at(0).toBool(), enabled);
    }
};

QTEST_GUILESS_MAIN(TestServerPrivateMessages)
#include "tst_ServerPrivateMessages.moc"
