/*
 * Checks the messages with which two peers negotiate transfers and exchange user info, byte by
 * byte and without any connection. In one direction a builder of the messenger is called and the
 * message it leaves in the unsent queue is compared with hand-made bytes. In the other a hand-made
 * body goes to HandleNegotiationMessage(), and the return value, the emitted signals and the log
 * are examined. The messenger and the log recorder are shared by all tests; the queue and the
 * recorded lines are emptied before each one, but the settings are not.
 */
#include <QSignalSpy>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"

#include <limits>
#include <memory>
#include <string>

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;

// Wraps the bytes that follow the message code; the code itself travels separately, as an argument
// of Handle().
MemStream Body(const QByteArray& i_bytes)
{
    MemStream l_body;
    l_body.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_body;
}

// A signal argument of type std::string, as the spy recorded it (registered at run time only).
std::string Bytes(const QVariant& i_argument)
{
    // The cast is unchecked: it is valid only for an argument the signal declares as std::string.
    // A QString argument has to be read with toString().
    return *static_cast<const std::string*>(i_argument.constData());
}

const QString kUser = QStringLiteral("alice");

}

class TestPeerNegotiation final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    // The log holds a pointer to this from initTestCase() to cleanupTestCase().
    LogRecorder m_log;

    // What is queued for alice alone, oldest first. Each entry starts with the four-byte message
    // code and has no length in front of it.
    QList<QByteArray> Sent() const { return TestSupport::UnsentPeerMessages(kUser); }

    // False means that the body is malformed or the code does not belong here. A well-formed offer
    // that is refused for its content still gives true.
    bool Handle(quint32 i_code, const QByteArray& i_body)
    {
        MemStream l_body = Body(i_body);
        return mp_messenger->HandleNegotiationMessage(kUser, i_code, l_body);
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first QSignalSpy on a signal with a std::string argument, since a
        // spy can store only types the meta-type system knows.
        qRegisterMetaType<std::string>("std::string");
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        SetLogSink(&m_log);
    }

    void cleanupTestCase()
    {
        // Detached first, so that nothing is recorded while the messenger is being destroyed.
        SetLogSink(nullptr);
        mp_messenger.reset();
        mp_dataSaver.reset();
    }

    void init()
    {
        // Removes the messages of all users; a leftover would stand in front of the next test's
        // own message in Sent().
        d["unsent_message"]->GetItems().Remove();
        m_log.m_lines.clear();
    }

    void BuildersWriteTheirBytes_data()
    {
        // Selects the case of the switch in BuildersWriteTheirBytes(), so the numbers here and
        // there must be changed together.
        QTest::addColumn<int>("builder");
        QTest::addColumn<QByteArray>("expected");

        // The UTF-8 form of the name, in which the accented letter takes two bytes.
        const QByteArray l_file = QByteArray("music\\caf\xc3\xa9.mp3");
        QTest::newRow("15 user info") << 0 << U32(15);
        // Code, request number 9, one byte for allowed, then the size in eight bytes. A size this
        // large would not fit into four.
        QTest::newRow("41 accept with size") << 1 << U32(41) + U32(9) + QByteArray(1, 1) + I64(123456789012LL);
        QTest::newRow("41 accept without size") << 2 << U32(41) + U32(9) + QByteArray(1, 1);
        QTest::newRow("41 deny") << 3 << U32(41) + U32(9) + QByteArray(1, 0) + Str("Queued");
        // The single byte e9 must go out as it came in. Converting the name to UTF-8 would make it
        // c3 a9 and name another file to the peer.
        QTest::newRow("43 raw bytes") << 4 << U32(43) + Str(QByteArray("music\\caf\xe9.mp3"));
        // A negative place travels as its unsigned 32-bit pattern: -2 becomes 4294967294.
        QTest::newRow("44 place") << 5 << U32(44) + Str(l_file) + U32(quint32(-2));
        QTest::newRow("50 deny upload") << 6 << U32(50) + Str(l_file) + Str("File not shared.");
        QTest::newRow("60 queue upload") << 7 << U32(60) + Str(l_file) + I64(-1);
    }

    void BuildersWriteTheirBytes()
    {
        QFETCH(int, builder);
        QFETCH(QByteArray, expected);
        // The same name as text, so the builders that take a QString must produce the UTF-8 bytes
        // of the table themselves.
        const QString l_file = QStringLiteral("music\\caf\u00e9.mp3");

        switch (builder) {
        case 0: mp_messenger->GetUserInfo(kUser); break;
        case 1: mp_messenger->AcceptTransferRequest(kUser, 9, true, 123456789012LL); break;
        // The size 77 is given although the flag says there is none; it must not show up in the
        // message.
        case 2: mp_messenger->AcceptTransferRequest(kUser, 9, false, 77); break;
        case 3: mp_messenger->DenyTransferRequest(kUser, 9, QStringLiteral("Queued")); break;
        case 4: mp_messenger->QueueDownload(kUser, std::string("music\\caf\xe9.mp3")); break;
        case 5: mp_messenger->SendUploadPlaceInLine(kUser, l_file, -2); break;
        case 6: mp_messenger->DenyUpload(kUser, l_file, QStringLiteral("File not shared.")); break;
        case 7: mp_messenger->QueueUpload(kUser, l_file, -1); break;
        }

        // Compares the whole list, so a builder that queues a second message fails too.
        QCOMPARE(Sent(), QList<QByteArray>{expected});
    }

    void UploadRequestsTakeTheCounter()
    {
        // The setting holds the number the next request will take, so 7 is used first and 9 is
        // left after two requests.
        Settings::Write(SettingKey::TransferReqCounter, Value("7"));

        QCOMPARE(mp_messenger->RequestUpload(kUser, QStringLiteral("a\\b.mp3"), 1000), 7u);
        QCOMPARE(mp_messenger->RequestUpload(kUser, QStringLiteral("a\\c.mp3"), 2000), 8u);

        QCOMPARE(Settings::Read(SettingKey::TransferReqCounter), QStringLiteral("9"));
        // Code 40, direction 1 for an offer, request number, name, size. The number has to equal
        // the returned one, because the peer's answer (code 41) refers to the request by it.
        QCOMPARE(Sent(), (QList<QByteArray>{U32(40) + U32(1) + U32(7) + Str("a\\b.mp3") + I64(1000),
                                            U32(40) + U32(1) + U32(8) + Str("a\\c.mp3") + I64(2000)}));
    }

    void UploadRequestCounterEdges_data()
    {
        QTest::addColumn<QString>("counter");  // empty: no value
        QTest::addColumn<uint>("sent");
        QTest::addColumn<QString>("left");

        // No counter counts as 0: the request carries 0 and 1 is stored for the next.
        QTest::newRow("missing") << "" << 0u << "1";
        // The largest 32-bit number is still used; adding one wraps round to 0.
        QTest::newRow("wraps") << "4294967295" << 4294967295u << "0";
        QTest::newRow("not a number") << "many" << 0u << "1";
    }

    void UploadRequestCounterEdges()
    {
        QFETCH(QString, counter);
        QFETCH(uint, sent);
        QFETCH(QString, left);
        // The setting has to be cleared explicitly, as init() leaves the counter of the previous
        // test or row in place.
        if (counter.isEmpty())
            Settings::Clear(SettingKey::TransferReqCounter);
        else
            Settings::Write(SettingKey::TransferReqCounter, Value(counter));

        QCOMPARE(mp_messenger->RequestUpload(kUser, QStringLiteral("x"), 1), sent);

        QCOMPARE(Settings::Read(SettingKey::TransferReqCounter), left);
        // Skips the code and the direction, four bytes each, to reach the request number. value(0)
        // yields an empty array if nothing was queued, so the comparison fails instead of reading
        // past the list.
        QCOMPARE(Sent().value(0).mid(8, 4), U32(sent));
    }

    void TextTooLongIsNotSent()
    {
        // One byte over the limit of 131072, so the message is dropped as a whole and not
        // shortened. The next call is exactly at the limit and goes out. The letter takes one byte
        // in UTF-8, which makes characters and bytes the same count.
        mp_messenger->DenyUpload(kUser, QString(131073, QLatin1Char('a')), QStringLiteral("x"));
        mp_messenger->DenyUpload(kUser, QString(131072, QLatin1Char('a')), QStringLiteral("x"));

        QCOMPARE(Sent().size(), 1);
        // Code, length and text of the name, then length and text of the one-letter reason.
        QCOMPARE(Sent().at(0).size(), 4 + 4 + 131072 + 4 + 1);
    }

    void TransferRequestIsParsed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("size");

        // Only an offer (direction 1) must state a size. A download wish (direction 0) may leave
        // it out and is then reported with size 0.
        QTest::newRow("offer with size") << U32(1) + U32(5) + Str("a\\b") + I64(99) << true << 1 << qint64(99);
        QTest::newRow("download wish without size") << U32(0) + U32(5) + Str("a\\b") << true << 0 << qint64(0);
        QTest::newRow("offer without size") << U32(1) + U32(5) + Str("a\\b") << false << 0 << qint64(0);
        // Seven of the eight size bytes: a size that has begun but is not complete spoils the
        // message.
        QTest::newRow("offer with size cut short")
            << U32(1) + U32(5) + Str("a\\b") + I64(99).left(7) << false << 0 << qint64(0);
        QTest::newRow("no file") << U32(1) + U32(5) << false << 0 << qint64(0);
        // The length announces 10 bytes but only 3 follow.
        QTest::newRow("file longer than the body") << U32(1) + U32(5) + U32(10) + "abc" << false << 0 << qint64(0);
        // All announced bytes are present here, so it is the length limit alone that refuses the
        // name, one byte above 131072.
        QTest::newRow("file above the limit")
            << U32(0) + U32(5) + U32(131073) + QByteArray(131073, 'a') << false << 0 << qint64(0);
    }

    void TransferRequestIsParsed()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(int, direction);
        QFETCH(qint64, size);
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::FileTransferRequested);

        QCOMPARE(Handle(40, body), accepted);

        QCOMPARE(l_spy.count(), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(l_spy.at(0).at(0).toString(), kUser);
            QCOMPARE(l_spy.at(0).at(1).toInt(), direction);
            QCOMPARE(l_spy.at(0).at(2).toUInt(), 5u);
            QCOMPARE(Bytes(l_spy.at(0).at(3)), std::string("a\\b"));
            QCOMPARE(l_spy.at(0).at(4).toLongLong(), size);
        } else {
            // A refused body must also leave a line naming the code and the user, not just return
            // false.
            QVERIFY(m_log.m_lines.join('\n').contains(QStringLiteral("Malformed message 40 from user alice")));
        }
    }

    // No file has a negative size: the offer is refused where it arrives and the connection stays.
    void NegativeOfferedSizesAreRefused_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        // The value next to zero and the lowest one there is, which has no positive counterpart in
        // 64 bits.
        for (qint64 l_size : {qint64(-1), std::numeric_limits<qint64>::min()}) {
            QTest::addRow("40, %lld", static_cast<long long>(l_size))
                << 40 << U32(1) + U32(5) + Str("a\\b") + I64(l_size);
            QTest::addRow("60, %lld", static_cast<long long>(l_size)) << 60 << Str("a\\b") + I64(l_size);
        }
    }

    void NegativeOfferedSizesAreRefused()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QSignalSpy l_offer(mp_messenger.get(), &PeerMessenger::FileTransferRequested);
        QSignalSpy l_queued(mp_messenger.get(), &PeerMessenger::QueueDownloadRequested);

        // True although the offer is refused: the message itself is well formed.
        QVERIFY(Handle(static_cast<quint32>(code), body));

        // Each code has its own signal. Neither count can be negative, so a sum of 0 proves that
        // both stayed silent.
        QCOMPARE(l_offer.count() + l_queued.count(), 0);
        QVERIFY2(
            m_log.m_lines.join('\n').contains(QStringLiteral("File a\\b offered by user alice has the negative size")),
            qPrintable(m_log.m_lines.join('\n')));
    }

    void TransferResponseIsParsed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("allowed");
        // Tells an acceptance that states a size from one that leaves it out; the size alone could
        // not, since it reads 0 when missing.
        QTest::addColumn<bool>("sizeReceived");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason");

        QTest::newRow("allowed with size")
            << U32(3) + QByteArray(1, 1) + I64(42) << true << true << true << qint64(42) << "";
        QTest::newRow("allowed without size") << U32(3) + QByteArray(1, 1) << true << true << false << qint64(0) << "";
        QTest::newRow("denied") << U32(3) + QByteArray(1, 0) + Str("Cancelled") << true << false << false << qint64(0)
                                << "Cancelled";
        // The reason is mandatory in a denial, whereas the size in an acceptance is optional.
        QTest::newRow("denied without reason")
            << U32(3) + QByteArray(1, 0) << false << false << false << qint64(0) << "";
        QTest::newRow("no allowed byte") << U32(3) << false << false << false << qint64(0) << "";
    }

    void TransferResponseIsParsed()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, allowed);
        QFETCH(bool, sizeReceived);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::FileTransferResponse);

        QCOMPARE(Handle(41, body), ok);

        QCOMPARE(l_spy.count(), ok ? 1 : 0);
        // The spy is empty for a refused body, so at(0) below would be out of range.
        if (!ok)
            return;
        QCOMPARE(l_spy.at(0).at(1).toUInt(), 3u);
        QCOMPARE(l_spy.at(0).at(2).toBool(), allowed);
        QCOMPARE(l_spy.at(0).at(3).toBool(), sizeReceived);
        QCOMPARE(l_spy.at(0).at(4).toLongLong(), size);
        QCOMPARE(l_spy.at(0).at(5).toString(), reason);
    }

    // An acceptance built without the size reads back as one without it.
    void AcceptanceWithoutSizeRoundTrips()
    {
        mp_messenger->AcceptTransferRequest(kUser, 12, false, 500);
        const QByteArray l_message = Sent().value(0);
        // The code, then five bytes: the request number and the allowed byte. The 500 passed in is
        // not written.
        QCOMPARE(l_message.size(), 4 + 5);
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::FileTransferResponse);

        // The first four bytes are the code, which Handle() takes as an argument of its own.
        QVERIFY(Handle(41, l_message.mid(4)));

        QCOMPARE(l_spy.at(0).at(3).toBool(), false);
        QCOMPARE(l_spy.at(0).at(4).toLongLong(), qint64(0));
    }

    void UserInfoReplyIsParsed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("picture");  // null: no picture

        // Two upload slots, five queued files and a free slot, as the checks at the end of the
        // test expect them in each accepted row.
        const QByteArray l_counts = U32(2) + U32(5) + QByteArray(1, 1);
        QTest::newRow("no picture") << Str("hello") + QByteArray(1, 0) + l_counts << true << QByteArray();
        QTest::newRow("picture") << Str("hello") + QByteArray(1, 1) + U32(3) + "PNG" + l_counts << true
                                 << QByteArray("PNG");
        // The picture claims 2147483647 bytes while only 12 follow, its 3 and the 9 of the counts.
        QTest::newRow("picture beyond the end")
            << Str("hello") + QByteArray(1, 1) + U32(0x7fffffff) + "PNG" + l_counts << false << QByteArray();
        // Ends after the first of the two counts, so the queue length and the free flag are
        // absent.
        QTest::newRow("counts missing") << Str("hello") + QByteArray(1, 0) + U32(2) << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
    }

    void UserInfoReplyIsParsed()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QByteArray, picture);
        int l_calls = 0;
        QByteArray l_picture;
        bool l_pictureNull = false;
        QString l_description;
        int l_slots = 0;
        int l_queued = 0;
        bool l_free = false;
        // A spy would keep just the picture's pointer; this slot copies the bytes while the signal
        // is being emitted.
        const QMetaObject::Connection l_connection = connect(mp_messenger.get(), &PeerMessenger::UserInfoReceived, this,
                                                             [&](QString, QString i_description, bool, char* ip_picture,
                                                                 int i_length, int i_slots, int i_queued, bool i_free) {
                                                                 ++l_calls;
                                                                 l_pictureNull = ip_picture == nullptr;
                                                                 if (ip_picture)
                                                                     l_picture = QByteArray(ip_picture, i_length);
                                                                 l_description = i_description;
                                                                 l_slots = i_slots;
                                                                 l_queued = i_queued;
                                                                 l_free = i_free;
                                                             });

        QCOMPARE(Handle(16, body), ok);
        // The slot refers to local variables, so it must be gone before any check can leave the
        // function.
        disconnect(l_connection);

        QCOMPARE(l_calls, ok ? 1 : 0);
        if (!ok)
            return;
        QCOMPARE(l_description, QStringLiteral("hello"));
        // Without a picture the pointer itself has to be null; a non-null pointer with length 0
        // would not do.
        QCOMPARE(l_pictureNull, picture.isNull());
        QCOMPARE(l_picture, picture);
        QCOMPARE(l_slots, 2);
        QCOMPARE(l_queued, 5);
        QCOMPARE(l_free, true);
    }

    // The same name reaches the transfer queue as text from 43 and as raw bytes from 60.
    void FileNamesKeepTheirForm()
    {
        // A lone e9 at the end is not valid UTF-8, so the text form can be right only if the name
        // is then read as Latin-1.
        const QByteArray l_latin1("caf\xe9");
        QSignalSpy l_upload(mp_messenger.get(), &PeerMessenger::QueueUploadRequested);
        QSignalSpy l_download(mp_messenger.get(), &PeerMessenger::QueueDownloadRequested);

        QVERIFY(Handle(43, Str(l_latin1)));
        QVERIFY(Handle(60, Str(l_latin1) + I64(10)));

        QCOMPARE(l_upload.at(0).at(1).toString(), QStringLiteral("caf\u00e9"));
        // Kept as bytes, the form QueueDownload() takes, so the name can go back to the peer
        // unchanged.
        QCOMPARE(Bytes(l_download.at(0).at(1)), std::string("caf\xe9"));
        QCOMPARE(l_download.at(0).at(2).toLongLong(), qint64(10));
    }

    void ShortMessagesAreRefused_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");

        // A request for user info consists of its code alone, so an empty body is complete.
        QTest::newRow("15 needs nothing") << 15 << QByteArray() << true;
        QTest::newRow("43 file") << 43 << Str("x") << true;
        QTest::newRow("43 empty") << 43 << QByteArray() << false;
        QTest::newRow("44 whole") << 44 << Str("x") + U32(3) << true;
        QTest::newRow("44 no place") << 44 << Str("x") << false;
        QTest::newRow("46 file") << 46 << Str("x") << true;
        // Three of the four length bytes, so not even the length of the name can be read.
        QTest::newRow("46 cut length") << 46 << U32(1).left(3) << false;
        QTest::newRow("50 whole") << 50 << Str("x") + Str("Banned") << true;
        QTest::newRow("50 no reason") << 50 << Str("x") << false;
        QTest::newRow("51 file") << 51 << Str("x") << true;
        QTest::newRow("51 empty") << 51 << QByteArray() << false;
        QTest::newRow("60 whole") << 60 << Str("x") + I64(1) << true;
        QTest::newRow("60 no size") << 60 << Str("x") << false;
        // A readable body does not help: a code the negotiation handler does not know gives false.
        QTest::newRow("not of this family") << 9 << Str("x") << false;
    }

    void ShortMessagesAreRefused()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);

        QCOMPARE(Handle(static_cast<quint32>(code), body), ok);
    }

    void PlaceAndDenialSignals()
    {
        QSignalSpy l_place(mp_messenger.get(), &PeerMessenger::DownloadPlaceInLine);
        QSignalSpy l_denied(mp_messenger.get(), &PeerMessenger::UploadDenied);
        QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::UploadFailed);
        QSignalSpy l_placeRequest(mp_messenger.get(), &PeerMessenger::UploadPlaceInLineRequested);
        QSignalSpy l_infoRequest(mp_messenger.get(), &PeerMessenger::UserInfoRequested);

        // The place arrives as an unsigned 32-bit number and must be reported as signed:
        // 4294967295 becomes -1.
        QVERIFY(Handle(44, Str("a\\b") + U32(quint32(-1))));
        QVERIFY(Handle(50, Str("a\\b") + Str("Too many files")));
        QVERIFY(Handle(46, Str("a\\b")));
        QVERIFY(Handle(51, Str("a\\b")));
        QVERIFY(Handle(15, QByteArray()));

        QCOMPARE(l_place.at(0).at(2).toInt(), -1);
        QCOMPARE(l_denied.at(0).at(2).toString(), QStringLiteral("Too many files"));
        // Code 46 reports the name as raw bytes while code 51 reports it as text, hence the
        // different ways to read the two arguments.
        QCOMPARE(Bytes(l_failed.at(0).at(1)), std::string("a\\b"));
        QCOMPARE(l_placeRequest.at(0).at(1).toString(), QStringLiteral("a\\b"));
        QCOMPARE(l_infoRequest.at(0).at(0).toString(), kUser);
    }

    void QueuedMessagesKeepTheirOrder()
    {
        mp_messenger->GetUserInfo(kUser);
        mp_messenger->QueueDownload(kUser, "a");
        // Queued for another user after alice's two messages; it must appear in bob's list only.
        mp_messenger->GetUserInfo(QStringLiteral("bob"));

        QCOMPARE(Sent(), (QList<QByteArray>{U32(15), U32(43) + Str("a")}));
        QCOMPARE(TestSupport::UnsentPeerMessages(QStringLiteral("bob")), QList<QByteArray>{U32(15)});
    }
};

// No test here runs an event loop: spies and queue are read right after each call, so the
// messenger has to emit its signals and queue its messages before the call returns.
QTEST_GUILESS_MAIN(TestPeerNegotiation)
#include "tst_PeerNegotiation.moc"
