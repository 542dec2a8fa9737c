// The worker that makes large answers: what it hands back, in which order, and that nothing comes
// back once it is gone.
#include <QSemaphore>
#include <QtTest>

#include "shares/AnswerCompressor.h"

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
