// The real client over loopback, sharing a folder large enough to be answered on its worker, against
// strangers who ask for that folder again and again, each time under a new request number: from one
// connection, from many connections at one address, and from many addresses. Beside them a
// well-behaved peer at another address (bob) asks for the share list, the folder and the user
// information: he must be answered in his turn, not after the strangers' line; and each stranger
// must still get an answer under the newest number he asked by: none is lost.
#include <QtTest>

#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <memory>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// More than the client answers on its own thread: each answer is written and compressed on the worker.
constexpr int kFiles = 2400;
// The requests of the strangers together, in every row.
constexpr int kRequests = 160;
const QHostAddress kStrangersAddress(QStringLiteral("127.0.0.9"));
const QHostAddress kBobsAddress(QStringLiteral("127.0.0.3"));

int Answers(const QList<QByteArray>& i_messages)
{
    return int(std::count_if(i_messages.begin(), i_messages.end(),
                             [](const QByteArray& i_message) { return i_message.startsWith(UInt32(37)); }));
}

}

class TestShareAnswersEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }
    void cleanupTestCase() { StopManagers(); }

    void AFriendBesideStrangersAskingAgain_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("connectionsEach");
        QTest::newRow("one connection") << 1 << 1;
        QTest::newRow("many connections at one address") << 1 << 16;
        QTest::newRow("many addresses") << 32 << 1;
    }

    // Each stranger's connection sends its share of the requests at once, each under a new number;
    // once the first answer comes, bob asks. Before, each new number was new work: every request was
    // copied, written and compressed anew, in one line in the order read, and bob's answers came
    // after every stranger's request read before his.
    void AFriendBesideStrangersAskingAgain()
    {
        QFETCH(int, addresses);
        QFETCH(int, connectionsEach);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_shared = l_client.WriteSharedFiles(kFiles);
        QVERIFY(!l_shared.isEmpty());
        QVERIFY(l_client.Start(AliceData(l_client.m_port, QString(), l_shared)));
        const QByteArray l_folder = QString(l_shared).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        const auto FolderRequest = [&](quint32 i_req) { return Request(36, UInt32(i_req) + String(l_folder)); };

        TestPeer l_strangers(QStringLiteral("strangers"));
        QVector<int> l_links;
        QVector<quint32> l_newest;
        const int l_connections = addresses * connectionsEach;
        const int l_each = kRequests / l_connections;
        quint32 l_req = 1000;
        for (const PlacedStranger& l_placed : PlacedStrangers(addresses, connectionsEach, kStrangersAddress)) {
            const int l_link = l_client.ConnectPlaced(l_strangers, l_placed.m_name, l_placed.m_from);
            QVERIFY(l_link >= 0);
            QByteArray l_flood = Claim(l_placed.m_name.toLatin1());
            for (int l_index = 0; l_index < l_each; ++l_index)
                l_flood += FolderRequest(++l_req);
            QVERIFY(l_strangers.Write(l_link, l_flood));
            l_links.append(l_link);
            l_newest.append(l_req);
        }
        const auto StrangerAnswers = [&] {
            int l_count = 0;
            for (const int l_link : qAsConst(l_links))
                l_count += Answers(l_strangers.Messages(l_link));
            return l_count;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(StrangerAnswers() > 0, qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("bob"), kBobsAddress);
        TestPeer l_bob(QStringLiteral("bob"));
        const int l_bobsLink = l_bob.Connect(l_client.m_port, false, kBobsAddress);
        QVERIFY(l_bobsLink >= 0);
        QVERIFY(l_bob.Write(l_bobsLink, Claim("bob") + Request(4) + FolderRequest(7) + Request(15)));
        const auto BobAnswered = [&] {
            const QList<QByteArray> l_messages = l_bob.Messages(l_bobsLink);
            return HasMessage(l_messages, UInt32(5)) && HasMessage(l_messages, UInt32(16)) &&
                   std::any_of(l_messages.begin(), l_messages.end(),
                               [](const QByteArray& i_message) { return FolderAnswerNumber(i_message) == 7; });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(BobAnswered() || !l_bob.IsOpen(l_bobsLink), qPrintable(l_client.Tail()), kWaitMs);
        const int l_beforeBob = StrangerAnswers();
        QVERIFY2(BobAnswered(), qPrintable(l_client.Tail()));
        // His turn came before the strangers' line had gone by: a quarter of their requests at most
        // were answered first (one round of their connections, each asking one folder).
        QVERIFY2(l_beforeBob <= kRequests / 4,
                 qPrintable(QStringLiteral("%1 of the strangers' answers came before bob's").arg(l_beforeBob)));

        // Each stranger is answered under the newest number he asked by, once the interval has ended.
        const auto NewestAnswered = [&](int i_index) {
            const QList<QByteArray> l_messages = l_strangers.Messages(l_links.at(i_index));
            return std::any_of(l_messages.begin(), l_messages.end(), [&](const QByteArray& i_message) {
                return FolderAnswerNumber(i_message) == l_newest.at(i_index);
            });
        };
        for (int l_index = 0; l_index < l_links.size(); ++l_index)
            QTRY_VERIFY2_WITH_TIMEOUT(NewestAnswered(l_index),
                                      qPrintable(QStringLiteral("stranger %1 never answered under %2; %3")
                                                     .arg(l_index)
                                                     .arg(l_newest.at(l_index))
                                                     .arg(l_client.Tail())),
                                      kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestShareAnswersEndToEnd)
#include "tst_ShareAnswersEndToEnd.moc"
