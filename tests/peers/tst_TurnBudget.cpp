// The turn's budget alone: what a turn may spend, and the line of readers left for a later turn.
#include <QtTest>

#include "peers/admission/TurnBudget.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/TurnLineModel.h"

#include <array>
#include <random>

namespace {

// Readers named by letters, as the tables write them.
std::array<char, 26> g_readers = {};

TurnBudget::Reader ReaderOf(QChar i_name)
{
    return &g_readers[size_t(i_name.toLatin1() - 'a')];
}

QString NameOf(TurnBudget::Reader i_reader)
{
    if (i_reader == nullptr)
        return QStringLiteral("none");
    return QString(QChar('a' + int(static_cast<const char*>(i_reader) - g_readers.data())));
}

}

class TestTurnBudget final : public QObject
{
    Q_OBJECT

private slots:
    void Line_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("taken");

        // "a+": a waits; "a2+": a waits from address 2 (0 unless given); "a-": a is forgotten; ">": the
        // front is taken.
        QTest::newRow("in the order they began to wait") << "a+ b+ c+ > > > >"
                                                         << "a b c none";
        QTest::newRow("waiting again keeps the place") << "a+ b+ a+ > > >"
                                                       << "a b none";
        QTest::newRow("taken and put back goes behind") << "a+ b+ > a+ > >"
                                                        << "a b a";
        QTest::newRow("one forgotten leaves the line") << "a+ b+ c+ b- > > >"
                                                       << "a c none";
        QTest::newRow("forgotten, then waiting again, goes behind") << "a+ b+ a- a+ > > >"
                                                                    << "b a none";
        QTest::newRow("all forgotten, then a newcomer") << "a+ b+ a- b- c+ > >"
                                                        << "c none";
        QTest::newRow("nobody waits") << ">"
                                      << "none";
        QTest::newRow("round the addresses, then each one's readers") << "a1+ b1+ c1+ x2+ > > > > >"
                                                                      << "a x b c none";
        // The friend (f, alone at 4) waits behind one of each address, not behind the crowd's six.
        QTest::newRow("a friend beside a crowd of few addresses") << "a1+ b1+ c1+ d2+ e2+ g3+ f4+ > > > >"
                                                                  << "a d g f";
        // The neighbour (n) shares an address with a crowd: he waits behind its connections before him.
        QTest::newRow("a neighbour at a crowd's address") << "a1+ b1+ n1+ f2+ > > > >"
                                                          << "a f b n";
        QTest::newRow("an address taken from goes behind the others") << "a1+ b1+ x2+ > a1+ > > > >"
                                                                      << "a x b a none";
        QTest::newRow("one of an address forgotten: the address keeps its place") << "a1+ b1+ x2+ a- > > >"
                                                                                  << "b x none";
        QTest::newRow("all of an address forgotten: back behind the others") << "a1+ x2+ a- a1+ > > >"
                                                                             << "x a none";
        // Places left behind are swept out once they outnumber those waiting; those waiting keep theirs.
        QTest::newRow("a connection coming and going beside one of its address")
            << "x1+ " + QStringLiteral("a1+ a- ").repeated(40) + "b1+ > > >"
            << "x b none";
        QTest::newRow("an address coming and going beside another")
            << "x9+ " + QStringLiteral("a1+ a- ").repeated(40) + "b2+ > > >"
            << "x b none";
    }

    void Line()
    {
        QFETCH(QString, steps);
        QFETCH(QString, taken);

        TurnBudget l_budget(100, 10, 50);
        QStringList l_taken;
        for (const QString& l_step : steps.split(' ')) {
            if (l_step == QLatin1String(">"))
                l_taken.append(NameOf(l_budget.TakeNext()));
            else if (l_step.endsWith('+'))
                l_budget.Wait(ReaderOf(l_step[0]), l_step.mid(1, l_step.size() - 2).toUInt());
            else
                l_budget.Forget(ReaderOf(l_step[0]));
        }
        QCOMPARE(l_taken.join(' '), taken);
    }

    // Random waits, forgets and takes of readers from a few addresses, or a crowd of one beside a few
    // friends, against the plain model of the line: the same reader comes out each time, and the count
    // and waiting agree; QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomLineAgainstModel_data() { AddSeedRows(12); }

    void RandomLineAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        TurnBudget l_budget(100, 10, 50);
        TestSupport::TurnLineModel l_model;
        const int l_addresses = 1 + Pick(6);
        for (int l_step = 0; l_step < 5000; ++l_step) {
            const TurnBudget::Reader l_reader = ReaderOf(QChar('a' + Pick(26)));
            // Each reader keeps its address, as a socket does; half the readers at the first address.
            const quint32 l_address =
                quint32(static_cast<const char*>(l_reader) - g_readers.data()) % 2 == 0
                    ? 0
                    : quint32(static_cast<const char*>(l_reader) - g_readers.data()) % quint32(l_addresses);
            const int l_what = Pick(10);
            if (l_what < 5) {
                l_budget.Wait(l_reader, l_address);
                l_model.Wait(l_reader, l_address);
            } else if (l_what < 7) {
                l_budget.Forget(l_reader);
                l_model.Forget(l_reader);
            } else {
                const TurnBudget::Reader l_taken = l_budget.TakeNext();
                QVERIFY2(
                    l_taken == l_model.TakeNext(),
                    qPrintable(QStringLiteral("seed %1 step %2: took %3").arg(seed).arg(l_step).arg(NameOf(l_taken))));
            }
            QCOMPARE(l_budget.WaitingCount(), l_model.Count());
            QCOMPARE(l_budget.IsWaiting(l_reader), l_model.IsWaiting(l_reader));
            QCOMPARE(l_budget.AddressesWaiting(), l_model.AddressCount());
            QCOMPARE(l_budget.VisitMessages(4), l_model.VisitMessages(10, 4));
        }
    }

    void VisitMessages_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("readersAtOne");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("visit");

        // Turns of 12 messages: 8 turns go round 96 addresses at one message a visit.
        QTest::newRow("nobody else waits: a connection's run") << 0 << 0 << 5 << 5;
        QTest::newRow("nobody else waits: a longer run") << 0 << 0 << 64 << 64;
        QTest::newRow("eleven others: eight each") << 11 << 0 << 64 << 8;
        // 95 others and the one visited are gone round in 8 turns exactly at one each; one more, and
        // each still has one.
        QTest::newRow("95 others: one each") << 95 << 0 << 64 << 1;
        QTest::newRow("96 others: still one each") << 96 << 0 << 64 << 1;
        // A crowd's many connections at one address count once: the friend beside it keeps his run.
        QTest::newRow("a crowd of 40 connections at one address") << 1 << 40 << 64 << 48;
        // A peer asking twice, two connections at one address, is one address too.
        QTest::newRow("a peer asking on two connections") << 1 << 2 << 64 << 48;
    }

    // A visit handles a connection's run while the line of addresses is gone round in a few turns at
    // that, and fewer, down to one message, while more wait. The peer this could delay is one with
    // many messages waiting beside a crowd of many addresses: he gets his messages a few a turn.
    void VisitMessages()
    {
        QFETCH(int, addresses);
        QFETCH(int, readersAtOne);
        QFETCH(int, most);
        QFETCH(int, visit);

        TurnBudget l_budget(1000, 12, 50);
        std::array<char, 160> l_readers = {};
        for (int l_address = 0; l_address < addresses; ++l_address)
            l_budget.Wait(&l_readers[size_t(l_address)], quint32(l_address + 1));
        for (int l_reader = 0; l_reader < readersAtOne; ++l_reader)
            l_budget.Wait(&l_readers[size_t(100 + l_reader)], 1);
        QCOMPARE(l_budget.AddressesWaiting(), addresses);
        QCOMPARE(l_budget.VisitMessages(most), visit);
    }

    void Spending_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("handshakeBytes");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("spent");
        QTest::addColumn<bool>("handshakesSpent");
        QTest::addColumn<qint64>("bytesLeft");

        // Bounds of 100 bytes, 10 messages and 50 handshake bytes.
        QTest::newRow("nothing") << qint64(0) << qint64(0) << 0 << false << false << qint64(100);
        QTest::newRow("short of every bound") << qint64(40) << qint64(49) << 9 << false << false << qint64(11);
        QTest::newRow("the bytes") << qint64(100) << qint64(0) << 0 << true << false << qint64(0);
        QTest::newRow("past the bytes") << qint64(130) << qint64(0) << 0 << true << false << qint64(0);
        QTest::newRow("the messages") << qint64(0) << qint64(0) << 10 << true << false << qint64(100);
        // Handshake bytes are bytes too.
        QTest::newRow("the handshakes' part") << qint64(0) << qint64(50) << 0 << false << true << qint64(50);
        QTest::newRow("handshakes past all") << qint64(60) << qint64(50) << 0 << true << true << qint64(0);
    }

    void Spending()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, handshakeBytes);
        QFETCH(int, messages);
        QFETCH(bool, spent);
        QFETCH(bool, handshakesSpent);
        QFETCH(qint64, bytesLeft);

        TurnBudget l_budget(100, 10, 50);
        l_budget.Wait(ReaderOf('a'));
        const quint64 l_turn = l_budget.Turn();
        l_budget.SpendBytes(bytes);
        l_budget.SpendBytes(handshakeBytes, true);
        for (int l_message = 0; l_message < messages; ++l_message)
            l_budget.SpendMessage();
        QCOMPARE(l_budget.IsSpent(), spent);
        QCOMPARE(l_budget.AreHandshakesSpent(), handshakesSpent);
        QCOMPARE(l_budget.BytesLeft(), bytesLeft);

        // A new turn starts with nothing spent; the line stays.
        l_budget.StartTurn();
        QCOMPARE(l_budget.Turn(), l_turn + 1);
        QVERIFY(!l_budget.IsSpent());
        QVERIFY(!l_budget.AreHandshakesSpent());
        QCOMPARE(l_budget.BytesLeft(), qint64(100));
        QVERIFY(l_budget.IsWaiting(ReaderOf('a')));
        QCOMPARE(l_budget.WaitingSince(ReaderOf('a')), l_turn);
    }
};

QTEST_GUILESS_MAIN(TestTurnBudget)
#include "tst_TurnBudget.moc"
