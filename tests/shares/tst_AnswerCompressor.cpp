// The worker that makes large answers: what it hands back, in which order, and that nothing comes
// back once it is gone.
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include "shares/AnswerCompressor.h"

#include <QHostAddress>

#include <memory>

namespace {

MemStream Bytes(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), size_t(i_bytes.size()));
    return l_stream;
}

QByteArray Bytes(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetBuffer(), int(i_stream.GetWriteIndex()));
}

}

class TestAnswerCompressor final : public QObject
{
    Q_OBJECT

private slots:
    void MessagesComeBackOnThisThreadInTheOrderAsked()
    {
        AnswerCompressor l_compressor;
        QList<QByteArray> l_delivered;
        bool l_onThisThread = true;
        for (int l_index = 0; l_index < 5; ++l_index) {
            const QByteArray l_bytes = QByteArray::number(l_index);
            l_compressor.Run([l_bytes] { return Bytes(l_bytes); },
                             [&l_delivered, &l_onThisThread](MemStream& i_message) {
                                 l_onThisThread = l_onThisThread && QThread::currentThread() == qApp->thread();
                                 l_delivered << Bytes(i_message);
                             });
        }
        QCOMPARE(l_compressor.Pending(), 5);
        QTRY_COMPARE(l_compressor.Pending(), 0);
        QCOMPARE(l_delivered, (QList<QByteArray>{"0", "1", "2", "3", "4"}));
        QVERIFY(l_onThisThread);
    }

    // The worker held on its first answer, a stranger at address 1; then what waits is taken in turns:
    // the user's own and his friend's first, then one of each address in turn. The peers this
    // protects: a friend asking his share list, and a neighbour at another address (address 2), who
    // waits for one of the stranger's answers, not all of them.
    void TurnsGoToFriendsFirstThenToEachAddress()
    {
        AnswerCompressor l_compressor;
        QSemaphore l_release;
        QStringList l_delivered;
        const auto l_run = [&](const AnswerCompressor::Asker& i_asker, const QString& i_label) {
            l_compressor.Run(
                i_asker, 100, [] { return Bytes("x"); },
                [&l_delivered, i_label](MemStream&) { l_delivered << i_label; });
        };
        const AnswerCompressor::Asker l_stranger{1, "mallory", false};
        l_compressor.Run(
            l_stranger, 100,
            [&l_release] {
                l_release.acquire();
                return Bytes("held");
            },
            [&l_delivered](MemStream&) { l_delivered << "stranger 1"; });
        l_run(l_stranger, "stranger 2");
        l_run(l_stranger, "stranger 3");
        l_run({2, "bob", false}, "neighbour");
        l_run({3, "dave", true}, "friend");
        l_compressor.Run([] { return Bytes("own"); }, [&l_delivered](MemStream&) { l_delivered << "own"; });
        QCOMPARE(l_compressor.Pending(), 6);
        l_release.release();
        QTRY_COMPARE(l_compressor.Pending(), 0);
        QCOMPARE(l_delivered, (QStringList{"stranger 1", "friend", "own", "neighbour", "stranger 2", "stranger 3"}));
        QCOMPARE(l_compressor.HeldBytes(), qint64(0));
    }

    void AnAddressAboveItsShareWaits_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("room");
        const int l_bound = int(AnswerCompressor::kMaxAnswers);
        QTest::newRow("one below the bound: the stranger again") << l_bound - 1 << 1u << "mallory" << false << true;
        QTest::newRow("at the bound: the stranger again waits") << l_bound << 1u << "mallory" << false << false;
        QTest::newRow("at the bound: another address goes on") << l_bound << 2u << "bob" << false << true;
        QTest::newRow("at the bound: a neighbour at his address goes on") << l_bound << 1u << "carol" << false << true;
        QTest::newRow("at the bound: a friend goes on") << l_bound << 1u << "mallory" << true << true;
    }

    // A stranger fills the worker's line: whoever stands above his share waits, everyone else goes
    // on; once an answer leaves, RoomMade says so.
    void AnAddressAboveItsShareWaits()
    {
        QFETCH(int, held);
        QFETCH(quint32, address);
        QFETCH(QString, name);
        QFETCH(bool, first);
        QFETCH(bool, room);
        AnswerCompressor l_compressor;
        QSignalSpy l_roomMade(&l_compressor, &AnswerCompressor::RoomMade);
        QSemaphore l_release;
        const AnswerCompressor::Asker l_stranger{1, "mallory", false};
        for (int l_index = 0; l_index < held; ++l_index)
            l_compressor.Run(
                l_stranger, 1000,
                [&l_release] {
                    l_release.acquire();
                    return Bytes("x");
                },
                [](MemStream&) {});
        QCOMPARE(l_compressor.HeldBy(1), qint64(held));
        QCOMPARE(l_compressor.HasRoomFor({address, name, first}, 1000), room);
        l_release.release(held);
        QTRY_COMPARE(l_compressor.Pending(), 0);
        QCOMPARE(l_roomMade.size(), held);
        QVERIFY(l_compressor.HasRoomFor({address, name, first}, 1000));
    }

    void SaysWhoseAnswersItOwes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("owed");
        QTest::newRow("being made, at his address") << "127.0.0.9"
                                                    << "mallory" << true;
        QTest::newRow("a neighbour at his address") << "127.0.0.9"
                                                    << "carol" << false;
        QTest::newRow("his name from a new address") << "127.0.0.10"
                                                     << "mallory" << false;
        QTest::newRow("a relayed search waiting, from any address") << "127.0.0.20"
                                                                    << "eve" << true;
        QTest::newRow("a friend's waiting") << "127.0.0.3"
                                            << "dave" << true;
        QTest::newRow("the friend's name from a new address") << "127.0.0.4"
                                                              << "dave" << false;
        QTest::newRow("an address of another family") << "::1"
                                                      << "mallory" << false;
    }

    // The idle check asks whose answers are still owed: one being made, one waiting for the worker,
    // one relayed by the server (owed wherever his connection comes from), a friend's; none once
    // delivered.
    void SaysWhoseAnswersItOwes()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(bool, owed);
        // Outlives the compressor; a failing check releases the worker before the compressor waits for it.
        QSemaphore l_release;
        AnswerCompressor l_compressor;
        const auto l_released = qScopeGuard([&l_release] { l_release.release(); });
        l_compressor.Run(
            {QHostAddress(QStringLiteral("127.0.0.9")).toIPv4Address(), "mallory", false}, 100,
            [&l_release] {
                l_release.acquire();
                return Bytes("held");
            },
            [](MemStream&) {});
        l_compressor.Run(
            {0, "eve", false}, 100, [] { return Bytes("x"); }, [](MemStream&) {});
        l_compressor.Run(
            {QHostAddress(QStringLiteral("127.0.0.3")).toIPv4Address(), "dave", true}, 100, [] { return Bytes("x"); },
            [](MemStream&) {});
        QCOMPARE(l_compressor.HasWaiting(QHostAddress(address), name), owed);
        QVERIFY(!l_compressor.HoldsReading(QHostAddress(address), name));
        l_release.release();
        QTRY_COMPARE(l_compressor.Pending(), 0);
        QVERIFY(!l_compressor.HasWaiting(QHostAddress(address), name));
    }

    void NothingComesBackOnceItIsGone()
    {
        auto lp_compressor = std::make_unique<AnswerCompressor>();
        QSemaphore l_started;
        QSemaphore l_release;
        int l_delivered = 0;
        lp_compressor->Run(
            [&l_started, &l_release] {
                l_started.release();
                l_release.acquire();
                return Bytes("first");
            },
            [&l_delivered](MemStream&) { ++l_delivered; });
        lp_compressor->Run([] { return Bytes("second"); }, [&l_delivered](MemStream&) { ++l_delivered; });
        l_started.acquire();
        // The first finishes and queues its delivery while the compressor goes; the second is dropped
        // or made, but neither is delivered.
        l_release.release();
        lp_compressor.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(l_delivered, 0);
    }
};

QTEST_GUILESS_MAIN(TestAnswerCompressor)
#include "tst_AnswerCompressor.moc"
