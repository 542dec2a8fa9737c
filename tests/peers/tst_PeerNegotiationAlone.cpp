// The negotiation messages alone, with a sender that records what it is given: what the messenger's
// own test of these messages does not reach (the family's codes, every text field at its bound, each
// builder's message read back by the parsers, how long a user-info question is waited on).
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "peers/connections/PeerNegotiation.h"
#include "server/Server.h"
#include "store/Log.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestClock.h"
#include "tests/support/WireBytes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using TestSupport::Str;
using TestSupport::U32;

// The user that Build() addresses; other users in these tests are named where they are used.
const QString kUser = QStringLiteral("alice");
const QString kFile = QStringLiteral("music\\caf\u00e9.mp3");
// The same path as kFile in UTF-8: é becomes the two bytes c3 a9. Some signals hand the path on as
// text and others as raw bytes, so the expected values need both forms, and the two must be
// changed together.
const QByteArray kFileBytes("music\\caf\xc3\xa9.mp3");
// The largest text field a message may carry, in bytes. The rows below use exactly this length and
// one more, so it has to equal the limit the writer enforces.
constexpr int kMaxField = 131072;

// Puts the bytes into a fresh stream, so that a parser given it starts at their first byte.
MemStream Body(const QByteArray& i_bytes)
{
    MemStream l_body;
    l_body.WriteBuffer(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
    return l_body;
}

// The builders, by number in the tables below.
enum Builder
{
    // The enumeration is unscoped so that its values convert to the int that the tables and
    // Build() use. A table cell still needs an explicit int(...), because QTest wants the exact
    // type of the column.
    UserInfo,
    UploadRequest,
    Acceptance,
    Denial,
    DownloadQueued,
    PlaceInLine,
    UploadDenial,
    UploadQueued
};

// A signal's arguments as comparable values: a std::string becomes its bytes.
QVariantList Comparable(const QList<QVariant>& i_arguments)
{
    QVariantList l_values;
    for (const QVariant& l_argument : i_arguments) {
        // The lookup by name works because initTestCase() registers the type under this same
        // spelling. Without that the strings would take the other branch and not match the
        // QByteArray values the tables expect.
        if (l_argument.userType() == QMetaType::type("std::string")) {
            // The variant holds the string itself, so constData() points at a std::string. Passing
            // the size along keeps bytes after an embedded zero.
            const std::string& l_bytes = *static_cast<const std::string*>(l_argument.constData());
            l_values.append(QByteArray(l_bytes.data(), static_cast<int>(l_bytes.size())));
        } else {
            l_values.append(l_argument);
        }
    }
    return l_values;
}

// Gives a signal in the form the SIGNAL() macro makes: the code digit, then the normalized
// signature. QSignalSpy accepts that as a plain string, so signals with different parameter lists
// can share one table column, while a misspelt signal still fails to compile.
template <typename Signal>
QByteArray SignalOf(Signal i_signal)
{
    return QByteArray::number(QSIGNAL_CODE) + QMetaMethod::fromSignal(i_signal).methodSignature();
}

}

// QTest runs init() and cleanup() around each data row as well as each plain test, so a row starts
// with a new negotiation, a new clock and empty records. Settings are not reset between rows.
class TestPeerNegotiationAlone final : public QObject
{
    Q_OBJECT

private:
    // Installed as the log sink for the whole run and emptied before each row.
    LogRecorder m_log;
    // What the negotiation gave its sender: the user, and the message's whole bytes.
    std::vector<std::pair<QString, QByteArray>> m_sent;
    std::unique_ptr<PeerNegotiation> mp_negotiation;
    std::unique_ptr<TestClock> mp_clock;

    // Feeds a message to the parsers as if i_user had sent it. The code goes in separately, so
    // i_body must not contain it. The result is whether the negotiation accepted the message.
    bool Handle(const QString& i_user, quint32 i_code, const QByteArray& i_body)
    {
        MemStream l_body = Body(i_body);
        return mp_negotiation->HandleNegotiationMessage(i_user, i_code, l_body);
    }

    // Calls one builder with fixed values: token 9, place 7, sizes 123456789012 and 4096. The rows
    // of BuiltMessagesReadBack expect these same numbers, so change both together. UserInfo and
    // Acceptance have no text field and ignore i_text.
    void Build(int i_builder, const QString& i_text)
    {
        switch (i_builder) {
        case UserInfo: mp_negotiation->GetUserInfo(kUser); break;
        // 123456789012 does not fit in 32 bits (the largest there is 4294967295), so a size cut to
        // 32 bits on the way would show when the message is read back.
        case UploadRequest: mp_negotiation->RequestUpload(kUser, i_text, 123456789012LL); break;
        case Acceptance: mp_negotiation->AcceptTransferRequest(kUser, 9, true, 123456789012LL); break;
        case Denial: mp_negotiation->DenyTransferRequest(kUser, 9, i_text); break;
        // This builder is given the path as bytes; toStdString() encodes it as UTF-8.
        case DownloadQueued: mp_negotiation->QueueDownload(kUser, i_text.toStdString()); break;
        case PlaceInLine: mp_negotiation->SendUploadPlaceInLine(kUser, i_text, 7); break;
        // This message carries two texts. i_text goes into the reason, so the bound is tried on
        // that one while the path stays short.
        case UploadDenial: mp_negotiation->DenyUpload(kUser, kFile, i_text); break;
        case UploadQueued: mp_negotiation->QueueUpload(kUser, i_text, 4096); break;
        }
    }

private slots:
    void initTestCase()
    {
        // Needed before any spy is made: QSignalSpy can record an argument only if its type is
        // known to the meta-type system.
        qRegisterMetaType<std::string>("std::string");
        Settings::DeclareTypes(d);
        Server::CreateData();
        SetLogSink(&m_log);
    }

    // The sink is a member of this object, so it is taken out before the object goes.
    void cleanupTestCase() { SetLogSink(nullptr); }

    void init()
    {
        // The clock comes first, so the negotiation never runs on real time; cleanup() takes them
        // down in the reverse order.
        mp_clock = std::make_unique<TestClock>();
        // The stream is only lent for the call, so its bytes are copied, from the start of the
        // buffer to the write index. That includes the message code at the front.
        mp_negotiation = std::make_unique<PeerNegotiation>([this](const QString& i_user, MemStream& i_message) {
            m_sent.emplace_back(i_user, QByteArray(i_message.GetBuffer(), int(i_message.GetWriteIndex())));
        });
        // Cleared after the setup, so a test counts only what it causes itself.
        m_sent.clear();
        m_log.m_lines.clear();
    }

    void cleanup()
    {
        mp_negotiation.reset();
        mp_clock.reset();
    }

    // The codes this part answers for, and its neighbours, which belong to other parts.
    void KnowsItsOwnCodes_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("ours");

        for (quint32 l_code : {15u, 16u, 40u, 41u, 43u, 44u, 46u, 50u, 51u, 60u})
            QTest::addRow("%u", l_code) << l_code << true;
        // The values just below and above each run of own codes, plus both ends of the 32-bit
        // range. Codes 4, 5, 9 and 36 are the ones the share exchange handles.
        for (quint32 l_code : {0u, 1u, 4u, 5u, 9u, 14u, 17u, 36u, 42u, 45u, 47u, 49u, 52u, 59u, 61u, 0xffffffffu})
            QTest::addRow("%u", l_code) << l_code << false;
    }

    void KnowsItsOwnCodes()
    {
        QFETCH(quint32, code);
        QFETCH(bool, ours);

        QCOMPARE(PeerNegotiation::IsNegotiationMessage(code), ours);
    }

    // Every text field is bounded in bytes as written (UTF-8): at the bound the message goes, one
    // byte over it nothing goes, rather than a message no peer could read.
    void TextFieldsAreBounded_data()
    {
        QTest::addColumn<int>("builder");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");

        const std::pair<int, const char*> l_fields[] = {{UploadRequest, "40 file"},  {Denial, "41 reason"},
                                                        {DownloadQueued, "43 file"}, {PlaceInLine, "44 file"},
                                                        {UploadDenial, "50 reason"}, {UploadQueued, "60 file"}};
        for (const auto& l_field : l_fields) {
            // An 'a' is one byte in UTF-8, so here characters and bytes agree: 131072 are sent and
            // 131073 are refused.
            QTest::addRow("%s at the bound", l_field.second)
                << l_field.first << QString(kMaxField, QLatin1Char('a')) << true;
            QTest::addRow("%s one byte over", l_field.second)
                << l_field.first << QString(kMaxField + 1, QLatin1Char('a')) << false;
        }
        // Two bytes a character: the count of characters is well below the bound.
        QTest::newRow("41 reason, two-byte characters at the bound")
            << int(Denial) << QString(kMaxField / 2, QChar(0xe9)) << true;
        // 65537 characters of two bytes make 131074 bytes. A limit that counted characters would
        // let this one through.
        QTest::newRow("41 reason, two-byte characters over")
            << int(Denial) << QString(kMaxField / 2 + 1, QChar(0xe9)) << false;
    }

    void TextFieldsAreBounded()
    {
        QFETCH(int, builder);
        QFETCH(QString, text);
        QFETCH(bool, sent);

        // Has to be set up before the build. QTest also fails the row if the announced warning
        // never comes, so this checks that the refusal is reported.
        if (!sent)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to write a ")));

        Build(builder, text);

        QCOMPARE(int(m_sent.size()), sent ? 1 : 0);
        // Looks for the length followed by the text, wherever the field sits in the message. The
        // length counts bytes: for 65536 two-byte characters it is still 131072.
        if (sent)
            QVERIFY(m_sent.front().second.contains(U32(kMaxField) + text.toUtf8()));
        else
            QVERIFY2(m_log.m_lines.join('\n').contains(
                         QStringLiteral("Dropped a message to user alice that could not be built")),
                     qPrintable(m_log.m_lines.join('\n')));
    }

    // What each builder writes, the parsers read back whole into the signal a peer's copy of this
    // program would emit.
    void BuiltMessagesReadBack_data()
    {
        QTest::addColumn<int>("builder");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("arguments");

        QTest::newRow("15 user info") << int(UserInfo) << 15u << SignalOf(&PeerNegotiation::UserInfoRequested)
                                      << QVariantList{kUser};
        // The token 41 is the counter value the test writes to the settings before building, so
        // the request uses the stored number as it stands.
        QTest::newRow("40 upload request")
            << int(UploadRequest) << 40u << SignalOf(&PeerNegotiation::FileTransferRequested)
            << QVariantList{kUser, 1, 41u, kFileBytes, 123456789012LL};
        // An acceptance carries a size and reads back with an empty reason; the denial below is
        // the reverse, with a size of 0 and its reason.
        QTest::newRow("41 acceptance with size")
            << int(Acceptance) << 41u << SignalOf(&PeerNegotiation::FileTransferResponse)
            << QVariantList{kUser, 9u, true, true, 123456789012LL, QString()};
        QTest::newRow("41 denial") << int(Denial) << 41u << SignalOf(&PeerNegotiation::FileTransferResponse)
                                   << QVariantList{kUser, 9u, false, false, qint64(0), QStringLiteral("Queued")};
        // The names swap sides: what we queue as a download reaches the peer as a request to queue
        // an upload, and code 60 does the opposite. This signal gives the path as text, where
        // those of 40, 44, 50 and 60 give bytes.
        QTest::newRow("43 download queued")
            << int(DownloadQueued) << 43u << SignalOf(&PeerNegotiation::QueueUploadRequested)
            << QVariantList{kUser, kFile};
        QTest::newRow("44 place in line") << int(PlaceInLine) << 44u << SignalOf(&PeerNegotiation::DownloadPlaceInLine)
                                          << QVariantList{kUser, kFileBytes, 7};
        QTest::newRow("50 upload denied") << int(UploadDenial) << 50u << SignalOf(&PeerNegotiation::UploadDenied)
                                          << QVariantList{kUser, kFileBytes, QStringLiteral("Queued")};
        QTest::newRow("60 upload queued")
            << int(UploadQueued) << 60u << SignalOf(&PeerNegotiation::QueueDownloadRequested)
            << QVariantList{kUser, kFileBytes, qint64(4096)};
    }

    void BuiltMessagesReadBack()
    {
        QFETCH(int, builder);
        QFETCH(quint32, code);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        // Fixes the token of the upload request, which would otherwise depend on what the settings
        // held before.
        Settings::Write(SettingKey::TransferReqCounter, Value("41"));
        QSignalSpy l_spy(mp_negotiation.get(), signal.constData());
        // A signature the class does not have would make the spy record nothing, so that is caught
        // here rather than as a missing signal.
        QVERIFY(l_spy.isValid());

        Build(builder, builder == Denial || builder == UploadDenial ? QStringLiteral("Queued") : kFile);
        QCOMPARE(int(m_sent.size()), 1);
        QCOMPARE(m_sent.front().first, kUser);
        const QByteArray l_message = m_sent.front().second;
        // The first four bytes are the code. They are cut off before parsing, because the handler
        // takes the code as an argument of its own.
        QCOMPARE(l_message.left(4), U32(code));
        MemStream l_body = Body(l_message.mid(4));

        // Called directly and not through Handle(), which keeps its stream to itself: the check
        // after it needs to see how much of the body was left unread.
        QVERIFY(mp_negotiation->HandleNegotiationMessage(kUser, code, l_body));

        // Nothing written that the reader leaves behind.
        QCOMPARE(l_body.GetPendingReadLength(), qint64(0));
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(Comparable(l_spy.at(0)), arguments);
    }

    // A user-info question is waited on for kUserInfoWaitMs, until its user answers.
    void UserInfoIsAwaited_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("replyFrom");  // empty: no reply
        QTest::addColumn<bool>("awaited");

        QTest::newRow("just asked") << qint64(0) << QString() << true;
        // The end of the wait is inclusive: at exactly kUserInfoWaitMs the answer is still
        // awaited, one millisecond later it is not.
        QTest::newRow("at the end of the wait") << PeerNegotiation::kUserInfoWaitMs << QString() << true;
        QTest::newRow("a millisecond past it") << PeerNegotiation::kUserInfoWaitMs + 1 << QString() << false;
        QTest::newRow("answered") << qint64(1000) << kUser << false;
        // Also shows that 1000 ms is within the wait, so in the row above it is the answer, not
        // the time, that ends it.
        QTest::newRow("another user answered") << qint64(1000) << QStringLiteral("bob") << true;
    }

    void UserInfoIsAwaited()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, replyFrom);
        QFETCH(bool, awaited);
        QVERIFY(!mp_negotiation->IsUserInfoAwaited(kUser));
        // A spy cannot record the picture's pointer.
        int l_replies = 0;
        connect(mp_negotiation.get(), &PeerNegotiation::UserInfoReceived, this, [&]() { ++l_replies; });

        mp_negotiation->GetUserInfo(kUser);
        Clock::Advance(elapsedMs);
        // None of the builders above makes code 16, so the body is put together by hand.
        if (!replyFrom.isEmpty())
            QVERIFY(Handle(replyFrom, 16, Str("hello") + QByteArray(1, 0) + U32(2) + U32(5) + QByteArray(1, 1)));

        QCOMPARE(mp_negotiation->IsUserInfoAwaited(kUser), awaited);
        // An answer is handed on even when its sender was never asked, as in bob's row; being
        // awaited does not decide whether it is read.
        QCOMPARE(l_replies, replyFrom.isEmpty() ? 0 : 1);
        QVERIFY(!mp_negotiation->IsUserInfoAwaited(QStringLiteral("bob")));
    }

    // Asking again after the wait ran out starts a new wait; asking others meanwhile ends no one's.
    void AskingAgainWaitsAgain()
    {
        mp_negotiation->GetUserInfo(kUser);
        Clock::Advance(PeerNegotiation::kUserInfoWaitMs + 1);
        QVERIFY(!mp_negotiation->IsUserInfoAwaited(kUser));

        mp_negotiation->GetUserInfo(kUser);
        // One millisecond short of the new wait, but about two waits after the first question, so
        // this passes only if the second question restarted the time.
        Clock::Advance(PeerNegotiation::kUserInfoWaitMs - 1);
        // A question to someone else must leave alice's running wait alone, even this close to its
        // end.
        mp_negotiation->GetUserInfo(QStringLiteral("bob"));

        QVERIFY(mp_negotiation->IsUserInfoAwaited(kUser));
        QVERIFY(mp_negotiation->IsUserInfoAwaited(QStringLiteral("bob")));
        // Repeating the question sends it again: two messages to alice and one to bob.
        QCOMPARE(int(m_sent.size()), 3);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPeerNegotiationAlone)
#include "tst_PeerNegotiationAlone.moc"
