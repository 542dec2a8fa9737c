// Answers that wait for their asker's share of the shared folders manager's worker: folder
// contents, search answers and share lists asked by a stranger above his share wait (made later,
// never dropped) while others are answered; at the bound of the waiting line his reading waits too.
#include <QtTest>
#include <QtEndian>

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "tests/support/ShareAnswersFixture.h"

#include <algorithm>

namespace {

using TestSupport::Str;
using TestSupport::U32;

}

class TestWaitingShareAnswers final : public QObject, private TestSupport::ShareAnswersFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { StartShareAnswers(); }

    void cleanupTestCase() { StopShareAnswers(); }

    void init() { ClearShareAnswers(); }

    // A stranger asks for a folder far more often than the worker's line holds for him: his requests
    // beyond his share wait, those asked meanwhile answered once under the newest number, and another
    // user asking beside him (Carol, the neighbour under another name) is answered in her turn. No
    // answer owed is lost.
    void AStrangerAboveHisShareWaitsAndIsAnswered()
    {
        mp_manager->SetShareListWorkerFiles(0);
        const auto l_restore =
            qScopeGuard([this] { mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles); });
        const QString l_wire =
            QString::fromUtf8(Wire(File(m_music + "/Night Train/Song.MP3")["shared_file_folder"].AsString()));
        // The folder's files written already: each answer is one task of the worker's.
        mp_manager->OnFilesInFoldersRequested("carol", 6, l_wire);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        d["unsent_message"]->GetItems().Remove();
        const int l_asked = int(AnswerCompressor::kMaxAnswers) + 20;
        for (int l_req = 1; l_req <= l_asked; ++l_req)
            mp_manager->OnFilesInFoldersRequested("eve", quint32(l_req), l_wire);
        QCOMPARE(mp_manager->DeferredFolderRequests(), 1);
        mp_manager->OnFilesInFoldersRequested("carol", 7, l_wire);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        QCOMPARE(mp_manager->DeferredFolderRequests(), 0);
        QCOMPARE(Sent("carol").size(), 1);
        // Each answer the line held, then the one that waited, under the newest number.
        const QList<QByteArray> l_sent = Sent("eve");
        QCOMPARE(l_sent.size(), int(AnswerCompressor::kMaxAnswers) + 1);
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(l_sent.last(), l_code, l_body));
        QVERIFY(l_body.startsWith(U32(quint32(l_asked)) + Str(l_wire.toUtf8())));
        QCOMPARE(mp_manager->Compressor().HeldBytes(), qint64(0));
    }

    // A stranger above his share of the worker asking for one folder after another: his requests wait,
    // counted, and at the bound of the waiting line his reading waits too, so that what he makes us
    // hold stays bounded; none he sent is dropped. Beside him a neighbour under another name at his
    // address is read on, and the line past its bound (a request read before his hold began) still
    // answers everything once room comes.
    void AStrangerAskingFolderAfterFolderIsHeldAtTheBound_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("held");
        // Three wait: the first folder's newest, then the two others.
        QTest::newRow("one below the bound") << 4 << false;
        QTest::newRow("at the bound") << 3 << true;
        QTest::newRow("one past the bound") << 2 << true;
    }

    void AStrangerAskingFolderAfterFolderIsHeldAtTheBound()
    {
        QFETCH(int, bound);
        QFETCH(bool, held);
        mp_manager->SetShareListWorkerFiles(0);
        mp_manager->SetMaxWaitingAnswers(bound);
        const auto l_restore = qScopeGuard([this] {
            mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles);
            mp_manager->SetMaxWaitingAnswers(WaitingAnswers::kMaxCount);
        });
        const auto l_wire = [this](const QString& i_file) {
            return QString::fromUtf8(Wire(File(m_music + i_file)["shared_file_folder"].AsString()));
        };
        const QStringList l_folders = {l_wire("/Night Train/Song.MP3"), l_wire("/Live/harbour.mp3"),
                                       l_wire("/Live at the Harbour.mp3")};
        // Each folder's files written already: each answer is one task of the worker's.
        for (const QString& l_folder : l_folders)
            mp_manager->OnFilesInFoldersRequested("carol", 6, l_folder);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        d["unsent_message"]->GetItems().Remove();
        // Her share of the worker taken, each further folder she asks waits.
        const int l_filling = int(AnswerCompressor::kMaxAnswers) + 1;
        for (int l_req = 1; l_req <= l_filling; ++l_req)
            mp_manager->OnFilesInFoldersRequested("eve", quint32(l_req), l_folders.at(0));
        QCOMPARE(mp_manager->DeferredFolderRequests(), 1);
        mp_manager->OnFilesInFoldersRequested("eve", 100, l_folders.at(1));
        mp_manager->OnFilesInFoldersRequested("eve", 101, l_folders.at(2));
        QCOMPARE(mp_manager->DeferredFolderRequests(), 3);
        QCOMPARE(mp_manager->Waiting().HoldsReading(0, "eve"), held);
        QVERIFY(!mp_manager->Waiting().HoldsReading(0, "carol"));
        // The messenger's connections ask it: an address other than IPv4 is keyed as none known.
        QCOMPARE(mp_messenger->ReadingHolds().HoldsReading(QHostAddress::LocalHostIPv6, "eve"), held);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->DeferredFolderRequests(), 0, kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        QVERIFY(!mp_manager->Waiting().HoldsReading(0, "eve"));
        // Every distinct request answered: the line's, the first folder's newest, and both others.
        QList<quint32> l_numbers;
        for (const QByteArray& l_message : Sent("eve")) {
            quint32 l_code = 0;
            QByteArray l_body;
            QVERIFY(Open(l_message, l_code, l_body));
            l_numbers.append(qFromLittleEndian<quint32>(l_body.constData()));
        }
        QCOMPARE(l_numbers.size(), l_filling + 2);
        QVERIFY(l_numbers.contains(100));
        QVERIFY(l_numbers.contains(101));
        QVERIFY(l_numbers.contains(quint32(l_filling)));
    }

    void AnswersWaitForTheAskersRoom_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("shareList");
        QTest::addColumn<bool>("waits");
        QTest::newRow("the stranger's search") << "eve" << false << true;
        QTest::newRow("the stranger's share list") << "eve" << true << true;
        // His name's part of the address's share is hers.
        QTest::newRow("a neighbour's search") << "carol" << false << false;
        QTest::newRow("a neighbour's share list") << "carol" << true << false;
        QTest::newRow("a friend's share list") << "dave" << true << false;
    }

    // Search answers and share lists go through the worker's shares like folders: while a stranger
    // holds his whole share, his next answer waits (made later, never dropped) and the others' go on.
    void AnswersWaitForTheAskersRoom()
    {
        QFETCH(QString, user);
        QFETCH(bool, shareList);
        QFETCH(bool, waits);
        mp_manager->SetShareListWorkerFiles(0);
        mp_manager->SetAnswerWorkerBytes(0);
        const auto l_restore = qScopeGuard([this] {
            mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles);
            mp_manager->SetAnswerWorkerBytes(SharedFoldersManager::kAnswerWorkerBytes);
        });
        const ItemPtr l_song = File(m_music + "/Night Train/Song.MP3");
        const QString l_wire = QString::fromUtf8(Wire(l_song["shared_file_folder"].AsString()));
        mp_manager->OnFilesInFoldersRequested("carol", 6, l_wire);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        // A change, so that no share list is kept from before.
        const ItemPtr l_oldSize = l_song["shared_file_size"];
        l_song -= l_oldSize;
        l_song += d["shared_file_size"]->GetItem(Value(52));
        const auto l_back = qScopeGuard([&] {
            l_song -= l_song["shared_file_size"];
            l_song += l_oldSize;
        });
        mp_manager->OnFilesInFoldersRequested("carol", 7, l_wire);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        d["unsent_message"]->GetItems().Remove();
        for (int l_req = 1; l_req <= int(AnswerCompressor::kMaxAnswers); ++l_req)
            mp_manager->OnFilesInFoldersRequested("eve", quint32(l_req), l_wire);
        QCOMPARE(mp_manager->DeferredFolderRequests(), 0);
        if (shareList)
            QCOMPARE(mp_manager->GetSharedFilesMessage(user).GetWriteIndex(), qint64(0));
        else
            QVERIFY(mp_manager->ProcessSearch(user, 77, "harbour"));
        QCOMPARE(mp_manager->DeferredFolderRequests(), waits ? 1 : 0);
        QCOMPARE(mp_manager->PendingAnswers(), int(AnswerCompressor::kMaxAnswers) + (waits ? 0 : 1));
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->DeferredFolderRequests(), 0, kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        const quint32 l_expected = shareList ? 5 : 9;
        const QList<QByteArray> l_sent = Sent(user);
        QCOMPARE(int(std::count_if(l_sent.begin(), l_sent.end(),
                                   [&](const QByteArray& i_message) { return i_message.startsWith(U32(l_expected)); })),
                 1);
    }

    void AStrangersSearchesAreMadeOneAtATime_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("searches");
        QTest::addColumn<int>("made");
        QTest::addColumn<QList<quint32>>("answered");
        QTest::addColumn<bool>("textsDiffer");
        QTest::newRow("one search: made at once") << "eve" << 1 << 1 << QList<quint32>{1} << false;
        QTest::newRow("a second while the first is made: it waits") << "eve" << 2 << 1 << QList<quint32>{1, 2} << false;
        QTest::newRow("five alike: the first, then the newest") << "eve" << 5 << 1 << QList<quint32>{1, 5} << false;
        QTest::newRow("five different: each answered, one at a time")
            << "eve" << 5 << 1 << QList<quint32>{1, 2, 3, 4, 5} << true;
        QTest::newRow("a friend's five: each made") << "dave" << 5 << 5 << QList<quint32>{1, 2, 3, 4, 5} << false;
    }

    // The server passes on a stranger's searches as fast as he makes them, each under a new token,
    // and they cannot be held by reading less: his answers are made one at a time, the searches asked
    // meanwhile wait, each text once (answered under its newest number), and none is dropped (each
    // matching search is owed its answer, in the order asked). Beside him a neighbour under another
    // name (Carol, at the same no-address as every relayed search) has hers made at once, and a friend's
    // are not bounded.
    void AStrangersSearchesAreMadeOneAtATime()
    {
        QFETCH(QString, user);
        QFETCH(int, searches);
        QFETCH(int, made);
        QFETCH(QList<quint32>, answered);
        QFETCH(bool, textsDiffer);
        mp_manager->SetAnswerWorkerBytes(0);
        const auto l_restore =
            qScopeGuard([this] { mp_manager->SetAnswerWorkerBytes(SharedFoldersManager::kAnswerWorkerBytes); });
        d["unsent_message"]->GetItems().Remove();
        // Every text matches the shared "harbour" file: the word it excludes is in no path.
        const auto TextOf = [textsDiffer](int i_token) {
            return textsDiffer ? QStringLiteral("harbour -absent%1").arg(i_token) : QStringLiteral("harbour");
        };
        for (int l_token = 1; l_token <= searches; ++l_token)
            QVERIFY(mp_manager->ProcessSearch(user, quint32(l_token), TextOf(l_token)));
        const int l_waiting = made == searches ? 0 : textsDiffer ? searches - made : 1;
        QCOMPARE(mp_manager->DeferredFolderRequests(), l_waiting);
        QCOMPARE(mp_manager->PendingAnswers(), made);
        QVERIFY(mp_manager->ProcessSearch("carol", 90, "harbour"));
        QCOMPARE(mp_manager->DeferredFolderRequests(), l_waiting);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->DeferredFolderRequests(), 0, kMergeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        QList<quint32> l_tokens;
        for (const QByteArray& l_message : Sent(user)) {
            quint32 l_code = 0;
            QByteArray l_body;
            QVERIFY(Open(l_message, l_code, l_body));
            QCOMPARE(l_code, quint32(9));
            QVERIFY(l_body.startsWith(Str("alice")));
            l_tokens << qFromLittleEndian<quint32>(l_body.constData() + Str("alice").size());
        }
        QCOMPARE(l_tokens, answered);
        QCOMPARE(Sent("carol").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWaitingShareAnswers)
#include "tst_WaitingShareAnswers.moc"
