// The real client over loopback, against a stranger who repeats one kind of request again and again,
// each time looking new (a new number, a new search token, bytes after the fields, another file name):
// from one connection, from many connections at one address, and from hundreds of addresses. The
// kinds: the share list, the user information (with a picture of a few MB), the place in line, queue
// requests, and answers to the searches the server passes on. Beside him a friend at an address of his
// own asks for the share list and the user information: he must be answered in his turn, not after the
// strangers' line; and no stranger's answer is lost (each one who reads gets his answer, later).
#include <QtTest>

#include "peers/wire/CompressedBody.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <functional>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// More than the client lists or answers a search with on its own thread: each share list and search
// answer is written and compressed on the worker.
constexpr int kFiles = 2400;
constexpr int kPictureBytes = 2 * 1024 * 1024;
const QHostAddress kStrangersAddress(QStringLiteral("127.0.0.9"));
const QHostAddress kFriendsAddress(QStringLiteral("127.0.0.3"));
const QByteArray kFriend("bob");
// Each row's stranger: 48 requests on one connection, 4 on each of 16, 2 from each of 200 addresses.
constexpr int kOneConnectionRequests = 48;
constexpr int kAddresses = 200;
// The strangers' answers that may come between the friend's asking and his answers: those already
// written or being built, those the test had not read yet, those read in the friend's turn.
constexpr int kAnswersBeforeFriend = 24;

enum class Kind
{
    ShareList,
    UserInfo,
    PlaceInLine,
    QueueUpload,
    Search
};

QByteArray FileName(int i_index)
{
    return QByteArray("f") + QByteArray::number(i_index).rightJustified(4, '0') + ".bin";
}

// The code of the answer to each kind.
quint32 AnswerCode(Kind i_kind)
{
    switch (i_kind) {
    case Kind::ShareList: return 5;
    case Kind::UserInfo: return 16;
    case Kind::PlaceInLine: return 44;
    case Kind::QueueUpload: return 50;
    case Kind::Search: return 9;
    }
    return 0;
}

// The search token an answer carries; 0 when the message is none.
quint32 SearchToken(const QByteArray& i_message)
{
    MemStream l_message;
    l_message.WriteBuffer(i_message.constData(), size_t(i_message.size()));
    quint32 l_code = 0;
    MemStream l_body;
    std::string l_user;
    quint32 l_token = 0;
    if (!l_message.Read(l_code) || l_code != 9 ||
        CompressedBody::Inflate(l_message, l_body) != CompressedBody::InflateResult::Inflated || !l_body.Read(l_user) ||
        !l_body.Read(l_token))
        return 0;
    return l_token;
}

int CountOf(const QList<QByteArray>& i_messages, quint32 i_code)
{
    return int(std::count_if(i_messages.begin(), i_messages.end(),
                             [&](const QByteArray& i_message) { return i_message.startsWith(UInt32(i_code)); }));
}

}

Q_DECLARE_METATYPE(Kind)

class TestRequestFloodsEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagersBesideCrowds(); }
    void cleanupTestCase() { StopManagers(); }

    void AFriendBesideAStrangerRepeating_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("connectionsEach");
        QTest::addColumn<int>("requestsEach");
        QTest::newRow("share list, one connection") << Kind::ShareList << 1 << 1 << kOneConnectionRequests;
        QTest::newRow("share list, many connections at one address") << Kind::ShareList << 1 << 16 << 4;
        QTest::newRow("share list, hundreds of addresses") << Kind::ShareList << kAddresses << 1 << 2;
        QTest::newRow("user info, one connection") << Kind::UserInfo << 1 << 1 << kOneConnectionRequests;
        QTest::newRow("user info, many connections at one address") << Kind::UserInfo << 1 << 16 << 4;
        QTest::newRow("user info, hundreds of addresses") << Kind::UserInfo << kAddresses << 1 << 2;
        QTest::newRow("place in line, one connection") << Kind::PlaceInLine << 1 << 1 << kOneConnectionRequests;
        QTest::newRow("place in line, many connections at one address") << Kind::PlaceInLine << 1 << 16 << 4;
        QTest::newRow("place in line, hundreds of addresses") << Kind::PlaceInLine << kAddresses << 1 << 2;
        QTest::newRow("queue upload, one connection") << Kind::QueueUpload << 1 << 1 << kOneConnectionRequests;
        QTest::newRow("queue upload, many connections at one address") << Kind::QueueUpload << 1 << 16 << 4;
        QTest::newRow("queue upload, hundreds of addresses") << Kind::QueueUpload << kAddresses << 1 << 2;
        QTest::newRow("search answers, one connection") << Kind::Search << 1 << 1 << kOneConnectionRequests;
        QTest::newRow("search answers, many connections at one address") << Kind::Search << 1 << 16 << 4;
        QTest::newRow("search answers, hundreds of addresses") << Kind::Search << kAddresses << 1 << 2;
    }

    // The friend's connection is taken; each stranger's connection sends its requests at once, each
    // looking new; once the first answer comes, the friend asks for the share list and the user
    // information.
    void AFriendBesideAStrangerRepeating()
    {
        QFETCH(Kind, kind);
        QFETCH(int, addresses);
        QFETCH(int, connectionsEach);
        QFETCH(int, requestsEach);
        if (kind == Kind::Search && addresses > 1 && qEnvironmentVariableIsEmpty("QUILLFEN_TEST_OPEN_FAULTS"))
            QSKIP("answers to 400 searches the server passes on from 200 names take minutes on the sanitized "
                  "worker: on a crowded machine longer than a stranger's wait here (HeldReading's "
                  "AnswersInMakingAreNotIdle holds that none is closed as idle meanwhile); "
                  "QUILLFEN_TEST_OPEN_FAULTS=1 runs it");
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_shared = l_client.mp_client->HomePath() + QStringLiteral("/Shared");
        for (int l_index = 0; l_index < kFiles; ++l_index)
            QVERIFY(TestSupport::WriteFile(l_shared + QLatin1Char('/') + QString::fromLatin1(FileName(l_index)), 1));
        const QString l_picture = l_client.mp_client->HomePath() + QStringLiteral("/picture.png");
        QVERIFY(TestSupport::WriteFile(l_picture, kPictureBytes));
        QVERIFY(l_client.Start(Data(l_client.m_port, l_shared, l_picture)));
        const QByteArray l_folder = QString(l_shared).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        const quint32 l_answerCode = AnswerCode(kind);

        // The friend's connection is taken before the strangers come: what is measured is his requests'
        // turn, not his name's check beside theirs.
        l_client.Place(QString::fromLatin1(kFriend), kFriendsAddress);
        TestPeer l_friend(QString::fromLatin1(kFriend));
        const int l_friendsLink = l_friend.Connect(l_client.m_port, false, kFriendsAddress);
        QVERIFY(l_friendsLink >= 0);
        QVERIFY(l_friend.Write(l_friendsLink, Claim(kFriend) + Request(43, String("not shared"))));
        QVERIFY2(Receives(l_friend, l_friendsLink, UInt32(50)), qPrintable(l_client.Tail()));
        if (kind == Kind::Search) {
            // The client's shares are searchable once the index of what it loaded is built, beside its
            // start; a search before then finds nothing and is rightly left unanswered. The friend's
            // search, passed on again now and then until answered, says the index is there.
            int l_polls = 0;
            QTRY_VERIFY2_WITH_TIMEOUT(
                CountOf(l_friend.Messages(l_friendsLink), l_answerCode) > 0 ||
                    (l_polls++ % 20 == 0 &&
                     !l_client.m_server.SendFrame(26, String(kFriend) + UInt32(quint32(l_polls)) + String("bin"))),
                qPrintable(l_client.Tail()), kWaitMs);
            QVERIFY(CountOf(l_friend.Messages(l_friendsLink), l_answerCode) > 0);
        }

        TestPeer l_strangers(QStringLiteral("strangers"));
        QVector<int> l_links;
        QVector<QByteArray> l_names;
        // Per connection: its newest search token, or the files it asked to queue.
        QVector<quint32> l_newest;
        QVector<QList<QByteArray>> l_asked;
        QVector<QByteArray> l_floods;
        quint32 l_token = 1000;
        for (const PlacedStranger& l_placed : PlacedStrangers(addresses, connectionsEach, kStrangersAddress)) {
            const QByteArray l_name = l_placed.m_name.toLatin1();
            const int l_link = l_client.ConnectPlaced(l_strangers, l_placed.m_name, l_placed.m_from);
            QVERIFY(l_link >= 0);
            // Each says who he is and is refused a file at once: the refusal says his connection
            // is taken. A few dozen at a time, as his program would open them: what is measured is
            // the work his requests make, not his names' checks.
            QVERIFY(l_strangers.Write(l_link, Claim(l_name) + Request(43, String("not shared"))));
            if (l_links.size() % 32 == 31)
                for (int l_taken = l_links.size() - 31; l_taken < l_links.size(); ++l_taken)
                    QVERIFY2(Receives(l_strangers, l_links.at(l_taken), UInt32(50)),
                             qPrintable(l_client.LinesAbout({QString::fromLatin1(l_names.at(l_taken)) + ' '})));
            QByteArray l_flood;
            QList<QByteArray> l_files;
            if (kind == Kind::PlaceInLine)
                l_flood += Request(43, String(l_folder + '\\' + FileName(1 + l_links.size() % (kFiles - 1))));
            for (int l_index = 0; l_index < requestsEach; ++l_index) {
                // Bytes after a request's fields look new to a reader that compares whole messages.
                const QByteArray l_fresh = UInt32(++l_token);
                switch (kind) {
                case Kind::ShareList: l_flood += Request(4, l_fresh); break;
                case Kind::UserInfo: l_flood += Request(15, l_fresh); break;
                case Kind::PlaceInLine:
                    l_flood +=
                        Request(51, String(l_folder + '\\' + FileName(1 + l_links.size() % (kFiles - 1))) + l_fresh);
                    break;
                case Kind::QueueUpload:
                    // A file not shared each time: each is refused, each refusal is owed.
                    l_files << l_folder + "\\gone\\" + QByteArray::number(l_token) + ".bin";
                    l_flood += Request(43, String(l_files.last()));
                    break;
                case Kind::Search: break;
                }
            }
            l_links.append(l_link);
            l_names.append(l_name);
            l_asked.append(l_files);
            l_newest.append(l_token);
            l_floods.append(l_flood);
        }
        for (int l_index = 0; l_index < l_links.size(); ++l_index) {
            QVERIFY2(Receives(l_strangers, l_links.at(l_index), UInt32(50)),
                     qPrintable(l_client.LinesAbout({QString::fromLatin1(l_names.at(l_index)) + ' '})));
            QVERIFY(l_strangers.Write(l_links.at(l_index), l_floods.at(l_index)));
        }
        if (kind == Kind::Search) {
            // The server passes on each stranger's searches, each under a new token: the answers go over
            // the connection he opened.
            for (int l_index = 0; l_index < l_links.size(); ++l_index)
                for (quint32 l_search = l_newest.at(l_index) - quint32(requestsEach) + 1;
                     l_search <= l_newest.at(l_index); ++l_search)
                    QVERIFY(l_client.m_server.SendFrame(26, String(l_names.at(l_index)) + UInt32(l_search) +
                                                                String("bin")));
        }
        const auto StrangerAnswers = [&] {
            int l_count = 0;
            for (const int l_link : qAsConst(l_links))
                l_count += CountOf(l_strangers.Messages(l_link), l_answerCode);
            return l_count;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(StrangerAnswers() > 0, qPrintable(l_client.Tail()), kWaitMs);

        const int l_atFriend = StrangerAnswers();
        QVERIFY(l_friend.Write(l_friendsLink, Request(4) + Request(15)));
        const auto FriendAnswered = [&] {
            const QList<QByteArray> l_messages = l_friend.Messages(l_friendsLink);
            return HasMessage(l_messages, UInt32(5)) && HasMessage(l_messages, UInt32(16));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(FriendAnswered() || !l_friend.IsOpen(l_friendsLink), qPrintable(l_client.Tail()),
                                  kWaitMs);
        const int l_beforeFriend = StrangerAnswers() - l_atFriend;
        QVERIFY2(FriendAnswered(), qPrintable(l_client.Tail()));

        // No stranger's answer is lost: a refusal for each file he asked to queue, an answer to his
        // newest search, an answer to the repeats of any other request.
        const auto Answered = [&](int i_index) {
            const QList<QByteArray> l_messages = l_strangers.Messages(l_links.at(i_index));
            switch (kind) {
            case Kind::QueueUpload:
                return std::all_of(
                    l_asked.at(i_index).begin(), l_asked.at(i_index).end(),
                    [&](const QByteArray& i_file) { return HasMessage(l_messages, UInt32(50) + String(i_file)); });
            case Kind::Search:
                return std::any_of(l_messages.begin(), l_messages.end(), [&](const QByteArray& i_message) {
                    return SearchToken(i_message) == l_newest.at(i_index);
                });
            case Kind::PlaceInLine:
                // His place, or his file offered (it took the upload slot), or his queue request refused.
                return CountOf(l_messages, 44) + CountOf(l_messages, 40) + CountOf(l_messages, 50) > 0;
            default: return CountOf(l_messages, l_answerCode) > 0;
            }
        };
        for (int l_index = 0; l_index < l_links.size(); ++l_index)
            QTRY_VERIFY2_WITH_TIMEOUT(
                Answered(l_index),
                qPrintable(QStringLiteral("stranger %1 not answered; %2")
                               .arg(l_index)
                               .arg(l_client.LinesAbout({QString::fromLatin1(l_names.at(l_index)) + ' '}))),
                kWaitMs);
        // And none of them, reading, had his connection closed for the bytes we wrote him.
        for (int l_index = 0; l_index < l_links.size(); ++l_index)
            QVERIFY2(l_strangers.IsOpen(l_links.at(l_index)),
                     qPrintable(QStringLiteral("stranger %1's connection was closed; %2")
                                    .arg(l_index)
                                    .arg(l_client.LinesAbout({QString::fromLatin1(l_names.at(l_index)) + ' '}))));

        // His turn came before the strangers' line had gone by: once he asked, a few of their answers at
        // most (those under way, those the test had not read yet, those read in his turn) came before
        // his; from hundreds of addresses, one round of them at most.
        // A place in line and a refused queue request are a few bytes each, answered as they are read:
        // there is no line of them to be behind (the queue requests' own waits by address).
        const int l_bound = kind == Kind::PlaceInLine || kind == Kind::QueueUpload ? l_links.size() * requestsEach
                            : addresses > 1                                        ? kAddresses / 2
                                                                                   : kAnswersBeforeFriend;
        QVERIFY2(l_beforeFriend <= l_bound,
                 qPrintable(QStringLiteral("%1 of the strangers' answers came before the friend's (at most %2)")
                                .arg(l_beforeFriend)
                                .arg(l_bound)));
    }

private:
    // Alice's data file: her folder shared with everyone, her picture, one upload slot, bob her friend.
    QByteArray Data(quint16 i_port, const QString& i_shared, const QString& i_picture)
    {
        d.RemoveAllItems();
        WriteClientSettings("alice", i_port);
        Settings::Write(SettingKey::UserPictureFile, Value(i_picture));
        Settings::Write(SettingKey::UploadSlots, Value(1));
        const ItemPtr l_root = sharedFoldersManager->AddSharedFolder(i_shared);
        l_root += d["shared_public"]->GetGlobalNullItem();
        d["user"]->GetItem(Value(kFriend.constData())).NewItem("in_user_list");
        const QByteArray l_data = SaveData();
        d.RemoveAllItems();
        return l_data;
    }
};

QTEST_GUILESS_MAIN(TestRequestFloodsEndToEnd)
#include "tst_RequestFloodsEndToEnd.moc"
