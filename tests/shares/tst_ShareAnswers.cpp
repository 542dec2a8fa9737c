// What the shared folders manager sends other users, read from the peer messenger's send queue:
// search answers, share lists and folder contents as each user may see them; and the services
// for the views (removing a received share, the attribute text) and the own upload speed.
#include <QSignalSpy>
#include <QtTest>
#include <QtEndian>

#include "peers/PeerMessenger.h"
#include "shares/SharedFolderInfo.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/SlicedLoop.h"
#include "store/base/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/SliceBudget.h"
#include "tests/support/ShareAnswersFixture.h"

#include <limits>
#include <algorithm>
#include <memory>
#include <random>

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;
using TestSupport::WriteFile;

}

// One manager and one store, set up once, serve every test here. A root, slice or worker threshold
// left behind by one test would change what the next one sees, so the tests that set these put
// them back. Answers are sent by queuing them, and Sent reads that queue for one user.
class TestShareAnswers final : public QObject, private TestSupport::ShareAnswersFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { StartShareAnswers(); }

    void cleanupTestCase() { StopShareAnswers(); }

    // Qt Test runs this before each test and before each row of a test's data. Tests count on the
    // fresh start: OwnStatisticsGiveTheUploadSpeed, for example, begins by expecting no upload
    // speed, which an earlier test writes.
    void init() { ClearShareAnswers(); }

    // ---- Searches ----

    void AnswerHoldsBackslashPathsInByteOrder()
    {
        // The speed comes from the settings, the free slot and the queue's length from the two
        // callbacks. All three must show at the end of the answer below, as true, 12345 and 3.
        Settings::Write(SettingKey::UploadSpeed, Value(12345));
        mp_manager->SetUploadState([] { return true; }, [] { return 3; });
        // The folder's path is taken from its record in the store and not from m_music, so the
        // expected bytes follow the path as the manager keeps it.
        const QByteArray l_blue =
            Wire(File(m_music + "/Night Train/01 Blue Harbour.mp3")["shared_file_folder"].AsString() +
                 "/01 Blue Harbour.mp3");
        const QByteArray l_cover = Wire(m_music + "/cover blue harbour.flac");
        QVERIFY(l_blue.startsWith('\\'));
        // The MP3 carries its extension and two attributes, each a pair of numbers: 0 with 320 and
        // 2 with 1. The FLAC goes through Plain, without either.
        const QByteArray l_records = Plain(l_cover, 10) + QByteArray(1, 1) + Str(l_blue) + I64(100) + Str("mp3") +
                                     U32(2) + U32(0) + U32(320) + U32(2) + U32(1);
        // "cover" sorts before "Night Train" only by bytes: 'N' < 'c', so the MP3 comes first.
        const QByteArray l_ordered = l_blue < l_cover
                                         ? QByteArray(1, 1) + Str(l_blue) + I64(100) + Str("mp3") + U32(2) + U32(0) +
                                               U32(320) + U32(2) + U32(1) + Plain(l_cover, 10)
                                         : l_records;
        QCOMPARE(SearchBody("carol", "blue harbour"), Answer(l_ordered, 2, true, 12345, 3));
        QVERIFY(m_log.m_lines.contains("Search: Sending search results to user carol for search string blue harbour"));
    }

    void LargeAnswerIsMadeOnTheWorkerWithTheSameBytes()
    {
        // The highest threshold keeps every answer on this thread. This first answer is the
        // reference for the one made on the worker.
        mp_manager->SetAnswerWorkerBytes(std::numeric_limits<qint64>::max());
        QVERIFY(mp_manager->ProcessSearch("carol", 77, "harbour"));
        const QList<QByteArray> l_onThisThread = Sent("carol");
        QCOMPARE(l_onThisThread.size(), 1);
        // Empties the send queue, so that the second Sent shows only the worker's answer; the log
        // is emptied for the same reason.
        d["unsent_message"]->GetItems().Remove();
        m_log.m_lines.clear();

        mp_manager->SetAnswerWorkerBytes(0);
        // ProcessSearch already says that it answered, although the message is still to be made.
        // The results are kept in variables and checked only after the threshold is back, because
        // a failed check leaves the test at once.
        const bool l_answered = mp_manager->ProcessSearch("carol", 77, "harbour");
        // Nothing is compressed on this thread: the answer comes with a later turn of the event loop.
        const QList<QByteArray> l_atReturn = Sent("carol");
        const int l_pending = mp_manager->PendingAnswers();
        const bool l_made = QTest::qWaitFor([this] { return mp_manager->PendingAnswers() == 0; }, kMergeWaitMs);
        mp_manager->SetAnswerWorkerBytes(SharedFoldersManager::kAnswerWorkerBytes);
        QVERIFY(l_answered);
        QVERIFY(l_atReturn.isEmpty());
        QCOMPARE(l_pending, 1);
        QVERIFY(l_made);
        // Which thread made the answer must not show: the bytes are the same as those made here.
        QCOMPARE(Sent("carol"), l_onThisThread);
        QVERIFY(m_log.m_lines.contains("Search: Sending search results to user carol for search string harbour"));
    }

    void MP3AttributesFollowTheExtension()
    {
        // "Song.MP3" is an MP3 file, its mode "cbr"; the ".flac" file gets no extension.
        const QByteArray l_song =
            Wire(File(m_music + "/Night Train/Song.MP3")["shared_file_folder"].AsString() + "/Song.MP3");
        // The extension is sent in small letters although the file is named ".MP3". The single
        // attribute is the pair 2 with 0; no other is sent for this file.
        QCOMPARE(SearchBody("carol", "song"),
                 Answer(QByteArray(1, 1) + Str(l_song) + I64(50) + Str("mp3") + U32(1) + U32(2) + U32(0), 1));
    }

    void SearchesWithoutAnswer_data()
    {
        // Each row breaks one condition for an answer. "*harb" would match several files, but a
        // part only narrows what whole words have found. "blue qqq" has one known word, yet every
        // word must be found. "secret" exists, but under a root that carol may not see.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("quitting");
        QTest::newRow("part tokens only") << "carol"
                                          << "*harb" << false;
        QTest::newRow("no token of 3") << "carol"
                                       << "ab cd" << false;
        QTest::newRow("word in no path") << "carol"
                                         << "blue qqq" << false;
        QTest::newRow("only an invisible root") << "carol"
                                                << "secret" << false;
        // The text of this row does find files for carol in other tests, so here only the setting
        // stops the answer.
        QTest::newRow("finishing and quitting") << "carol"
                                                << "blue harbour" << true;
        QTest::newRow("unusable text") << "carol"
                                       << "blue -" << false;
    }

    void SearchesWithoutAnswer()
    {
        QFETCH(QString, user);
        QFETCH(QString, text);
        QFETCH(bool, quitting);
        Settings::WriteYesNo(SettingKey::FinishUploadsAndQuit, quitting, Settings::Scope::RunOnly);
        QSignalSpy l_processed(mp_manager, &SharedFoldersManager::SearchProcessed);

        mp_manager->OnDirectFileSearch(user, 5, text);

        // A search without an answer is still reported once, with its text and false, so a
        // listener can count it as seen.
        QCOMPARE(l_processed.size(), 1);
        QCOMPARE(l_processed.first().at(0).toString(), text);
        QCOMPARE(l_processed.first().at(1).toBool(), false);
        QVERIFY(Sent(user).isEmpty());
    }

    void OwnSearchIsNotEvenProcessed()
    {
        QSignalSpy l_processed(mp_manager, &SharedFoldersManager::SearchProcessed);
        // A search under the own name, alice, is dropped before the signal, whether it comes
        // directly or through the distributed network. That is the difference from the rows above,
        // which are reported with false.
        mp_manager->OnDirectFileSearch("alice", 5, "blue harbour");
        mp_manager->OnDNetSearchRequest("alice", 5, "blue harbour");
        QCOMPARE(l_processed.size(), 0);
        QVERIFY(Sent("alice").isEmpty());
    }

    void UnsharedUserGetsNoAnswer()
    {
        const ItemPtr l_user = d["user"]->GetItem(Value("mallory"));
        // The mark on the user's record is enough: the words would find public files for any other
        // user.
        l_user.NewItem("unshared");
        QVERIFY(!mp_manager->ProcessSearch("mallory", 1, "blue harbour"));
        QVERIFY(Sent("mallory").isEmpty());
    }

    void ExclusionsAndPartsLookAtTheFileName()
    {
        // "harbour -live" drops "Live at the Harbour.mp3" and keeps "Live/harbour.mp3".
        QByteArray l_body = SearchBody("carol", "harbour -live");
        // The excluded word is looked for in the file's name only, so "Live" as the folder's name
        // does no harm.
        QVERIFY(l_body.contains(Wire("/Live/harbour.mp3")));
        QVERIFY(!l_body.contains("Live at the Harbour"));
        QVERIFY(l_body.contains("01 Blue Harbour"));

        // "*harb" is held to the inside of a name, so it accepts "Harbour" where the word "harb"
        // on its own would have to match a whole word.
        l_body = SearchBody("carol", "harbour *harb");
        QVERIFY(l_body.contains("01 Blue Harbour"));
        QVERIFY(l_body.contains("Live at the Harbour"));

        // "music" is a folder above every file.
        l_body = SearchBody("carol", "music");
        // Plain words, unlike exclusions and parts, are looked up in the whole path. The 5 files
        // are the two in "Night Train", "Live/harbour.mp3", "Live at the Harbour.mp3" and the
        // FLAC.
        QVERIFY(l_body.startsWith(Str("alice") + U32(77) + U32(5)));
    }

    // Names of ASCII bytes are held to the words on their bytes: lowered, inside words, and never
    // holding a word that is not ASCII.
    void ExclusionsAndPartsInAsciiNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");
        // clang-format off
        QTest::newRow("inside a word")          << "harbour -arbo"   << QStringList();
        // Letter case doesn't count: "BLUE" drops both files with "Blue" or "blue" in the name.
        QTest::newRow("capital in the name")    << "harbour -BLUE"   << QStringList{"/Live/harbour.mp3", "Live at the Harbour.mp3"};
        // The extension is part of the name, so "mp3" drops the MP3 files and leaves the FLAC.
        QTest::newRow("extension")              << "harbour -mp3"    << QStringList{"cover blue harbour.flac"};
        // "train" stands only in a folder's name, so nothing is dropped.
        QTest::newRow("folder word")            << "harbour -train"  << QStringList{"01 Blue Harbour.mp3", "/Live/harbour.mp3", "Live at the Harbour.mp3", "cover blue harbour.flac"};
        // A name of ASCII bytes can't hold this letter. As an exclusion it drops nothing; as a
        // required part, in the last row, it leaves nothing.
        QTest::newRow("word not ASCII")         << "harbour -\u00F1" << QStringList{"01 Blue Harbour.mp3", "/Live/harbour.mp3", "Live at the Harbour.mp3", "cover blue harbour.flac"};
        QTest::newRow("capital part")           << "harbour *ARB"    << QStringList{"01 Blue Harbour.mp3", "/Live/harbour.mp3", "Live at the Harbour.mp3", "cover blue harbour.flac"};
        // A part may run over the dot: "r.mp" is in "harbour.mp3" but not in "harbour.flac", where
        // "r.fl" stands.
        QTest::newRow("part across words")      << "harbour *r.mp"   << QStringList{"01 Blue Harbour.mp3", "/Live/harbour.mp3", "Live at the Harbour.mp3"};
        QTest::newRow("part not ASCII")         << "harbour *\u00F1" << QStringList();
        // clang-format on
    }

    void ExclusionsAndPartsInAsciiNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        VerifyAnswered(text, files);
    }

    void PhraseIsAnsweredByItsWordsAndThenHeldToThePath_data()
    {
        // The words of a phrase find the files first, and the phrase is then looked for in each
        // path. A row can therefore find its words and still end with no file.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");
        // clang-format off
        QTest::newRow("phrase")                << "\"blue harbour\""         << QStringList{"01 Blue Harbour.mp3", "cover blue harbour.flac"};
        QTest::newRow("same words as words")   << "blue harbour"             << QStringList{"01 Blue Harbour.mp3", "cover blue harbour.flac"};
        // Both words are in two of the files, but in no path in this order.
        QTest::newRow("words in other order")  << "\"harbour blue\""         << QStringList();
        // The phrase is held to the whole path and not to the file's name, so a folder can supply
        // it. The word outside the quotes then leaves out "Song.MP3" from the same folder.
        QTest::newRow("phrase in a folder")    << "\"night train\" blue"     << QStringList{"01 Blue Harbour.mp3"};
        // The phrase holds the backslash between folder and file, so it is compared with the path
        // in the form that is sent.
        QTest::newRow("phrase across folder")  << "\"train\\01 blue\""       << QStringList{"01 Blue Harbour.mp3"};
        QTest::newRow("phrase and exclusion")  << "\"blue harbour\" -cover"  << QStringList{"01 Blue Harbour.mp3"};
        // Without a closing quote the phrase runs to the end of the text.
        QTest::newRow("unclosed phrase")       << "\"live at the"            << QStringList{"Live at the Harbour.mp3"};
        QTest::newRow("phrase word in no path") << "\"blue qqq\""            << QStringList();
        // Every phrase must be in the path; the second one is in none.
        QTest::newRow("one of two phrases")    << "\"blue harbour\" \"harbour blue\"" << QStringList();
        // clang-format on
    }

    void PhraseIsAnsweredByItsWordsAndThenHeldToThePath()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        VerifyAnswered(text, files);
    }

    void GroupMemberSeesTheGroupsRoot()
    {
        // dave belongs to the group that may see the private root and carol does not, so the same
        // search gives two different results.
        QVERIFY(SearchBody("dave", "secret").contains("blue harbour secret.txt"));
        QVERIFY(SearchBody("carol", "secret").isEmpty());
    }

    void AnswerIsCappedInPathOrder()
    {
        // A root merged from a walk, no disk needed: more matching files than one answer holds.
        const QString l_root = QStringLiteral("/virtual/Big");
        // The root's record is made, and made public, before the walk is merged, so that the
        // merged files have a root that carol may see.
        d["shared_folder"]->NewItem(Value(l_root)).NewItem("shared_public");
        FolderWalkResult l_walk;
        FolderWalkResult::Root l_walked;
        l_walked.m_path = l_root;
        l_walked.m_available = true;
        FolderWalkResult::Folder l_folder;
        l_folder.m_path = l_root;
        // The numbers are padded to five digits so that path order is number order. With 100 files
        // more than the cap, the first files up to the cap must be sent and the last 100 left out.
        for (int l_index = 0; l_index < SharedFoldersManager::kMaxSearchReplyFiles + 100; ++l_index)
            l_folder.m_files.append({QStringLiteral("bigset %1.txt").arg(l_index, 5, 10, QLatin1Char('0')), 1});
        l_walked.m_folders.append(l_folder);
        l_walk.m_roots.append(l_walked);
        mp_manager->OnFoldersRescanned(l_walk);
        // The merge runs in slices on the event loop, so the files can be searched only when it
        // has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging(), kMergeWaitMs);

        const QByteArray l_body = SearchBody("carol", "bigset");
        // The count in the head is the cap itself and not the number of matching files, and the
        // first record is file 00000.
        QVERIFY(l_body.startsWith(Str("alice") + U32(77) + U32(SharedFoldersManager::kMaxSearchReplyFiles) +
                                  Plain("\\virtual\\Big\\bigset 00000.txt", 1)));
        // These two names fix the cap at 2,000 files: 01999 is the last one sent and 02000 the
        // first one left out. A changed cap needs them changed too.
        QVERIFY(l_body.contains("bigset 01999.txt"));
        QVERIFY(!l_body.contains("bigset 02000.txt"));
        // Without its root the folder is no longer shared, so later searches and share lists don't
        // see these files.
        d["shared_folder"]->HasItem(Value(l_root)).Remove();
    }

    void FileIsFoundByPartOfItsChunk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");
        // clang-format off
        QTest::newRow("part of the chunk")      << "marsh-archive"          << QStringList{"tomas-small-marsh-archive-6GB.flac"};
        // The hyphens join the words into one chunk. A text of several such words needs to match
        // only a piece of the chunk, at its start, middle or end.
        QTest::newRow("start of the chunk")     << "tomas-small-marsh"      << QStringList{"tomas-small-marsh-archive-6GB.flac"};
        QTest::newRow("end, other case")        << "marsh-archive-6gb"      << QStringList{"tomas-small-marsh-archive-6GB.flac"};
        QTest::newRow("whole chunk")            << "tomas-small-marsh-archive-6gb.flac" << QStringList{"tomas-small-marsh-archive-6GB.flac"};
        // A single word is looked up as a word, so it finds both files, whatever stands beside it
        // in the chunk.
        QTest::newRow("one word")               << "archive"                << QStringList{"tomas-small-marsh-archive-6GB.flac", "archive-marsh.txt"};
        // The words of the part, but not in its order: held to the part as it is.
        QTest::newRow("words in other order")   << "archive-marsh-6gb"      << QStringList();
        // Both files hold the two words, but only one has them in this order, and that one is
        // found.
        QTest::newRow("other order, own file")  << "archive-marsh"          << QStringList{"archive-marsh.txt"};
        QTest::newRow("word in no path")        << "marsh-qqq"              << QStringList();
        // clang-format on
    }

    // The index keys words and whole chunks; a part of a chunk of several words is looked up by its
    // words and held to the path as it is written.
    void FileIsFoundByPartOfItsChunk()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        const ItemPtr l_root = d["shared_folder"]->NewItem(Value("/virtual/Field"));
        // Made public before the merge, so that the only question left for each row is whether the
        // text finds the file.
        l_root.NewItem("shared_public");
        MergeWalk({{"/virtual/Field",
                    true,
                    {{"/virtual/Field", {{"tomas-small-marsh-archive-6GB.flac", 6}, {"archive-marsh.txt", 2}}}}}});
        VerifyAnswered(text, files);
        l_root.Remove();
    }

    void AnswerOrdersWholePathsAcrossFoldersAndRoots()
    {
        // Merged in the order A, then "A B": by whole path "A B\\" comes first (' ' < '\\'), and the
        // group's root before both ('H' < 'M').
        const ItemPtr l_mixed = d["shared_folder"]->NewItem(Value("/virtual/Mixed"));
        l_mixed.NewItem("shared_public");
        const ItemPtr l_hidden = d["shared_folder"]->NewItem(Value("/virtual/Hidden"));
        // Connected to the group "friends" instead of being marked public: dave sees this root and
        // carol doesn't.
        l_hidden += d["user_list_group"]->GetItem(Value("friends"));
        // Each root in a walk is its path, whether it was available, and its folders; each folder
        // is its path and its files with their sizes.
        MergeWalk({{"/virtual/Mixed",
                    true,
                    {{"/virtual/Mixed/A", {{"mixword 1.txt", 1}}}, {"/virtual/Mixed/A B", {{"mixword 2.txt", 2}}}}},
                   {"/virtual/Hidden", true, {{"/virtual/Hidden", {{"mixword 3.txt", 3}}}}}});

        const QByteArray l_a = Plain("\\virtual\\Mixed\\A\\mixword 1.txt", 1);
        const QByteArray l_ab = Plain("\\virtual\\Mixed\\A B\\mixword 2.txt", 2);
        const QByteArray l_secret = Plain("\\virtual\\Hidden\\mixword 3.txt", 3);
        // carol gets two records, "A B" before "A", although the folders were merged the other way
        // round.
        QCOMPARE(SearchBody("carol", "mixword"), Answer(l_ab + l_a, 2));
        QCOMPARE(SearchBody("dave", "mixword"), Answer(l_secret + l_ab + l_a, 3));
        // An excluded word may be a single character, although a search needs a longer word to
        // look up. Of dave's three files "mixword 2.txt" goes, and the other two keep their order.
        QCOMPARE(SearchBody("dave", "mixword -2"), Answer(l_secret + l_a, 2));
        l_mixed.Remove();
        l_hidden.Remove();
    }

    void RepeatedPathIsSentOnceWithItsFirstFile_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("repeated");
        // A repeat among three files shows only that it is left out; the row below adds the cap.
        QTest::newRow("few files") << 3 << 1;
        // Repeated among the first files an answer holds, it must not take a place from the last.
        QTest::newRow("more than an answer holds") << SharedFoldersManager::kMaxSearchReplyFiles + 100 << 0;
    }

    void RepeatedPathIsSentOnceWithItsFirstFile()
    {
        QFETCH(int, files);
        QFETCH(int, repeated);
        const QString l_root = QStringLiteral("/virtual/Twice");
        const ItemPtr l_shared = d["shared_folder"]->NewItem(Value(l_root));
        l_shared.NewItem("shared_public");
        FolderWalkResult::Folder l_folder{l_root, {}};
        for (int l_index = 0; l_index < files; ++l_index)
            l_folder.m_files.append({QStringLiteral("twice %1.txt").arg(l_index, 5, 10, QLatin1Char('0')), 1});
        MergeWalk({{l_root, true, {l_folder}}});

        // A second file record under the same folder and name, later in identity order.
        const ItemPtr l_first = File(l_root + QStringLiteral("/twice %1.txt").arg(repeated, 5, 10, QLatin1Char('0')));
        QVERIFY(l_first.IsNotNull());
        // Built by hand, since a walk gives each name in a folder once. It shares the folder and
        // name records of the first, so both have the same path.
        const ItemPtr l_second = d["shared_file"]->NewItem();
        l_second += l_first["shared_file_folder"];
        l_second += l_first["shared_file_name"];
        l_second += d["shared_file_size"]->GetItem(Value(9));
        // Puts the second record into the search index; otherwise the search would find only the
        // first and the test would prove nothing.
        mp_manager->TokenizeSharedFile(l_second);

        // 3 files give 3 records; 2,100 give 2,000. If repeats were dropped only after the cut to
        // 2,000, the second row would get 1,999.
        const int l_sent = std::min(files, int(SharedFoldersManager::kMaxSearchReplyFiles));
        QByteArray l_records;
        // Every expected record has size 1, so a record sent with the second file's size of 9
        // fails the comparison.
        for (int l_index = 0; l_index < l_sent; ++l_index)
            l_records += Plain(Wire(l_root + QStringLiteral("/twice %1.txt").arg(l_index, 5, 10, QLatin1Char('0'))), 1);
        QCOMPARE(SearchBody("carol", "twice"), Answer(l_records, l_sent));
        l_shared.Remove();
    }

    // ---- Unsharing ----

    void UnsharedFilesLeaveTheAnswersBeforeTheCollectionEnds()
    {
        const QString l_root = m_tree.path() + "/Lent";
        QVERIFY(WriteFile(l_root + "/Deep/lent marigold.mp3", 7));
        QVERIFY(WriteFile(l_root + "/marigold notes.txt", 3));
        const ItemPtr l_shared = mp_manager->AddSharedFolder(l_root);
        l_shared.NewItem("shared_public");
        // The files must be found before the unshare, or the empty answers later would mean
        // nothing.
        QVERIFY(!SearchBody("carol", "marigold").isEmpty());

        // A unit or two per slice: the records' removal and the collection take many turns of the
        // event loop.
        d.SetCollectionSlice(0, 2);
        mp_manager->SetMergeSlice(0, 1);
        // A guard puts the slices back, because a failed check returns from the test at any point.
        const auto l_restore = qScopeGuard([this] {
            d.SetCollectionSlice(SliceBudget::kSliceNanoseconds, SliceBudget::kUnitsBeforeTiming);
            mp_manager->SetMergeSlice(8 * 1000 * 1000, 17);
        });
        bool l_done = false;
        mp_manager->UnshareFolder(l_shared, [&l_done] { l_done = true; });
        // UnshareFolder has returned without finishing: the rest waits for the event loop, which
        // hasn't run since. IsUnsharing must say so from this moment.
        QVERIFY(!l_done);
        QVERIFY(mp_manager->IsUnsharing());

        // Asked while the slices run: neither the answers nor the share list offer the files.
        QCOMPARE(SearchBody("carol", "marigold"), QByteArray());
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        // The share list is gathered another way than a search, so it is checked on its own: no
        // folder under "Lent" may be in it.
        mp_manager->GetSharedFilesAsUserShare("carol", l_share, l_table);
        for (const auto& l_folder : l_share)
            QVERIFY2(!QString::fromStdString(l_folder.first).contains("Lent"), l_folder.first.c_str());

        // Bounded, so that an unshare that never ends fails the check below instead of hanging the
        // test.
        int l_turns = 0;
        bool l_recordsLeft = false;
        for (; !l_done && l_turns < 100000; ++l_turns) {
            // Once set it stays set. It records that the file's record was seen in the store while
            // the searches already found nothing.
            l_recordsLeft = l_recordsLeft || File(l_root + "/marigold notes.txt").IsNotNull();
            if (l_recordsLeft)
                QCOMPARE(SearchBody("carol", "marigold"), QByteArray());
            QCoreApplication::processEvents();
        }
        QVERIFY(l_done);
        // Had the records gone before the first look, the loop would have compared nothing, so the
        // test insists that the state in between took place.
        QVERIFY(l_recordsLeft);
        QVERIFY(l_turns > 1);
        QVERIFY(!mp_manager->IsUnsharing());
        // The name's own record is gone as well, since no other file used it.
        QVERIFY(d["shared_file_name"]->HasItem(Value("lent marigold.mp3")).IsNull());
        QVERIFY(File(l_root + "/marigold notes.txt").IsNull());
        QCOMPARE(SearchBody("carol", "marigold"), QByteArray());
    }

    // The records of an unshared root go a slice at a time: between two turns of the event loop,
    // some of its files' records are gone and some are left.
    void AnUnsharedRootsRecordsGoInSlices()
    {
        const QString l_root = m_tree.path() + "/Sliced";
        // One file in each of 30 folders, so the removal has many folders to stop between.
        constexpr int kFiles = 30;
        const auto l_path = [&](int i_index) { return l_root + QStringLiteral("/Album %1/track.mp3").arg(i_index); };
        for (int l_index = 0; l_index < kFiles; ++l_index)
            QVERIFY(WriteFile(l_path(l_index), 5));
        const ItemPtr l_shared = mp_manager->AddSharedFolder(l_root);
        // Adding the folder may leave a merge or a collection running. Both must end first, or
        // their work would mix with the slices counted below.
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging() && !d.IsCollecting(), kMergeWaitMs);
        // Records of an unshared root are removed under the merge slice, so this is the only one
        // to make small here.
        mp_manager->SetMergeSlice(0, 1);
        const auto l_restore = qScopeGuard([this] { mp_manager->SetMergeSlice(8 * 1000 * 1000, 17); });

        bool l_done = false;
        mp_manager->UnshareFolder(l_shared, [&l_done] { l_done = true; });
        int l_partlyGone = 0;
        for (int l_turn = 0; !l_done && l_turn < 100000; ++l_turn) {
            int l_left = 0;
            for (int l_index = 0; l_index < kFiles; ++l_index)
                l_left += File(l_path(l_index)).IsNotNull() ? 1 : 0;
            // Counts the turns at which some of the files are left and some are gone. 30 left,
            // before the first slice, and 0 left don't count.
            l_partlyGone += l_left > 0 && l_left < kFiles ? 1 : 0;
            QCoreApplication::processEvents();
        }
        QVERIFY(l_done);
        // More than one such turn is required, which a removal split only once would not give. The
        // number is shown when the check fails.
        QVERIFY2(l_partlyGone > 1, qPrintable(QString::number(l_partlyGone)));
        QVERIFY(File(l_path(0)).IsNull());
        QVERIFY(!mp_manager->IsUnsharing());
    }

    // A folder that comes under a root again while the unshare's slices run keeps its records: the
    // slices look each folder up anew.
    void AFolderSharedAgainOutlivesTheUnshare()
    {
        const QString l_root = m_tree.path() + "/Regained";
        const auto l_path = [&](int i_index) { return l_root + QStringLiteral("/Album %1/track.mp3").arg(i_index); };
        for (int l_index = 0; l_index < 10; ++l_index)
            QVERIFY(WriteFile(l_path(l_index), 5));
        const ItemPtr l_shared = mp_manager->AddSharedFolder(l_root);
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging() && !d.IsCollecting(), kMergeWaitMs);
        // The folder's record is held from before the unshare, so that it can be given a new root
        // while the removal is under way.
        const ItemPtr l_folder = File(l_path(5))["shared_file_folder"];
        QVERIFY(l_folder.IsNotNull());
        mp_manager->SetMergeSlice(0, 1);
        const auto l_restore = qScopeGuard([this] { mp_manager->SetMergeSlice(8 * 1000 * 1000, 17); });

        bool l_done = false;
        mp_manager->UnshareFolder(l_shared, [&l_done] { l_done = true; });
        // Before the first slice, the folder becomes a root of its own, as a merge of it would leave it.
        const ItemPtr l_again = d["shared_folder"]->NewItem(Value(l_folder.AsString()));
        // Connecting the record to the new root is what saves it. No turn of the event loop has
        // passed since UnshareFolder, so the slices still have all ten folders to go through.
        l_folder.Connect(l_again);
        QTRY_VERIFY_WITH_TIMEOUT(l_done, kMergeWaitMs);
        // Of the neighbours 5 and 4, the one with a root of its own keeps its file and the other
        // loses it, so the removal did run and left out just this folder.
        QVERIFY(File(l_path(5)).IsNotNull());
        QVERIFY(File(l_path(4)).IsNull());
        l_again.Remove();
        // With its root removed nothing holds the folder, so a collection takes it and its file.
        // This shows that the root alone kept it, and leaves the store without it.
        d.RemoveDisconnectedItems();
        QVERIFY(File(l_path(5)).IsNull());
    }

    // An unshare begun while the collection of another runs is counted once: the manager says it is
    // unsharing until both have ended, and again for the next one, so the counts wait for its end.
    void OverlappingUnsharesAreEachCountedOnce()
    {
        QStringList l_roots;
        for (const QString& l_name : {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}) {
            l_roots << m_tree.path() + "/" + l_name;
            for (int l_index = 0; l_index < 20; ++l_index)
                QVERIFY(WriteFile(l_roots.last() + QStringLiteral("/Album %1/track.mp3").arg(l_index), 5));
        }
        QVector<ItemPtr> l_shared;
        for (const QString& l_root : l_roots)
            l_shared << mp_manager->AddSharedFolder(l_root);
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging() && !d.IsCollecting(), kMergeWaitMs);
        // Only the collection is slowed, so that the second unshare can begin while the first
        // one's collection is still running.
        d.SetCollectionSlice(0, 2);
        const auto l_restore =
            qScopeGuard([] { d.SetCollectionSlice(SliceBudget::kSliceNanoseconds, SliceBudget::kUnitsBeforeTiming); });

        bool l_firstDone = false;
        bool l_secondDone = false;
        mp_manager->UnshareFolder(l_shared[0], [&l_firstDone] { l_firstDone = true; });
        // Runs the event loop just until the first unshare reaches its collection. Waiting any
        // longer could let it finish, and the overlap would be lost.
        for (int l_turn = 0; !d.IsCollecting() && l_turn < 100000; ++l_turn)
            QCoreApplication::processEvents();
        QVERIFY(d.IsCollecting());
        QVERIFY(!l_firstDone);
        mp_manager->UnshareFolder(l_shared[1], [&l_secondDone] { l_secondDone = true; });
        for (int l_turn = 0; !l_secondDone && l_turn < 100000; ++l_turn) {
            // Checked at every turn until the second has ended: the end of the first must not make
            // the manager say that it is done.
            QVERIFY(mp_manager->IsUnsharing());
            QCoreApplication::processEvents();
        }
        // Both callbacks must have run by now, and the manager must be idle. An unshare counted
        // twice would leave it busy here.
        QVERIFY(l_firstDone && l_secondDone);
        QVERIFY(!mp_manager->IsUnsharing());

        bool l_thirdDone = false;
        mp_manager->UnshareFolder(l_shared[2], [&l_thirdDone] { l_thirdDone = true; });
        // The opposite error shows here: a count left one too low would be raised only to zero by
        // the third unshare, and the manager would seem idle while it works.
        QVERIFY(mp_manager->IsUnsharing());
        QTRY_VERIFY_WITH_TIMEOUT(l_thirdDone, kMergeWaitMs);
        QVERIFY(!mp_manager->IsUnsharing());
    }

    // ---- Share lists ----

    void ShareListHoldsWhatTheUserMaySee()
    {
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        mp_manager->GetSharedFilesAsUserShare("carol", l_share, l_table);
        // An empty folder is listed too. Its presence is checked first, since asking the map for a
        // missing folder in the next line would add it.
        QVERIFY(l_share.count(Wire(m_music + "/Empty").toStdString()) == 1);
        QCOMPARE(l_share[Wire(m_music + "/Empty").toStdString()].size(), size_t(0));
        // carol may not see the private root; the same question for dave at the end finds it.
        QCOMPARE(l_share.count(Wire(m_private).toStdString()), size_t(0));
        const std::set<FileInfo>& l_train = l_share[Wire(m_music + "/Night Train").toStdString()];
        QCOMPARE(l_train.size(), size_t(2));
        // File names alone; "Song.MP3" carries its attributes.
        QCOMPARE(l_train.rbegin()->m_fileName, std::string("Song.MP3"));
        QCOMPARE(l_train.rbegin()->m_attributes.m_extension, std::string("mp3"));

        FileInfoMap l_daves;
        mp_manager->GetSharedFilesAsUserShare("dave", l_daves, l_table);
        QCOMPARE(l_daves.count(Wire(m_private).toStdString()), size_t(1));
    }

    void ShareListMessageIsCompressedAndCached()
    {
        MemStream l_message = mp_manager->GetSharedFilesMessage("carol");
        quint32 l_code = 0;
        QByteArray l_body;
        // Open splits the message into its code and the inflated body, which is then read as the
        // other side would read it.
        QVERIFY(Open(QByteArray(l_message.GetBuffer(), int(l_message.GetWriteIndex())), l_code, l_body));
        QCOMPARE(l_code, 5u);
        MemStream l_read;
        l_read.WriteBuffer(l_body.constData(), size_t(l_body.size()));
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        QVERIFY(l_read.Read(l_share));
        QVERIFY(l_read.Read(l_table));
        // The share and its attribute table must be the whole body, with nothing left over.
        QCOMPARE(l_read.GetPendingReadLength(), qint64(0));
        FileInfoMap l_expected;
        mp_manager->GetSharedFilesAsUserShare("carol", l_expected, l_table);
        // The message must give back exactly what GetSharedFilesAsUserShare gathers, so nothing
        // was cut or lost on the way.
        QVERIFY(l_share == l_expected);
        QVERIFY(m_log.m_lines.contains("Shared: Shared file list requested by user carol"));

        // A new file shows in the next list: the cache goes with the change.
        QVERIFY(WriteFile(m_music + "/Empty/new blue.txt", 1));
        // Scans one folder under the root and not the whole of it. The new file must be in the
        // very next list.
        mp_manager->ScanSharedFolder(m_music, m_music + "/Empty");
        MemStream l_again = mp_manager->GetSharedFilesMessage("carol");
        QVERIFY(Open(QByteArray(l_again.GetBuffer(), int(l_again.GetWriteIndex())), l_code, l_body));
        QVERIFY(l_body.contains("new blue.txt"));
        // The folder is emptied and scanned again, because other tests expect it to hold nothing.
        QFile::remove(m_music + "/Empty/new blue.txt");
        mp_manager->ScanSharedFolder(m_music, m_music + "/Empty");
    }

    void LongShareListIsMadeOnTheWorkerAndSentWhenReady_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("kept") << false;
        QTest::newRow("shares changed meanwhile") << true;
    }

    void LongShareListIsMadeOnTheWorkerAndSentWhenReady()
    {
        QFETCH(bool, changedMeanwhile);
        const ItemPtr l_harbour = File(m_music + "/Live/harbour.mp3");
        const ItemPtr l_size = l_harbour["shared_file_size"];
        const ItemPtr l_newSize = d["shared_file_size"]->GetItem(Value(31));
        // Any change of the shares drops the kept lists.
        l_harbour -= l_size;
        l_harbour += l_size;
        // The highest threshold makes the list here, as the reference for the one from the worker.
        mp_manager->SetShareListWorkerFiles(std::numeric_limits<size_t>::max());
        const MemStream l_onThisThread = mp_manager->GetSharedFilesMessage("carol");
        const QByteArray l_list(l_onThisThread.GetBuffer(), int(l_onThisThread.GetWriteIndex()));
        // The reference list is now kept in its turn and would answer the next request at once, so
        // it is dropped as well.
        l_harbour -= l_size;
        l_harbour += l_size;

        mp_manager->SetShareListWorkerFiles(0);
        // With a threshold of 0 the list goes to the worker, and the stream returned is empty. The
        // list is sent by itself when it is ready.
        const MemStream l_carols = mp_manager->GetSharedFilesMessage("carol");
        // Another user who may see the same roots waits for the same list.
        const MemStream l_bobs = mp_manager->GetSharedFilesMessage("bob");
        const int l_pending = mp_manager->PendingAnswers();
        // The change comes after both requests and before the event loop runs, so the list is
        // surely still undelivered.
        if (changedMeanwhile) {
            l_harbour -= l_size;
            l_harbour += l_newSize;
        }
        const bool l_made = QTest::qWaitFor([this] { return mp_manager->PendingAnswers() == 0; }, kMergeWaitMs);
        const QList<QByteArray> l_sentToCarol = Sent("carol");
        const QList<QByteArray> l_sentToBob = Sent("bob");
        // Back on this thread, so that the next list is returned at once, whether it was kept or
        // has to be made.
        mp_manager->SetShareListWorkerFiles(std::numeric_limits<size_t>::max());
        const MemStream l_next = mp_manager->GetSharedFilesMessage("carol");
        const QByteArray l_nextList(l_next.GetBuffer(), int(l_next.GetWriteIndex()));
        mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles);
        // Puts back the size and, before it, the threshold ahead of the first check, since a
        // failed one ends the test there.
        if (changedMeanwhile) {
            l_harbour -= l_newSize;
            l_harbour += l_size;
        }

        QCOMPARE(l_carols.GetWriteIndex(), qint64(0));
        QCOMPARE(l_bobs.GetWriteIndex(), qint64(0));
        // Two users are waiting, but only one list is being made.
        QCOMPARE(l_pending, 1);
        QVERIFY(l_made);
        // Both get the list as it was when they asked, even in the row where the shares changed
        // before it was ready.
        QCOMPARE(l_sentToCarol, QList<QByteArray>{l_list});
        QCOMPARE(l_sentToBob, QList<QByteArray>{l_list});
        // Kept for the next request, unless the shares changed while it was made.
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(l_nextList, l_code, l_body));
        // The size 31 exists only after the change. Finding it shows that the list made before the
        // change was not kept as the current one.
        QCOMPARE(l_body.contains(Str("harbour.mp3") + I64(31)), changedMeanwhile);
        QCOMPARE(l_nextList == l_list, !changedMeanwhile);
    }

    void ShareListIsCutToOneFrame()
    {
        // Names that do not compress, 11 MB of them after compression: more than one frame holds.
        const QString l_root = QStringLiteral("/virtual/Huge");
        d["shared_folder"]->NewItem(Value(l_root)).NewItem("shared_public");
        FolderWalkResult l_walk;
        FolderWalkResult::Root l_walked;
        l_walked.m_path = l_root;
        l_walked.m_available = true;
        FolderWalkResult::Folder l_folder;
        l_folder.m_path = l_root;
        // A fixed seed gives the same names at every run, so the list is cut at the same place
        // each time.
        std::mt19937 l_random(7);
        const QString l_alphabet =
            QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789") +
            QString::fromLatin1(QByteArray::fromHex(
                "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"));
        // 200 names of 60,000 characters after the number make 12 million characters, too many for
        // one frame even when compressed.
        for (int l_index = 0; l_index < 200; ++l_index) {
            const QString l_number = QStringLiteral("%1 ").arg(l_index, 3, 10, QLatin1Char('0'));
            // Filled in place: twelve million appends are slow in a sanitizer build.
            QString l_name(l_number.size() + 60000, Qt::Uninitialized);
            // The string starts uninitialized, so every character must be written: the first four
            // are the number and a space, and the loop fills the rest.
            std::copy(l_number.cbegin(), l_number.cend(), l_name.begin());
            for (auto l_character = l_name.begin() + l_number.size(); l_character != l_name.end(); ++l_character)
                *l_character = l_alphabet.at(int(l_random() % unsigned(l_alphabet.size())));
            l_folder.m_files.append({l_name, 1});
        }
        l_walked.m_folders.append(l_folder);
        l_walk.m_roots.append(l_walked);
        mp_manager->OnFoldersRescanned(l_walk);
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging(), kMergeWaitMs);

        MemStream l_message = mp_manager->GetSharedFilesMessage("carol");
        // The same 10 MiB that the message tests use as the whole frame; here the manager must
        // keep to it without being told.
        QVERIFY(l_message.GetWriteIndex() <= 10485760);
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(QByteArray(l_message.GetBuffer(), int(l_message.GetWriteIndex())), l_code, l_body));
        MemStream l_read;
        l_read.WriteBuffer(l_body.constData(), size_t(l_body.size()));
        FileInfoMap l_share;
        QVERIFY(l_read.Read(l_share));
        // Some files but not all 200. If the folder were missing from the list, this lookup would
        // add it with 0 files and the next check would fail.
        const size_t l_huge = l_share["\\virtual\\Huge"].size();
        QVERIFY(l_huge > 0);
        QVERIFY(l_huge < 200);
        // The cut is also told in the log, so the user can learn that others don't see the whole
        // share.
        QVERIFY(!m_log.m_lines.filter("files to fit one message").isEmpty());
        d["shared_folder"]->HasItem(Value(l_root)).Remove();
    }

    void UnsharedUserGetsAnEmptyList()
    {
        // The mark hides every root from this user, the public ones too.
        d["user"]->GetItem(Value("mallory")).NewItem("unshared");
        MemStream l_message = mp_manager->GetSharedFilesMessage("mallory");
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(QByteArray(l_message.GetBuffer(), int(l_message.GetWriteIndex())), l_code, l_body));
        // The share list is answered even so, unlike a search: zero folders and an attribute table
        // with zero entries.
        QCOMPARE(l_body, U32(0) + U32(0));
    }

    // ---- Folder contents ----

    void FolderContentsAreAnsweredExactly()
    {
        const ItemPtr l_folderItem = File(m_music + "/Night Train/Song.MP3")["shared_file_folder"];
        const QByteArray l_wire = Wire(l_folderItem.AsString());
        // The request names the folder in the form it has on the wire, with backslashes, and under
        // a number that the answer must repeat.
        mp_manager->OnFilesInFoldersRequested("carol", 41, QString::fromUtf8(l_wire));

        const QList<QByteArray> l_sent = Sent("carol");
        QCOMPARE(l_sent.size(), 1);
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(l_sent.first(), l_code, l_body));
        // The body then holds the number 41, the folder, a count of one folder, the folder again,
        // and its two files in name order.
        QCOMPARE(l_code, 37u);
        // No attributes here, whatever the file's type.
        QCOMPARE(l_body, U32(41) + Str(l_wire) + U32(1) + Str(l_wire) + U32(2) + Plain("01 Blue Harbour.mp3", 100) +
                             Plain("Song.MP3", 50) + U32(0));
    }

    void LargeFolderContentsAreMadeOnTheWorker()
    {
        const QString l_wire =
            QString::fromUtf8(Wire(File(m_music + "/Night Train/Song.MP3")["shared_file_folder"].AsString()));
        // The threshold for share lists, counted in files, also decides where a folder's contents
        // are made.
        mp_manager->SetShareListWorkerFiles(std::numeric_limits<size_t>::max());
        mp_manager->OnFilesInFoldersRequested("carol", 41, l_wire);
        const QList<QByteArray> l_onThisThread = Sent("carol");
        QCOMPARE(l_onThisThread.size(), 1);
        // Takes the reference answer out of the queue, so that the worker's is the only one found
        // later.
        d["unsent_message"]->GetItems().Remove();

        mp_manager->SetShareListWorkerFiles(0);
        mp_manager->OnFilesInFoldersRequested("carol", 41, l_wire);
        // Read before the event loop runs: nothing may be queued yet, and one answer must be
        // pending. The checks wait until the threshold is back.
        const QList<QByteArray> l_atReturn = Sent("carol");
        const int l_pending = mp_manager->PendingAnswers();
        const bool l_made = QTest::qWaitFor([this] { return mp_manager->PendingAnswers() == 0; }, kMergeWaitMs);
        mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles);
        QVERIFY(l_atReturn.isEmpty());
        QCOMPARE(l_pending, 1);
        QVERIFY(l_made);
        QCOMPARE(Sent("carol"), l_onThisThread);
    }

    void AFolderIsWrittenOnceForEveryAsker_data()
    {
        // The folder holds two files: a folder of as many as the threshold is written here, one more
        // on the worker.
        QTest::addColumn<qulonglong>("workerFiles");
        QTest::newRow("on this thread") << qulonglong(std::numeric_limits<size_t>::max());
        QTest::newRow("as many files as the threshold: on this thread") << qulonglong(2);
        QTest::newRow("one file past the threshold: on the worker") << qulonglong(1);
        QTest::newRow("on the worker") << qulonglong(0);
    }

    // Ten requests for one folder, each under a new number and from two users, read and write its
    // records once, and each answer carries its own number; while the folder is written on the
    // worker, a user asking again meanwhile is answered once, under his newest number. The peer this
    // could wrong is one asking after the folder changed: a change writes it anew.
    void AFolderIsWrittenOnceForEveryAsker()
    {
        QFETCH(qulonglong, workerFiles);
        // The folder's two files must be more than the threshold to go to the worker: 1 and 0 send
        // it there, 2 and the highest value don't.
        const bool onTheWorker = workerFiles < 2;
        mp_manager->SetShareListWorkerFiles(size_t(workerFiles));
        const auto l_restore =
            qScopeGuard([this] { mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles); });
        const ItemPtr l_song = File(m_music + "/Night Train/Song.MP3");
        const QByteArray l_wire = Wire(l_song["shared_file_folder"].AsString());
        const auto l_ask = [&](int i_first, int i_count) {
            // Even numbers ask as carol and odd ones as bob, so the numbers 100 to 109 are five
            // requests from each.
            for (int l_req = i_first; l_req < i_first + i_count; ++l_req)
                mp_manager->OnFilesInFoldersRequested(l_req % 2 == 0 ? "carol" : "bob", quint32(l_req),
                                                      QString::fromUtf8(l_wire));
            // Waits only after all the requests are made. On the worker they thus come while the
            // folder is still being written.
            QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        };
        // The last i_count of the numbers from i_first, every second one.
        const auto l_answered = [&](const QString& i_user, int i_first, int i_count, qint64 i_songSize) {
            // Checks both how many answers a user got and which request each belongs to: for the
            // start 100 and a count of 5, the numbers 100, 102, 104, 106 and 108.
            const QList<QByteArray> l_sent = Sent(i_user);
            QCOMPARE(l_sent.size(), i_count);
            for (int l_index = 0; l_index < i_count; ++l_index) {
                quint32 l_code = 0;
                QByteArray l_body;
                QVERIFY(Open(l_sent.at(l_index), l_code, l_body));
                QCOMPARE(l_code, 37u);
                QCOMPARE(l_body, U32(quint32(i_first + 2 * l_index)) + Str(l_wire) + U32(1) + Str(l_wire) + U32(2) +
                                     Plain("01 Blue Harbour.mp3", 100) + Plain("Song.MP3", i_songSize) + U32(0));
            }
        };
        // A change first, so that nothing is kept from before.
        const ItemPtr l_oldSize = l_song["shared_file_size"];
        l_song -= l_oldSize;
        l_song += d["shared_file_size"]->GetItem(Value(51));
        // The counter runs over the manager's whole life, so only its growth is compared.
        const qint64 l_before = mp_manager->FolderAnswersWritten();
        l_ask(100, 10);
        QCOMPARE(mp_manager->FolderAnswersWritten(), l_before + 1);
        // On this thread carol gets five answers, 100 to 108. On the worker her earlier numbers
        // give way to the newest, so she gets one, for 108; bob likewise gets 109.
        l_answered("carol", onTheWorker ? 108 : 100, onTheWorker ? 1 : 5, 51);
        l_answered("bob", onTheWorker ? 109 : 101, onTheWorker ? 1 : 5, 51);
        d["unsent_message"]->GetItems().Remove();

        // Sets the size back to 50. This both restores the store and is the change that must have
        // the folder written a second time.
        l_song -= l_song["shared_file_size"];
        l_song += l_oldSize;
        l_ask(200, 2);
        // One more writing serves both new requests, and their answers show the size 50 and not
        // the 51 written before.
        QCOMPARE(mp_manager->FolderAnswersWritten(), l_before + 2);
        l_answered("carol", 200, 1, 50);
        l_answered("bob", 201, 1, 50);
    }

    // A folder's askers are owed their answer from their asking: while its records are still read a
    // slice a turn, and while a second asker waits for the folder being written for the first. The
    // idle check asks the compressor; a user who asked nothing is owed nothing, and once answered
    // neither asker is.
    void AFoldersAskersAreOwedFromTheirAsking()
    {
        mp_manager->SetShareListWorkerFiles(0);
        const auto l_restore =
            qScopeGuard([this] { mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles); });
        const ItemPtr l_song = File(m_music + "/Night Train/Song.MP3");
        const QString l_folder = QString::fromUtf8(Wire(l_song["shared_file_folder"].AsString()));
        // A change first, so that nothing is kept from before.
        const ItemPtr l_oldSize = l_song["shared_file_size"];
        l_song -= l_oldSize;
        l_song += d["shared_file_size"]->GetItem(Value(52));
        // Takes off whichever size is connected when the test ends, so it also works if a check
        // fails halfway.
        const auto l_putBack = qScopeGuard([&] {
            l_song -= l_song["shared_file_size"];
            l_song += l_oldSize;
        });
        const QHostAddress l_address(QStringLiteral("10.1.2.3"));
        const AnswerCompressor& l_compressor = mp_manager->Compressor();
        mp_manager->OnFilesInFoldersRequested("bob", 1, l_folder);
        // Asked directly after the request, with no turn of the event loop between: bob is already
        // owed, while carol, who hasn't asked, is not.
        QVERIFY(l_compressor.HasWaiting(l_address, "bob"));
        QVERIFY(!l_compressor.HasWaiting(l_address, "carol"));
        mp_manager->OnFilesInFoldersRequested("carol", 2, l_folder);
        // carol joins the folder already under way for bob. She must be counted as waiting, and he
        // must not be forgotten for it.
        QVERIFY(l_compressor.HasWaiting(l_address, "carol"));
        QVERIFY(l_compressor.HasWaiting(l_address, "bob"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_manager->PendingAnswers(), 0, kMergeWaitMs);
        // No pending answers isn't proof enough, since the number is also 0 while the records are
        // still being read. The messages themselves are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(Sent("bob").size() == 1 && Sent("carol").size() == 1, kMergeWaitMs);
        // Once both are served nothing is owed, so neither user would be kept from counting as
        // idle.
        QVERIFY(!l_compressor.HasWaiting(l_address, "bob"));
        QVERIFY(!l_compressor.HasWaiting(l_address, "carol"));
        d["unsent_message"]->GetItems().Remove();
    }

    void ALargeFolderIsReadInSlices_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed while it is read") << true;
    }

    // A large folder's records are read a slice per turn of the event loop, not all in the call that
    // asked, and only then written on the worker. A change to the shares while it is read has it read
    // anew: the answer shows the folder as it is, never a record that went meanwhile.
    void ALargeFolderIsReadInSlices()
    {
        QFETCH(bool, changed);
        // Each row has its own folder, so the second can't meet records or a kept answer from the
        // first.
        const QString l_root = m_tree.path() + (changed ? "/Sliced answer changed" : "/Sliced answer");
        constexpr int kFiles = 5;
        const auto l_path = [&](int i_index) { return l_root + QStringLiteral("/t%1.bin").arg(i_index); };
        for (int l_index = 0; l_index < kFiles; ++l_index)
            QVERIFY(WriteFile(l_path(l_index), 5));
        const ItemPtr l_shared = mp_manager->AddSharedFolder(l_root);
        l_shared.NewItem("shared_public");
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging() && !d.IsCollecting(), kMergeWaitMs);
        // Declared before the guard that refers to it, so it still exists when the guard runs at
        // the end of the test.
        bool l_unshared = false;
        const auto l_unshare = qScopeGuard([&] {
            mp_manager->UnshareFolder(l_shared, [&l_unshared] { l_unshared = true; });
            (void)QTest::qWaitFor([&l_unshared] { return l_unshared; }, kMergeWaitMs);
        });
        mp_manager->SetShareListWorkerFiles(0);
        // Two files a turn.
        SlicedLoop::SetSliceForTesting(0, 1);
        // Guards run in the reverse order of their making, so the threshold and the slice are back
        // to normal before the folder is unshared.
        const auto l_restore = qScopeGuard([this] {
            mp_manager->SetShareListWorkerFiles(SharedFoldersManager::kShareListWorkerFiles);
            SlicedLoop::ResetSliceForTesting();
        });
        const ItemPtr l_file = File(l_path(2));
        const QByteArray l_wire = Wire(l_file["shared_file_folder"].AsString());
        d["unsent_message"]->GetItems().Remove();
        mp_manager->OnFilesInFoldersRequested("carol", 8, QString::fromUtf8(l_wire));
        // Partly read when the call returns: nothing handed to the worker yet.
        QCOMPARE(mp_manager->PendingAnswers(), 0);
        QVERIFY(Sent("carol").isEmpty());
        // Changes the third file, t2, from size 5 to 54 between two turns of the reading.
        if (changed) {
            l_file -= l_file["shared_file_size"];
            l_file += d["shared_file_size"]->GetItem(Value(54));
        }
        // Waits for the message and not for PendingAnswers, which is already 0 before the worker
        // gets anything.
        QTRY_COMPARE_WITH_TIMEOUT(Sent("carol").size(), 1, kMergeWaitMs);
        quint32 l_code = 0;
        QByteArray l_body;
        QVERIFY(Open(Sent("carol").first(), l_code, l_body));
        QCOMPARE(l_code, 37u);
        QByteArray l_files;
        // All five files are expected in name order, t0 to t4. In the changed row t2 must have its
        // new size, wherever the reading stood when it changed.
        for (int l_index = 0; l_index < kFiles; ++l_index)
            l_files += Plain(QStringLiteral("t%1.bin").arg(l_index).toUtf8(), changed && l_index == 2 ? 54 : 5);
        QCOMPARE(l_body, U32(8) + Str(l_wire) + U32(1) + Str(l_wire) + U32(kFiles) + l_files + U32(0));
    }

    void FolderRequestsWithoutAnswer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("folder");
        // The folder that holds the shared roots exists on disk, but isn't shared itself.
        QTest::newRow("not shared") << "carol" << QString::fromUtf8(Wire(m_tree.path()));
        QTest::newRow("missing") << "carol" << QString::fromUtf8(Wire(m_music + "/Nowhere"));
        // This folder is shared, but only with a group that carol isn't in. She hears as little as
        // about a folder that doesn't exist.
        QTest::newRow("not visible") << "carol" << QString::fromUtf8(Wire(m_private));
        // The path must match letter by letter: "night train" doesn't stand for "Night Train".
        QTest::newRow("other letter case") << "carol" << QString::fromUtf8(Wire(m_music + "/night train"));
    }

    void FolderRequestsWithoutAnswer()
    {
        QFETCH(QString, user);
        QFETCH(QString, folder);
        mp_manager->OnFilesInFoldersRequested(user, 1, folder);
        QVERIFY(Sent(user).isEmpty());
    }

    void SharedFolderInfoLimits_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<bool>("readable");
        // The reader's limit is the same 131,072 files at which FolderContentsMessage cuts, so a
        // folder cut there can still be read.
        QTest::newRow("131,072") << 131072u << true;
        QTest::newRow("131,073") << 131073u << false;
    }

    void SharedFolderInfoLimits()
    {
        QFETCH(quint32, count);
        QFETCH(bool, readable);
        // The bytes are written out by hand: the number of files, the files, and a closing 0. A
        // row over the limit differs from a readable one in its count alone.
        QByteArray l_bytes = U32(count);
        for (quint32 l_index = 0; l_index < count; ++l_index)
            l_bytes += Plain(QByteArray::number(l_index), 1);
        l_bytes += U32(0);
        MemStream l_stream;
        l_stream.WriteBuffer(l_bytes.constData(), size_t(l_bytes.size()));
        SharedFolderInfo l_info;
        // One file too many makes the read fail, and the files must then be empty rather than
        // partly filled.
        QCOMPARE(l_stream.Read(l_info), readable);
        if (readable)
            QCOMPARE(l_info.m_files.size(), size_t(count));
        else
            QCOMPARE(l_info.m_files.size(), size_t(0));
    }

    // ---- Services of the views ----

    void RemoveUserShareTakesTheWholeShare()
    {
        const ItemPtr l_user = d["user"]->GetItem(Value("erin"));
        const ItemPtr l_share = l_user.NewItem("user_share");
        const ItemPtr l_folder = l_share.NewItem("user_share_folder");
        const ItemPtr l_file = l_folder.NewItem("user_share_file");
        // This name is used by erin's file alone, so it must go when her share goes.
        l_file += d["user_share_file_name"]->GetItem(Value("only erin.txt"));
        const ItemPtr l_other = d["user"]->GetItem(Value("frank")).NewItem("user_share");

        // A user who isn't known is no error, and asking for his share must not create a record
        // for him, as the last check shows.
        mp_manager->RemoveUserShare("nobody");
        mp_manager->RemoveUserShare("erin");

        QVERIFY(l_user["user_share"].IsNull());
        QVERIFY(d["user_share_file_name"]->HasItem(Value("only erin.txt")).IsNull());
        // frank's share must be the same record as before, not merely some share.
        QVERIFY(d["user"]->HasItem(Value("frank"))["user_share"] == l_other);
        QVERIFY(d["user"]->HasItem(Value("nobody")).IsNull());
    }

    // Only what the share held goes with it: replacing a list costs the size of the list, never a
    // collection of the whole store.
    void RemoveUserShareCollectsOnlyWhatTheShareHeld()
    {
        const ItemPtr l_share = d["user"]->GetItem(Value("gina")).NewItem("user_share");
        const ItemPtr l_folder = l_share.NewItem("user_share_folder");
        l_folder += d["user_share_folder_name"]->GetItem(Value("gina\\music"));
        const ItemPtr l_subfolder = l_share.NewItem("user_share_folder");
        // The two folders point at each other through a parent and a child record. These hold no
        // files or names and must go with the share as well.
        const ItemPtr l_parentRecord = l_subfolder.NewItem("user_share_folder_parent");
        const ItemPtr l_childRecord = l_folder.NewItem("user_share_folder_child");
        l_parentRecord += l_childRecord;
        const ItemPtr l_file = l_folder.NewItem("user_share_file");
        l_file += d["user_share_file_name"]->GetItem(Value("only gina.mp3"));
        l_file += d["file_size"]->GetItem(Value("424242"));
        // "both.mp3" is used by gina and by hank, so it must stay when only gina's share goes.
        l_subfolder.NewItem("user_share_file") += d["user_share_file_name"]->GetItem(Value("both.mp3"));
        const ItemPtr l_otherShare = d["user"]->GetItem(Value("hank")).NewItem("user_share");
        l_otherShare.NewItem("user_share_folder").NewItem("user_share_file") +=
            d["user_share_file_name"]->GetItem(Value("both.mp3"));
        // Garbage the share never held waits for the store's own collection.
        const ItemPtr l_unrelated = d["user_share_file_name"]->GetItem(Value("nobody's"));

        mp_manager->RemoveUserShare("gina");

        QVERIFY(d["user_share_folder_name"]->HasItem(Value("gina\\music")).IsNull());
        QVERIFY(d["user_share_file_name"]->HasItem(Value("only gina.mp3")).IsNull());
        QVERIFY(d["file_size"]->HasItem(Value("424242")).IsNull());
        // None of these link records may be left in the whole store, not only none under gina.
        QCOMPARE(g("user_share_folder_parent").Size(), size_t(0));
        QCOMPARE(g("user_share_folder_child").Size(), size_t(0));
        QVERIFY(d["user_share_file_name"]->HasItem(Value("both.mp3")).IsNotNull());
        QCOMPARE(d["user_share_file_name"]->HasItem(Value("nobody's")), l_unrelated);
        // hank's share and the unused name are removed by hand, as nothing else in this test would
        // take them away.
        mp_manager->RemoveUserShare("hank");
        l_unrelated.Remove();
    }

    void DisplayString_data()
    {
        // -1 and an empty mode mean that the result has no such record, which is not the same as a
        // record with the value 0.
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << -1 << QString() << -1 << QString();
        // The space before the mode stays even without a bitrate in front of it.
        QTest::newRow("vbr only") << -1 << "vbr" << -1 << " VBR";
        QTest::newRow("all three") << 320 << "cbr" << 245 << "320 CBR, " + FormatSeconds(245);
    }

    void DisplayString()
    {
        QFETCH(int, bitrate);
        QFETCH(QString, mode);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // A result with only the given attributes connected, so that each row shows how the text
        // copes with what is missing.
        const ItemPtr l_result = d["search_result"]->NewItem();
        if (bitrate >= 0)
            l_result += d["bitrate"]->GetItem(Value(bitrate));
        if (!mode.isEmpty())
            l_result += d["bitrate_mode"]->GetItem(Value(mode));
        if (seconds >= 0)
            l_result += d["length_seconds"]->GetItem(Value(seconds));
        QCOMPARE(mp_manager->GetFileItemDisplayString(l_result), text);
        l_result.Remove();
    }

    void OwnStatisticsGiveTheUploadSpeed()
    {
        UserStats l_stats;
        l_stats.m_averageSpeed = 4321;
        mp_manager->OnReceivedUserStats("bob", l_stats);
        // Statistics arrive for other users too. Those of bob must leave the own speed unset.
        QVERIFY(!Settings::HasValue(SettingKey::UploadSpeed));
        // alice is the own name, so her average speed becomes the upload speed. The last check
        // finds it in an answer, followed by a queue of 0 and the closing 0.
        mp_manager->OnReceivedUserStats("alice", l_stats);
        QCOMPARE(Settings::Read(SettingKey::UploadSpeed), QStringLiteral("4321"));
        // The speed field of an answer reads it.
        QVERIFY(SearchBody("carol", "song").endsWith(U32(4321) + U32(0) + U32(0)));
    }
};

// The QCoreApplication made here gives the event loop that the slices, the merges and the worker's
// answers wait for.
QTEST_GUILESS_MAIN(TestShareAnswers)
#include "tst_ShareAnswers.moc"
