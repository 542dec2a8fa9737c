#include <QtTest>

#include "peers/ClaimedNameCheck.h"

#include <optional>

Q_DECLARE_METATYPE(ClaimedNameCheck::Verdict)

namespace {

constexpr quint32 kBob = 0x7f000002;
constexpr quint32 kStranger = 0x7f000003;

}

class TestClaimedNameCheck final : public QObject
{
    Q_OBJECT

private slots:
    void Verdict_data()
    {
        QTest::addColumn<quint32>("remote");
        QTest::addColumn<bool>("known");
        QTest::addColumn<quint32>("serverAddress");
        QTest::addColumn<bool>("serverReachable");
        QTest::addColumn<ClaimedNameCheck::Verdict>("verdict");

        using V = ClaimedNameCheck::Verdict;
        QTest::newRow("from the user's address") << kBob << true << kBob << true << V::Trusted;
        QTest::newRow("from another address") << kStranger << true << kBob << true << V::Refused;
        QTest::newRow("address not known yet") << kStranger << false << 0u << true << V::AskServer;
        QTest::newRow("user offline, address 0") << kBob << true << 0u << true << V::Refused;
        QTest::newRow("no remote address, user offline") << 0u << true << 0u << true << V::Refused;
        QTest::newRow("no server to ask") << kStranger << false << 0u << false << V::Trusted;
        QTest::newRow("no server, address known and other") << kStranger << true << kBob << false << V::Refused;
    }

    void Verdict()
    {
        QFETCH(quint32, remote);
        QFETCH(bool, known);
        QFETCH(quint32, serverAddress);
        QFETCH(bool, serverReachable);
        QFETCH(ClaimedNameCheck::Verdict, verdict);
        const std::optional<quint32> l_serverAddress = known ? std::optional<quint32>(serverAddress) : std::nullopt;
        QCOMPARE(ClaimedNameCheck::Check(remote, l_serverAddress, serverReachable), verdict);
    }
};

QTEST_GUILESS_MAIN(TestClaimedNameCheck)
#include "tst_ClaimedNameCheck.moc"
