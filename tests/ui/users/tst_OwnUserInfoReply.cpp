/*
 * Checks the bytes of our user information reply by setting up settings, upload entries and
 * picture files, then raising the messenger's request signal. Most tests read the answer through
 * ReplyBody from the unsent messages, while one reads it off a real local connection. The fixture
 * is shared by the whole run, so init puts the uploads and settings back to a known base before
 * each test. Expected values are hex strings with little-endian 32-bit numbers.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/KnownAddress.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/users/UsersFixture.h"

// Our answer to another user's request for our information: description, picture, slots, queue and
// free slot, built from the settings and the transfer queue at the moment of the request.
class TestOwnUserInfoReply final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;
    QTemporaryDir m_folder;
    // No test connects this user, so replies to it stay among the unsent messages, where ReplyBody
    // finds them.
    QString m_requester = QStringLiteral("zed");

    // The body of the reply a request from the requester gets now, after the code.
    QByteArray ReplyBody()
    {
        // Clears replies left by earlier calls. A test that asks twice would otherwise find two
        // messages and get the "<no reply>" marker.
        g("unsent_message").Remove();
        emit peerMessenger->UserInfoRequested(m_requester);
        const QList<QByteArray> l_sent = TestSupport::UnsentPeerMessages(m_requester);
        if (l_sent.size() != 1 || qFromLittleEndian<quint32>(l_sent.first().constData()) != 16)
            return QByteArray("<no reply>");
        // Drops the four bytes of the code 16 checked above, so expected values start at the
        // description length.
        return l_sent.first().mid(4);
    }

    // Has a queued status and no is_active mark, so it raises the queue count without taking a
    // slot.
    static ItemPtr QueuedUpload()
    {
        const ItemPtr l_upload = d["upload_entry"]->NewItem();
        l_upload += d["upload_entry_status"]->GetItem(Value("queued"));
        return l_upload;
    }

    QString WritePicture(const QByteArray& i_bytes)
    {
        // The same path each time, so a later call replaces the earlier picture. The data is
        // flushed when l_file is destroyed on return, before the caller sends a request.
        const QString l_path = m_folder.filePath(QStringLiteral("me.png"));
        QFile l_file(l_path);
        l_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        l_file.write(i_bytes);
        return l_path;
    }

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    void init()
    {
        // Runs before every test and every data row. A leftover upload would change the queue or
        // free slot fields.
        g("upload_entry").Remove();
        Settings::Clear(SettingKey::UserDescription);
        Settings::Clear(SettingKey::UserPictureFile);
        Settings::Write(SettingKey::UploadSlots, Value("2"));
    }

    // The expected fields in order: description length 0, picture flag 0, slots 2, queue 1, free
    // slot 1. The queued upload is not active, so a slot is still free.
    void NothingToTellTwoSlotsOneQueued()
    {
        QueuedUpload();
        QCOMPARE(ReplyBody().toHex(), QByteArray("00000000"
                                                 "00"
                                                 "02000000"
                                                 "01000000"
                                                 "01"));
    }

    // A raw peer with a messaging connection to us reads the reply from that connection. (The request
    // arrives as the messenger's signal: its reading of received messages is not wired to it yet.)
    void AnsweredOverTheAskersConnection()
    {
        // Both ports must be in the settings before DataLoaded, which makes the messenger listen;
        // the comparison after it confirms the port was taken up.
        const quint16 l_port = TestSupport::FreePort();
        Settings::Write(SettingKey::ListeningPort, Value(int(l_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(TestSupport::FreePort())));
        mp_fixture->mp_messenger->DataLoaded();
        QCOMPARE(mp_fixture->mp_messenger->ListeningPort(), l_port);
        QueuedUpload();
        TestSupport::KnowAddress(QStringLiteral("yan"));
        TestPeer l_peer(QStringLiteral("yan"));
        const int l_link = l_peer.Connect(l_port, false);
        QVERIFY(l_link >= 0);
        QVERIFY(l_peer.SendFrame(l_link, TestPeer::PeerInit("yan", "P")));
        // The connection is set up asynchronously. Asking only once yan has a connected
        // peer_socket lets the reply travel over this link.
        QTRY_VERIFY_WITH_TIMEOUT(d["user"]->GetItem(Value("yan")).IsConnected("peer_socket"),
                                 TestSupport::kSlowMachineWaitMs);
        emit peerMessenger->UserInfoRequested(QStringLiteral("yan"));
        QTRY_COMPARE_WITH_TIMEOUT(l_peer.Messages(l_link).size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_peer.Messages(l_link).first().toHex(), QByteArray("10000000"
                                                                     "00000000"
                                                                     "00"
                                                                     "02000000"
                                                                     "01000000"
                                                                     "01"));
    }

    void NoFreeSlotWhileEverySlotIsActive()
    {
        Settings::Write(SettingKey::UploadSlots, Value("1"));
        const ItemPtr l_upload = d["upload_entry"]->NewItem();
        l_upload += d["upload_entry_status"]->GetItem(Value("uploading"));
        // The active mark fills the only slot, so the last byte becomes 0. The queue stays 0
        // because this upload is uploading, not queued.
        l_upload["upload_entry_status"].NewItem("is_active");
        QCOMPARE(ReplyBody().toHex(), QByteArray("00000000"
                                                 "00"
                                                 "01000000"
                                                 "00000000"
                                                 "00"));
    }

    void DescriptionAsUtf8Bytes()
    {
        // The length counts bytes, not characters: two characters, "h" and a two-byte "é", give 3.
        // The eight bytes compared are 4 of length, 3 of text and the picture flag.
        Settings::Write(SettingKey::UserDescription, Value(QString::fromUtf8("h\xC3\xA9")));
        QCOMPARE(ReplyBody().left(8).toHex(), QByteArray("03000000"
                                                         "68c3a9"
                                                         "00"));
    }

    void Picture_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("pictureFields");
        QTest::newRow("a picture") << true << QByteArray("PNGDATA")
                                   << QByteArray("01"
                                                 "07000000"
                                                 "504e4744415441");
        // An existing empty file counts as a picture: flag 1 and length 0. With no file, the flag
        // is 0 and no length field follows.
        QTest::newRow("an empty file") << true << QByteArray()
                                       << QByteArray("01"
                                                     "00000000");
        QTest::newRow("no such file") << false << QByteArray() << QByteArray("00");
    }

    void Picture()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, pictureFields);
        const QString l_path = exists ? WritePicture(bytes) : m_folder.filePath(QStringLiteral("missing.png"));
        Settings::Write(SettingKey::UserPictureFile, Value(l_path));
        const QByteArray l_body = ReplyBody().toHex();
        // The picture fields have variable length, so the slots, queue and free slot fields after
        // them are compared too, showing that they follow directly.
        QCOMPARE(l_body, QByteArray("00000000") + pictureFields +
                             QByteArray("02000000"
                                        "00000000"
                                        "01"));
    }

    // A picture that would take the message over the frame limit that receivers enforce goes out as
    // no picture, so that the rest of the reply still arrives.
    void PictureTooLargeForAFrameIsLeftOut()
    {
        const QString l_path = m_folder.filePath(QStringLiteral("huge.png"));
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        // Sets the size without writing contents, one byte over the limit.
        QVERIFY(l_file.resize(UserListForm::kMaxOwnPictureBytes + 1));
        l_file.close();
        Settings::Write(SettingKey::UserPictureFile, Value(l_path));
        // Same bytes as with no picture set: the flag is 0 and the remaining fields are intact.
        QCOMPARE(ReplyBody().toHex(), QByteArray("00000000"
                                                 "00"
                                                 "02000000"
                                                 "00000000"
                                                 "01"));
        // The largest picture that fits still goes out whole.
        QVERIFY(l_file.resize(UserListForm::kMaxOwnPictureBytes));
        const QByteArray l_body = ReplyBody();
        // Description length 4, picture flag 1, picture length 4, the picture itself, then 9 for
        // slots (4), queue (4) and free slot (1). The path setting is unchanged since the first
        // request, so this also needs the new file size to be noticed.
        QCOMPARE(l_body.size(), 4 + 1 + 4 + static_cast<int>(UserListForm::kMaxOwnPictureBytes) + 9);
    }

    // The file is read when it changed, not at every request.
    void PictureFollowsAChangedFile()
    {
        const QString l_path = WritePicture("AAAA");
        Settings::Write(SettingKey::UserPictureFile, Value(l_path));
        QVERIFY(ReplyBody().contains("AAAA"));
        // Same path, but six bytes instead of four, so the size differs even if both writes get
        // the same modification time.
        WritePicture("BBBBBB");
        QVERIFY(ReplyBody().contains("BBBBBB"));
    }
};

QTEST_MAIN(TestOwnUserInfoReply)
#include "tst_OwnUserInfoReply.moc"
