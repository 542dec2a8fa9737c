// The repeated-request throttle without sockets: what counts as the same request, when a held-back
// answer is due, and what it remembers per connection and in total; and random requests against a
// plain model of what must hold: every answer held back comes out once, the bounds hold, and only a
// connection above its share gives way.
#include <QtTest>

#include "peers/admission/RepeatedRequestThrottle.h"
#include "store/streams/MemStream.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/MaxMinLevel.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using namespace ServerBytes;
using Verdict = RepeatedRequestThrottle::Verdict;

const QDateTime kStart(QDate(2026, 1, 15), QTime(12, 0, 0));

// A received message after its code has been read, as the messenger hands it over.
MemStream Received(quint32 i_code, const QByteArray& i_fields)
{
    MemStream l_message;
    const QByteArray l_bytes = UInt32(i_code) + i_fields;
    l_message.WriteBuffer(l_bytes.constData(), static_cast<size_t>(l_bytes.size()));
    quint32 l_code = 0;
    l_message.Read(l_code);
    return l_message;
}

RepeatedRequestThrottle::Connection ConnectionNumber(quintptr i_number)
{
    return reinterpret_cast<RepeatedRequestThrottle::Connection>(i_number);
}

using Answers = std::vector<std::pair<RepeatedRequestThrottle::Connection, QByteArray>>;

void Append(Answers& io_answers, Answers i_more)
{
    io_answers.insert(io_answers.end(), i_more.begin(), i_more.end());
}

// A folder of its own for each number, its name i_bytes long (at least the number's digits), asked by
// request number i_label.
QByteArray FolderRequest(int i_number, int i_bytes = 8, quint32 i_label = 7)
{
    return UInt32(36) + UInt32(i_label) + String(QByteArray::number(i_number).leftJustified(i_bytes, 'f'));
}

}

class TestRepeatedRequestThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void RequestIsWhatItAsks_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("user information") << 15u << QByteArray() << UInt32(15);
        QTest::newRow("user information with a tail") << 15u << UInt32(99) << UInt32(15);
        QTest::newRow("share list with a tail") << 4u << Byte(1) << UInt32(4);
        QTest::newRow("folder with a tail")
            << 36u << UInt32(7) + String("Music") + Byte(1) << UInt32(36) + UInt32(7) + String("Music");
        QTest::newRow("place in line, bytes after a zero")
            << 51u << String(QByteArray("a.mp3\0xyz", 9)) << UInt32(51) + String("a.mp3");
        QTest::newRow("folder without its name") << 36u << UInt32(7) << QByteArray();
        QTest::newRow("a code left alone") << 1u << String("hello") << QByteArray();
    }

    void RequestIsWhatItAsks()
    {
        QFETCH(quint32, code);
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, request);
        const MemStream l_message = Received(code, fields);
        QCOMPARE(RepeatedRequestThrottle::RequestOf(code, l_message), request);
        // The handler still reads the fields from where they start.
        QCOMPARE(l_message.GetPendingReadLength(), qint64(fields.size()));
    }

    // Answered now, held back once, covered meanwhile, due when the interval ends, then answered
    // again only after another interval.
    void RepeatIsAnsweredWhenTheIntervalEnds()
    {
        RepeatedRequestThrottle l_throttle;
        const auto l_bob = ConnectionNumber(1);
        const auto l_carol = ConnectionNumber(2);
        const QByteArray l_request = UInt32(15);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_carol, l_request, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, UInt32(4), kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart.addMSecs(10)), Verdict::Deferred);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, kStart.addMSecs(20)), Verdict::Covered);
        QVERIFY(l_throttle.HasDeferred());
        QVERIFY(l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs - 1)).empty());

        const QDateTime l_due = kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs);
        const auto l_answers = l_throttle.TakeDue(l_due);
        QCOMPARE(l_answers.size(), size_t(1));
        QCOMPARE(l_answers.front().first, l_bob);
        QCOMPARE(l_answers.front().second, l_request);
        QVERIFY(!l_throttle.HasDeferred());
        // Carol's interval ends exactly now: her repeat is answered at once.
        QCOMPARE(l_throttle.Admit(l_carol, l_request, l_due), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, l_request, l_due.addMSecs(1)), Verdict::Deferred);
        l_throttle.Forget(l_bob);
        QVERIFY(!l_throttle.HasDeferred());
        QCOMPARE(l_throttle.Admit(l_bob, l_request, l_due.addMSecs(2)), Verdict::Answer);
    }

    // A request asked again after its interval, before the due answers were taken: those answered
    // already are forgotten and counted off, the one waiting is kept and still due.
    void AnExpiredRequestIsCountedOffAndAWaitingOneKept()
    {
        RepeatedRequestThrottle l_throttle;
        const auto l_bob = ConnectionNumber(1);
        const QByteArray l_waiting = FolderRequest(1);
        QCOMPARE(l_throttle.Admit(l_bob, l_waiting, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, FolderRequest(2), kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, l_waiting, kStart.addMSecs(10)), Verdict::Deferred);
        const QDateTime l_later = kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs + 1);
        QCOMPARE(l_throttle.Admit(l_bob, FolderRequest(3), l_later), Verdict::Answer);
        QCOMPARE(l_throttle.RequestsOf(l_bob), 2);
        QCOMPARE(l_throttle.Bytes(), 2 * RepeatedRequestThrottle::kRequestCost + l_waiting.size());
        QCOMPARE(l_throttle.BytesOf(l_bob), l_throttle.Bytes());
        const Answers l_due = l_throttle.TakeDue(l_later);
        QCOMPARE(l_due.size(), size_t(1));
        QCOMPARE(l_due.front().second, l_waiting);
    }

    void AFreshNumberIsNoNewRequest_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("repeat");
        QTest::addColumn<QByteArray>("third");
        QTest::addColumn<bool>("same");
        QTest::newRow("one folder, new numbers")
            << FolderRequest(1, 8, 7) << FolderRequest(1, 8, 8) << FolderRequest(1, 8, 9) << true;
        QTest::newRow("one folder, the same number")
            << FolderRequest(1, 8, 7) << FolderRequest(1, 8, 7) << FolderRequest(1, 8, 7) << true;
        QTest::newRow("another folder, the same number")
            << FolderRequest(1, 8, 7) << FolderRequest(2, 8, 7) << FolderRequest(2, 8, 7) << false;
        QTest::newRow("place in line is no folder")
            << UInt32(51) + String("abcd.mp3") << UInt32(51) + String("abce.mp3") << UInt32(51) + String("abce.mp3")
            << false;
        // What tells them apart is hashed, not kept: alike but for one byte, at either end, or long.
        QTest::newRow("folders apart by their last byte")
            << FolderRequest(1, 300, 7)
            << UInt32(36) + UInt32(8) + String(QByteArray("1").leftJustified(299, 'f') + "g")
            << FolderRequest(1, 300, 9) << false;
        QTest::newRow("a folder of 64 KiB, new numbers")
            << FolderRequest(1, 65536, 7) << FolderRequest(1, 65536, 8) << FolderRequest(1, 65536, 9) << true;
        QTest::newRow("share list and user information") << UInt32(4) << UInt32(15) << UInt32(15) << false;
        QTest::newRow("a request shorter than a number")
            << UInt32(36) + Byte(1) << UInt32(36) + Byte(2) << UInt32(36) + Byte(2) << false;
    }

    // A stranger asking for one folder with a new request number each time makes no new work: the
    // repeat waits for the interval's end, then one answer goes out under the newest number. The peer
    // this delays is one asking twice for a folder (his second answer comes at the interval's end).
    void AFreshNumberIsNoNewRequest()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, repeat);
        QFETCH(QByteArray, third);
        QFETCH(bool, same);
        RepeatedRequestThrottle l_throttle;
        const auto l_bob = ConnectionNumber(1);
        QCOMPARE(l_throttle.Admit(l_bob, first, kStart), Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, repeat, kStart.addMSecs(1)), same ? Verdict::Deferred : Verdict::Answer);
        QCOMPARE(l_throttle.Admit(l_bob, third, kStart.addMSecs(2)), same ? Verdict::Covered : Verdict::Deferred);
        const Answers l_due = l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs + 2));
        QCOMPARE(l_due.size(), size_t(1));
        QCOMPARE(l_due.front().second, third);
        QCOMPARE(l_throttle.RequestsOf(l_bob), same ? 1 : 2);
        QCOMPARE(l_throttle.Bytes(), l_throttle.RequestsOf(l_bob) * RepeatedRequestThrottle::kRequestCost);
    }

    void RememberedRequestsAreBounded_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("requestBytes");
        QTest::addColumn<bool>("repeated");
        QTest::newRow("many small requests on one connection") << 1 << 100 << 8 << false;
        QTest::newRow("large requests held back on one connection") << 1 << 20 << 100000 << true;
        QTest::newRow("large requests held back on many connections") << 400 << 3 << 60000 << true;
    }

    // However many requests come, what is remembered stays within the bounds, and the newest request
    // of each connection is the one kept.
    void RememberedRequestsAreBounded()
    {
        QFETCH(int, connections);
        QFETCH(int, requests);
        QFETCH(int, requestBytes);
        QFETCH(bool, repeated);
        RepeatedRequestThrottle l_throttle;
        QDateTime l_now = kStart;
        QByteArray l_last;
        for (int l_index = 0; l_index < requests; ++l_index) {
            for (int l_connection = 0; l_connection < connections; ++l_connection) {
                l_last = FolderRequest(l_index, requestBytes);
                const auto l_id = ConnectionNumber(quintptr(l_connection + 1));
                l_throttle.Admit(l_id, l_last, l_now);
                if (repeated)
                    QCOMPARE(l_throttle.Admit(l_id, l_last, l_now), Verdict::Deferred);
                QVERIFY(l_throttle.RequestsOf(l_id) <= RepeatedRequestThrottle::kMaxRequestsPerConnection);
                QVERIFY(l_throttle.BytesOf(l_id) <= RepeatedRequestThrottle::kMaxBytesPerConnection);
                QVERIFY(l_throttle.Bytes() <= RepeatedRequestThrottle::kMaxBytes);
            }
            l_now = l_now.addMSecs(1);
        }
        // The newest is still remembered: asked again, it is covered or held back, not answered.
        QVERIFY(l_throttle.Admit(ConnectionNumber(quintptr(connections)), l_last, l_now) != Verdict::Answer);
        // What had to leave the bounds while its answer waited was answered early, not forgotten.
        QCOMPARE(l_throttle.ReleasedAnswers() > 0, repeated);
    }

    void AllTogetherHoldExactlyTheBound_data()
    {
        QTest::addColumn<qint64>("past");
        QTest::addColumn<int>("released");
        QTest::newRow("at the bound") << qint64(0) << 0;
        QTest::newRow("a byte past") << qint64(1) << 1;
    }

    // Connections each waiting with an answer of their whole bound fill all the throttle holds, the
    // last a little short of it; a newcomer's first request then takes the total exactly to the bound,
    // or a byte past it, where one waiting answer leaves to be answered now.
    void AllTogetherHoldExactlyTheBound()
    {
        QFETCH(qint64, past);
        QFETCH(int, released);
        using Throttle = RepeatedRequestThrottle;
        const int l_full = int(Throttle::kMaxBytesPerConnection - Throttle::kRequestCost);
        const int l_connections = int(Throttle::kMaxBytes / Throttle::kMaxBytesPerConnection);
        RepeatedRequestThrottle l_throttle;
        for (int l_connection = 1; l_connection <= l_connections; ++l_connection) {
            const auto l_id = ConnectionNumber(quintptr(l_connection));
            const int l_short = l_connection == l_connections ? int(Throttle::kRequestCost - past) : 0;
            // The code, the label and the length before the name.
            const QByteArray l_request = FolderRequest(l_connection, l_full - l_short - 12);
            QCOMPARE(l_request.size(), l_full - l_short);
            QCOMPARE(l_throttle.Admit(l_id, l_request, kStart), Verdict::Answer);
            QCOMPARE(l_throttle.Admit(l_id, l_request, kStart.addMSecs(1)), Verdict::Deferred);
        }
        QCOMPARE(l_throttle.Bytes(), Throttle::kMaxBytes - Throttle::kRequestCost + past);
        QVERIFY(l_throttle.TakeReleased().empty());
        const auto l_newcomer = ConnectionNumber(quintptr(l_connections + 1));
        QCOMPARE(l_throttle.Admit(l_newcomer, FolderRequest(0), kStart.addMSecs(2)), Verdict::Answer);
        QCOMPARE(int(l_throttle.TakeReleased().size()), released);
        QVERIFY(l_throttle.Bytes() <= Throttle::kMaxBytes);
    }

    void AnOwedAnswerIsNeverForgotten_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("requestBytes");
        const int l_perConnection = RepeatedRequestThrottle::kMaxRequestsPerConnection;
        const int l_crowd = int(RepeatedRequestThrottle::kMaxBytes / RepeatedRequestThrottle::kMaxBytesPerConnection);
        // A downloader asking where each of his files is in line, twice within the interval.
        QTest::newRow("more waiting than a connection remembers") << 1 << l_perConnection + 4 << 8;
        QTest::newRow("more waiting bytes than a connection holds") << 1 << 6 << 100000;
        QTest::newRow("more waiting bytes than all together hold") << l_crowd + 8 << 1 << 250000;
    }

    // Each connection asks its requests, each twice within the interval: every one asked again is
    // answered once, early when the bounds need its place or when the interval ends, never lost.
    void AnOwedAnswerIsNeverForgotten()
    {
        QFETCH(int, connections);
        QFETCH(int, requests);
        QFETCH(int, requestBytes);
        RepeatedRequestThrottle l_throttle;
        using Owed = std::multiset<std::pair<RepeatedRequestThrottle::Connection, QByteArray>>;
        Owed l_owed;
        Answers l_answered;
        for (int l_connection = 1; l_connection <= connections; ++l_connection) {
            const auto l_id = ConnectionNumber(quintptr(l_connection));
            for (int l_index = 0; l_index < requests; ++l_index) {
                const QByteArray l_request = FolderRequest(l_index, requestBytes);
                QCOMPARE(l_throttle.Admit(l_id, l_request, kStart), Verdict::Answer);
                QCOMPARE(l_throttle.Admit(l_id, l_request, kStart.addMSecs(1)), Verdict::Deferred);
                l_owed.emplace(l_id, l_request);
                Append(l_answered, l_throttle.TakeReleased());
                QVERIFY(l_throttle.RequestsOf(l_id) <= RepeatedRequestThrottle::kMaxRequestsPerConnection);
                QVERIFY(l_throttle.BytesOf(l_id) <= RepeatedRequestThrottle::kMaxBytesPerConnection);
                QVERIFY(l_throttle.Bytes() <= RepeatedRequestThrottle::kMaxBytes);
            }
        }
        QVERIFY(l_throttle.ReleasedAnswers() > 0);
        Append(l_answered, l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs + 1)));
        QCOMPARE(l_answered.size(), size_t(connections * requests));
        const Owed l_answeredOnce(l_answered.begin(), l_answered.end());
        QVERIFY(l_answeredOnce == l_owed);
        QVERIFY(!l_throttle.HasDeferred());
    }

    void TheOldestAnsweredGoesBeforeAnyWaiting_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("released");
        const int l_perConnection = RepeatedRequestThrottle::kMaxRequestsPerConnection;
        QTest::newRow("the oldest waits, the rest were answered") << 1 << 0;
        QTest::newRow("all but one wait") << l_perConnection - 1 << 0;
        QTest::newRow("all wait: the oldest is answered early") << l_perConnection << 1;
    }

    // A connection remembering all it may asks something new: of its requests, the oldest already
    // answered is forgotten first; an answer waiting is answered early only when none is left.
    void TheOldestAnsweredGoesBeforeAnyWaiting()
    {
        QFETCH(int, waiting);
        QFETCH(int, released);
        RepeatedRequestThrottle l_throttle;
        const auto l_bob = ConnectionNumber(1);
        const int l_perConnection = RepeatedRequestThrottle::kMaxRequestsPerConnection;
        // Those that wait were asked first: they are the oldest.
        for (int l_index = 0; l_index < l_perConnection; ++l_index) {
            QCOMPARE(l_throttle.Admit(l_bob, FolderRequest(l_index), kStart), Verdict::Answer);
            if (l_index < waiting)
                QCOMPARE(l_throttle.Admit(l_bob, FolderRequest(l_index), kStart), Verdict::Deferred);
        }
        QCOMPARE(l_throttle.Admit(l_bob, FolderRequest(l_perConnection), kStart.addMSecs(2)), Verdict::Answer);
        const Answers l_released = l_throttle.TakeReleased();
        QCOMPARE(int(l_released.size()), released);
        if (released > 0)
            QCOMPARE(l_released.front().second, FolderRequest(0));
        QCOMPARE(l_throttle.RequestsOf(l_bob), l_perConnection);
        // The rest are answered when the interval ends, the oldest among them when it did not go early.
        const Answers l_due = l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs));
        QCOMPARE(int(l_due.size()), waiting - released);
        QCOMPARE(std::count(l_due.begin(), l_due.end(), std::make_pair(l_bob, FolderRequest(0))),
                 std::ptrdiff_t(released == 0 ? 1 : 0));
    }

    void OnlyTheConnectionHoldingTheMostGivesWay_data()
    {
        QTest::addColumn<bool>("modestFirst");
        QTest::newRow("the modest one asks before the crowd") << true;
        QTest::newRow("the modest one asks amid the crowd") << false;
    }

    // A crowd of connections holding large answers fills the total; a connection holding a small one
    // keeps it to its interval's end, and so does each of the crowd below the most held.
    void OnlyTheConnectionHoldingTheMostGivesWay()
    {
        QFETCH(bool, modestFirst);
        RepeatedRequestThrottle l_throttle;
        const auto l_modest = ConnectionNumber(1);
        const QByteArray l_userInfo = UInt32(15);
        const auto AskModest = [&]() {
            l_throttle.Admit(l_modest, l_userInfo, kStart);
            QCOMPARE(l_throttle.Admit(l_modest, l_userInfo, kStart), Verdict::Deferred);
        };
        if (modestFirst)
            AskModest();
        const int l_crowd = int(RepeatedRequestThrottle::kMaxBytes / RepeatedRequestThrottle::kMaxBytesPerConnection);
        for (int l_index = 0; l_index < 2 * l_crowd; ++l_index) {
            if (!modestFirst && l_index == l_crowd / 2)
                AskModest();
            const auto l_id = ConnectionNumber(quintptr(100 + l_index));
            const QByteArray l_request = FolderRequest(1, 200000 + l_index);
            l_throttle.Admit(l_id, l_request, kStart);
            QCOMPARE(l_throttle.Admit(l_id, l_request, kStart), Verdict::Deferred);
            for (const auto& l_released : l_throttle.TakeReleased()) {
                QVERIFY(l_released.first != l_modest);
                // The largest go first: this one held more than each that stays.
                QVERIFY(l_released.second.size() >= l_request.size() - 1);
            }
        }
        QVERIFY(l_throttle.Bytes() <= RepeatedRequestThrottle::kMaxBytes);
        const Answers l_due = l_throttle.TakeDue(kStart.addMSecs(RepeatedRequestThrottle::kIntervalMs));
        QVERIFY(std::count(l_due.begin(), l_due.end(), std::make_pair(l_modest, l_userInfo)) == 1);
    }

    // Random requests, repeats, connections going and time passing, against a model of the answers
    // owed: each held back comes out once (early or when due) unless its connection went, a request
    // owed is covered, never answered twice; each connection and the total stay within their bounds;
    // a connection that gives way to another held more than its max-min share of the total.
    // Seed 10134 filled the total only late, past the fixed number of steps.
    void RandomRequestsAgainstAModel_data() { AddSeedRows(3, {10134}); }

    void RandomRequestsAgainstAModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_count) { return int(l_random() % quint32(i_count)); };
        // What each connection is owed, by what it asked, with the number it asked by last.
        using Owed = std::map<QByteArray, QByteArray>;
        // Enough connections holding a large answer each to fill the total; a few of them busy.
        constexpr int kConnections = 120;
        constexpr int kBusy = 8;
        constexpr int kRequestsEach = 24;
        const int l_sizes[] = {0, 40, 3000, 120000, 250000};
        // Made once: a request is the same bytes each time it is asked.
        std::map<std::pair<int, int>, QByteArray> l_requests;
        const auto RequestOf = [&](int i_number, int i_bytes) {
            QByteArray& l_request = l_requests[{i_number, i_bytes}];
            if (l_request.isEmpty())
                l_request = FolderRequest(i_number, i_bytes);
            return l_request;
        };
        RepeatedRequestThrottle l_throttle;
        std::map<RepeatedRequestThrottle::Connection, Owed> l_owed;
        // In UTC, as the messenger's clock: a local time costs a time-zone look-up at each comparison.
        QDateTime l_now = kStart.toUTC();
        const auto TakeAnswers = [&](const Answers& i_answers) {
            for (const auto& l_answer : i_answers) {
                Owed& l_of = l_owed[l_answer.first];
                const auto l_found = l_of.find(RepeatedRequestThrottle::AskedOf(l_answer.second));
                QVERIFY2(l_found != l_of.end(), "answered without being owed");
                QVERIFY2(l_found->second == l_answer.second, "answered under another number than the newest");
                l_of.erase(l_found);
            }
        };
        const auto Held = [&]() {
            std::map<RepeatedRequestThrottle::Connection, std::pair<int, qint64>> l_held;
            for (int l_connection = 1; l_connection <= kConnections; ++l_connection) {
                const auto l_id = ConnectionNumber(quintptr(l_connection));
                l_held[l_id] = {l_throttle.RequestsOf(l_id), l_throttle.BytesOf(l_id)};
            }
            return l_held;
        };
        qint64 l_fullest = 0;
        int l_othersGaveWay = 0;
        // A run ends once it has pressed the bounds: most seeds fill the total well within the first steps.
        const auto Pressed = [&]() {
            return l_fullest > RepeatedRequestThrottle::kMaxBytes - RepeatedRequestThrottle::kMaxBytesPerConnection &&
                   l_othersGaveWay > 0;
        };
        for (int l_step = 0; l_step < 2000 || (!Pressed() && l_step < 8000); ++l_step) {
            const int l_operation = Pick(100);
            const auto l_id = ConnectionNumber(quintptr(1 + Pick(Pick(2) == 0 ? kBusy : kConnections)));
            if (l_operation < 2) {
                l_throttle.Forget(l_id);
                l_owed.erase(l_id);
            } else if (l_operation < 8) {
                l_now = l_now.addMSecs(Pick(100));
                TakeAnswers(l_throttle.TakeDue(l_now));
            } else {
                // A connection asks few things, many of them large, and soon again.
                const int l_number = Pick(3) == 0 ? Pick(kRequestsEach) : Pick(3);
                // Its few usual requests large, the others of any size.
                const int l_size =
                    l_number < 3 ? 3 + int(quintptr(l_id)) % 2 : (l_number * 7 + int(quintptr(l_id))) % 5;
                QByteArray l_request = RequestOf(l_number, l_sizes[l_size]);
                // Now and then asked by a new request number, as a stranger does to pass for new work.
                if (Pick(4) == 0)
                    l_request = FolderRequest(l_number, l_sizes[l_size], quint32(Pick(1000)));
                const QByteArray l_asked = RepeatedRequestThrottle::AskedOf(l_request);
                const auto l_before = Held();
                const Verdict l_verdict = l_throttle.Admit(l_id, l_request, l_now);
                const Answers l_released = l_throttle.TakeReleased();
                TakeAnswers(l_released);
                const bool l_owedNow = l_owed[l_id].count(l_asked) != 0;
                QCOMPARE(l_verdict == Verdict::Covered, l_owedNow);
                if (l_verdict == Verdict::Deferred || l_verdict == Verdict::Covered)
                    l_owed[l_id][l_asked] = l_request;
                // Whoever else lost something held more than its share, the asker counted with what it asked.
                std::vector<qint64> l_demands;
                for (const auto& l_entry : l_before)
                    l_demands.push_back(
                        l_entry.first == l_id
                            ? std::min(l_entry.second.second + RepeatedRequestThrottle::kRequestCost + l_request.size(),
                                       RepeatedRequestThrottle::kMaxBytesPerConnection)
                            : l_entry.second.second);
                const auto l_level = MaxMinLevelOf(l_demands, RepeatedRequestThrottle::kMaxBytes);
                for (const auto& l_entry : Held()) {
                    const auto& l_was = l_before.at(l_entry.first);
                    if (l_entry.first == l_id ||
                        (l_entry.second.first >= l_was.first && l_entry.second.second >= l_was.second))
                        continue;
                    QVERIFY2(l_level.second > 0 && l_was.second * l_level.second > l_level.first,
                             "a connection within its share gave way");
                    ++l_othersGaveWay;
                }
            }
            qint64 l_total = 0;
            for (const auto& l_entry : Held()) {
                QVERIFY(l_entry.second.first <= RepeatedRequestThrottle::kMaxRequestsPerConnection);
                QVERIFY(l_entry.second.second <= RepeatedRequestThrottle::kMaxBytesPerConnection);
                l_total += l_entry.second.second;
            }
            QCOMPARE(l_throttle.Bytes(), l_total);
            QVERIFY(l_total <= RepeatedRequestThrottle::kMaxBytes);
            l_fullest = std::max(l_fullest, l_total);
        }
        // The run pressed the bounds: the total filled, and connections gave way to others.
        QVERIFY(l_fullest > RepeatedRequestThrottle::kMaxBytes - RepeatedRequestThrottle::kMaxBytesPerConnection);
        QVERIFY(l_othersGaveWay > 0 && l_throttle.ReleasedAnswers() > 0);
        // Once the interval has passed, every answer still owed is due.
        TakeAnswers(l_throttle.TakeDue(l_now.addMSecs(RepeatedRequestThrottle::kIntervalMs)));
        for (const auto& l_entry : l_owed)
            QVERIFY2(l_entry.second.empty(), "an answer owed was never given");
        QVERIFY(!l_throttle.HasDeferred());
    }

    void TheLeastRecentlyAskedIsForgottenFirst_data()
    {
        QTest::addColumn<QList<int>>("asked");
        QTest::addColumn<QList<int>>("forgotten");
        QList<int> l_full;
        for (int l_request = 0; l_request < RepeatedRequestThrottle::kMaxRequestsPerConnection; ++l_request)
            l_full.append(l_request);
        // A request none of those is.
        const int l_newer = RepeatedRequestThrottle::kMaxRequestsPerConnection;
        QTest::newRow("as many as a connection holds") << l_full << QList<int>();
        QTest::newRow("one more: the first goes") << l_full + QList<int>{l_newer} << QList<int>{0};
        // Asked again, the first is the youngest; the second is the oldest now.
        QTest::newRow("the first asked again, then one more") << l_full + QList<int>{0, l_newer} << QList<int>{1};
    }

    // Requests are asked in turn on one connection, within one interval; each is then asked again
    // on a throttle that heard the same: a forgotten one is answered at once, a remembered one waits.
    void TheLeastRecentlyAskedIsForgottenFirst()
    {
        QFETCH(QList<int>, asked);
        QFETCH(QList<int>, forgotten);
        const auto l_bob = ConnectionNumber(1);
        const auto l_request = [](int i_number) { return UInt32(51) + String(QByteArray::number(i_number) + ".mp3"); };
        QList<int> l_distinct = asked;
        std::sort(l_distinct.begin(), l_distinct.end());
        l_distinct.erase(std::unique(l_distinct.begin(), l_distinct.end()), l_distinct.end());
        for (int l_probe : l_distinct) {
            RepeatedRequestThrottle l_throttle;
            for (int l_number : asked)
                l_throttle.Admit(l_bob, l_request(l_number), kStart);
            QCOMPARE(l_throttle.RequestsOf(l_bob), l_distinct.size() - forgotten.size());
            const Verdict l_verdict = l_throttle.Admit(l_bob, l_request(l_probe), kStart.addMSecs(1));
            QVERIFY2((l_verdict == Verdict::Answer) == forgotten.contains(l_probe),
                     qPrintable(QString("request %1").arg(l_probe)));
        }
    }
};

QTEST_GUILESS_MAIN(TestRepeatedRequestThrottle)
#include "tst_RepeatedRequestThrottle.moc"
