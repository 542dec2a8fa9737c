/*
 * Drives the shared-folder manager through a live store and checks the records, token index,
 * signals and log lines that result. Scan tests either write a tree to a temporary folder and walk
 * it, or hand OnFoldersRescanned a made-up FolderWalkResult and wait until IsMerging() is false.
 * Merges run in slices, so zero-interval timers look at the state between two slices, and
 * semaphores in a scanner's progress hook hold a walk at a known folder. The manager, the log
 * recorder and the slice setting live through the whole run; init() empties the store and resets
 * the settings before each test. The last test deletes the manager, so it has to stay last.
 */
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "shares/FileScanner.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/StoreThread.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Mp3Frames.h"
#include "tests/support/ShareManagers.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Upper bound for waits that end as soon as their condition holds, so a generous value costs time
// only when a test fails.
constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// The line that tells the tests a merge is finished. It is compared as a whole line of the log, so
// a change of the manager's wording makes the waits below run into their time limit.
const QString kMergeEnd = QStringLiteral("Profiling: OnFoldersRescanned end");

using TestSupport::kMpeg1Rate160;
using TestSupport::MP3Stream;

// QVERIFY returns from this helper alone: a file that can't be written marks the test as failed,
// but the caller goes on. Opening for writing cuts an existing file to nothing first, so a rewrite
// with 9 bytes leaves exactly 9. The default content makes a file of size 1.
void WriteFile(const QString& i_path, const QByteArray& i_bytes = QByteArray("x"))
{
    // QFile doesn't create missing folders, so they are made first; folders that exist already are
    // no error.
    QDir().mkpath(QFileInfo(i_path).path());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly));
    QCOMPARE(l_file.write(i_bytes), qint64(i_bytes.size()));
}

// A share of 300 songs in 10 folders under <folder>/Music, enough for a merge of many slices; its root.
QString WriteSongTree(const QTemporaryDir& i_folder)
{
    const QString l_root = i_folder.path() + "/Music";
    // The root holds no file itself, so a merged walk of this tree gives 300 file records but 11
    // folder records: the root and f0 to f9.
    for (int l_folder = 0; l_folder < 10; ++l_folder) {
        for (int l_file = 0; l_file < 30; ++l_file)
            WriteFile(QStringLiteral("%1/f%2/song %3.ogg").arg(l_root).arg(l_folder).arg(l_file));
    }
    return l_root;
}

// Sorted, so that a comparison doesn't depend on the order in which the set gives its items.
QStringList SortedValues(const ItemSet& i_items)
{
    QStringList l_values;
    for (const ItemPtr l_item : i_items)
        l_values.append(l_item.AsString());
    l_values.sort();
    return l_values;
}

// Takes its list by value, so the caller's list keeps its order and a temporary can be passed.
QStringList SortedList(QStringList i_values)
{
    i_values.sort();
    return i_values;
}

// The start-up walk held as it reaches one folder, while the test does its part. Let go at the
// latest when this ends, which then waits for the walk's merge.
class HeldWalk
{
public:
    // Installs the hook before the walk is queued, so build this first and call Init() afterwards.
    // The folder is captured by copy because the hook outlives this constructor, and the hook uses
    // this object's semaphores, which is why the destructor waits before it lets go of them.
    HeldWalk(FileScanner& io_scanner, const LogRecorder& i_log, const QString& i_folder)
        : m_scanner(io_scanner)
        , m_log(i_log)
    {
        m_scanner.SetProgressHook([this, i_folder](const QString& i_reached) {
            // Compared as an exact path: the walk passes the other folders without a stop.
            if (i_reached == i_folder) {
                m_reached.release();
                // Blocks the walking thread, not the test's. A permit given before the walk gets
                // here counts too, so it then passes without waiting.
                m_go.acquire();
            }
        });
    }
    // The order matters: a walk still held could never reach its merge, so it is released first;
    // then its end is awaited, and the hook goes last. After an earlier Go() this release leaves
    // one permit over, which changes nothing.
    ~HeldWalk()
    {
        m_go.release();
        // Turns the event loop, which the merge needs to run. The result is dropped because a
        // destructor can't fail a test. A line already in the log ends the wait at once, so tests
        // clear the log before they start the walk.
        static_cast<void>(QTest::qWaitFor([this] { return m_log.m_lines.contains(kMergeEnd); }, kWaitMs));
        m_scanner.SetProgressHook(nullptr);
    }
    // Blocks the test's thread without turning its event loop, so nothing queued there runs until
    // the walk has reached the folder.
    void WaitUntilReached() { m_reached.acquire(); }
    void Go() { m_go.release(); }

private:
    FileScanner& m_scanner;
    const LogRecorder& m_log;
    // Released by the walk and acquired by the test; m_go works the other way round.
    QSemaphore m_reached;
    QSemaphore m_go;
};

// The queued calls an object takes, counted in its own thread.
class QueuedCallCounter final : public QObject
{
public:
    // Qt runs an event filter in the thread of the watched object and needs both to live in the
    // same thread, so the counter has to be moved there before it is installed.
    bool eventFilter(QObject*, QEvent* ip_event) override
    {
        // Qt delivers a queued signal or invokeMethod call as a MetaCall event, so timers and
        // other events aren't counted.
        if (ip_event->type() == QEvent::MetaCall)
            ++m_calls;
        // False lets the event go on to its object: the calls are counted, not swallowed.
        return false;
    }

    // Atomic because the scanner's thread adds to it while the test's thread reads it.
    std::atomic<int> m_calls{0};
};

}

// Qt Test runs the slots of one object in the order of their declaration. What init() doesn't
// reset carries over from test to test, such as the manager's running total of gathered records,
// so such values have to be compared with a reading taken beforehand.
class TestSharedFoldersManager final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private:
    // What happens while a rescan waits.
    enum class Meanwhile
    {
        // The second call comes from inside the first one's wait; it returns at once and its
        // rescan follows the first with a report of its own.
        SecondCall,
        RootRemoved,
        RootAdded,
        Collection
    };

    // Receives the log for the whole run. Tests clear its lines where they need to tell a new
    // merge from an earlier one.
    LogRecorder m_log;

    // HasItem looks up without making anything, where GetItem would make the record; a check that
    // a root is gone must not bring it back.
    ItemPtr Root(const QString& i_path) { return d["shared_folder"]->HasItem(Value(i_path)); }

    // Goes through the manager's own lookup, which also takes backslashes, doubled slashes and
    // another case. A test that needs one of two names differing only in case has to pass the
    // exact spelling.
    ItemPtr SharedFile(const QString& i_path) { return mp_manager->GetSharedFileItem(i_path); }

    // How many turns of the event loop came while a merge ran during the call.
    int TurnsWhileMerging(const std::function<void()>& i_call)
    {
        // Works only for a call that turns the event loop itself before it returns, as
        // AddSharedFolder and RescanShares do. For a call that blocks, the timer would never fire
        // and the result would be 0.
        int l_turns = 0;
        QTimer l_ticker;
        // Ticks that come while the walk is still listing folders count nothing, so the result is
        // about the merge alone.
        connect(&l_ticker, &QTimer::timeout, [&] { l_turns += mp_manager->IsMerging() ? 1 : 0; });
        l_ticker.start(0);
        i_call();
        return l_turns;
    }
    // What the search-token index holds for a file, sorted, and the files it holds for a token.
    QStringList TokensOf(ItemPtr i_file) const
    {
        // The index stores tokens as UTF-8 bytes; they are decoded here so that tests can compare
        // them with QString literals. Duplicates are kept, so a token linked twice shows up in a
        // comparison.
        QStringList l_tokens;
        for (const std::string& l_token : mp_manager->TokenIndex().TokensOf(i_file.GetItem()))
            l_tokens << QString::fromStdString(l_token);
        return SortedList(l_tokens);
    }
    // Left in the index's own order on purpose: ManyRemovalsRenumberTheRest checks that order.
    // Callers that don't care about it sort the names themselves.
    QList<Item*> FilesOf(const QString& i_token) const
    {
        QList<Item*> l_files;
        for (Item* const lp_file : mp_manager->TokenIndex().FilesOf(i_token.toStdString()))
            l_files << lp_file;
        return l_files;
    }

    // Counts the records in the store, indexed or not. TokenIndex().FileCount() counts the files
    // the index knows; the two differ while loaded records wait for their tokens.
    size_t FileCount() { return d["shared_file"]->ItemCount(); }

    // True for a store without files, so records have to be made before waiting on it.
    bool AllIndexed() const
    {
        const ItemSet l_files = d["shared_file"]->GetItems();
        return std::all_of(l_files.begin(), l_files.end(),
                           [this](ItemPtr i_file) { return mp_manager->IsSharedFileIndexed(i_file.GetItem()); });
    }

    // Records as a load gives them back, without their tokens: folders of files by their names (the
    // names as stored bytes), each folder under the root "/load".
    void LoadRecords(const QList<QPair<QString, QList<QByteArray>>>& i_folders)
    {
        // GetItem gives back an item with that value or makes it, so loading the same folders
        // twice would still leave one root and one record per folder.
        const ItemPtr l_root = d["shared_folder"]->GetItem(Value("/load"));
        for (const auto& l_folder : i_folders) {
            const ItemPtr l_folderItem = d["shared_file_folder"]->GetItem(Value(l_folder.first));
            l_folderItem += l_root;
            for (const QByteArray& l_name : l_folder.second) {
                // NewItem, because a file record has no value that identifies it: which file it is
                // follows from its links to a folder and a name.
                const ItemPtr l_file = d["shared_file"]->NewItem();
                l_file += l_folderItem;
                // Passed as std::string, so the bytes go in as they are. A detour through QString
                // would replace bytes that aren't valid UTF-8, and names like that are the ones a
                // test wants to load.
                l_file += d["shared_file_name"]->GetItem(Value(l_name.toStdString()));
            }
        }
    }

    // Each file's path ("folder|name", the name as stored bytes in hex) with the tokens the index
    // holds for it, and the files it holds for each token, sorted.
    QStringList IndexByPath()
    {
        // Describes the index by paths instead of Item pointers, so that indexes built from two
        // separate loads of the same records can be compared: their pointers differ, their lines
        // don't.
        QStringList l_lines;
        QSet<QString> l_tokens;
        // Hex keeps names apart that would look the same once decoded with replacement characters.
        // "train.ogg" in "/load/Second/Deep" becomes "/load/Second/Deep|747261696e2e6f6767".
        const auto PathOf = [](ItemPtr i_file) {
            return i_file["shared_file_folder"].AsString() + "|" +
                   QString::fromLatin1(
                       QByteArray::fromStdString(std::string(i_file["shared_file_name"].GetItem()->GetValue().Bytes()))
                           .toHex());
        };
        for (const ItemPtr l_file : d["shared_file"]->GetItems()) {
            const QStringList l_fileTokens = TokensOf(l_file);
            l_lines << PathOf(l_file) + ": " + l_fileTokens.join(' ');
            // Gathers the tokens for the second half, which reads the index the other way round,
            // from token to files. A link entered in one direction only makes two indexes differ.
            for (const QString& l_token : l_fileTokens)
                l_tokens.insert(l_token);
        }
        for (const QString& l_token : l_tokens) {
            QStringList l_paths;
            for (Item* const lp_file : FilesOf(l_token))
                l_paths << PathOf(ItemPtr(lp_file));
            l_lines << l_token + " -> " + SortedList(l_paths).join(' ');
        }
        // QSet gives its tokens in no fixed order, so the lines need sorting before two results
        // can be compared.
        l_lines.sort();
        return l_lines;
    }

    // Queues the start-up walk and waits for its merge.
    bool WalkAndMerge()
    {
        // A line left by an earlier merge would end the wait below before the new walk has begun.
        m_log.m_lines.clear();
        mp_manager->Init();
        // False when the time runs out, which callers have to check: the records may then be half
        // merged.
        return QTest::qWaitFor([this] { return m_log.m_lines.contains(kMergeEnd); }, kWaitMs);
    }

    // A user, in the user list when given groups (possibly none).
    ItemPtr ListUser(const QString& i_name, const QStringList& i_groups)
    {
        const ItemPtr l_user = d["user"]->GetItem(Value(i_name));
        // The entry in the list is made even when no group is given: it is what puts the user in
        // the list, and the groups hang on the entry, not on the user.
        const ItemPtr l_inList = l_user.NewItem("in_user_list");
        for (const QString& l_group : i_groups)
            l_inList += d["user_list_group"]->GetItem(Value(l_group));
        return l_user;
    }

    // A root whose walk no longer lists some of its folders, another root the walk leaves alone, and
    // records that lost their folder; then the walk of the first root, merged in slices of the given
    // size. Returns every record as "folder|name", sorted, and the folders with their marks.
    QStringList MergeOverStaleRecords(int i_vanishedFolders, int i_filesWithoutFolder, int i_unitsPerSlice,
                                      int& o_fileCountsSeen)
    {
        // Both roots exist in the store alone. The walks are made up as well, so no disk is
        // touched and the paths needn't exist.
        d["shared_folder"]->NewItem(Value("/r"));
        d["shared_folder"]->NewItem(Value("/other"));
        FolderWalkResult l_first;
        FolderWalkResult::Root l_root{"/r", true, {{"/r", {{"keep.txt", 1}}}}};
        // Each vanished folder brings two files, so 3 of them give 6 records that the second walk
        // no longer lists.
        for (int l_index = 0; l_index < i_vanishedFolders; ++l_index)
            l_root.m_folders.append({QStringLiteral("/r/gone%1").arg(l_index), {{"a.txt", 2}, {"b.txt", 3}}});
        l_first.m_roots.append(l_root);
        l_first.m_roots.append({"/other", true, {{"/other/stays", {{"o.txt", 4}}}}});
        // Merged once to make the records. The function returns text on a timeout instead of using
        // QVERIFY, which can't be used in a function with a return value; the caller's comparison
        // then shows the text.
        mp_manager->OnFoldersRescanned(l_first);
        if (!QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs))
            return {"first merge not done"};
        // Made after the first merge, which would otherwise have removed them as leftovers before
        // the part under test.
        for (int l_index = 0; l_index < i_filesWithoutFolder; ++l_index)
            d["shared_file"]->NewItem() += d["shared_file_name"]->GetItem(Value(QStringLiteral("lost%1").arg(l_index)));

        FolderWalkResult l_walk;
        // "/r" comes back with its one remaining file, and "/other" isn't mentioned at all, so
        // nothing under "/other" may change.
        l_walk.m_roots.append({"/r", true, {{"/r", {{"keep.txt", 1}}}}});
        // Between two slices the index holds every record the walk listed, and every record of the
        // root it leaves alone; the stale ones go, never to come back.
        QSet<size_t> l_counts;
        bool l_whole = true;
        size_t l_last = FileCount();
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (!mp_manager->IsMerging())
                return;
            l_counts.insert(FileCount());
            // Gathered into one flag because the timer runs outside the test function, where a
            // failed check could not stop it. The count may fall or stay but not rise, as this
            // walk lists nothing new.
            l_whole = l_whole && SharedFile("/r/keep.txt").IsNotNull() &&
                      SharedFile("/other/stays/o.txt").IsNotNull() && FileCount() <= l_last;
            l_last = FileCount();
        });
        l_ticker.start(0);
        // With a unit count, the first argument is 0 and the second is one more than the units
        // wanted. Without one, the values that init() sets are used again, under which a small
        // merge like this is done in one go or nearly so.
        mp_manager->SetMergeSlice(i_unitsPerSlice > 0 ? 0 : 8 * 1000 * 1000,
                                  i_unitsPerSlice > 0 ? i_unitsPerSlice + 1 : 17);
        mp_manager->OnFoldersRescanned(l_walk);
        if (!QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs))
            return {"second merge not done"};
        if (!l_whole)
            return {"a listed record was missing between two slices"};
        // The number of different totals seen between slices. With 3 vanished folders the store
        // starts at 8 records (6 stale, 2 kept) and ends at 2; a merge that removed the 6 together
        // would show far fewer steps than one going record by record.
        o_fileCountsSeen = l_counts.size();

        QStringList l_state;
        for (const ItemPtr l_file : d["shared_file"]->GetItems())
            l_state << l_file["shared_file_folder"].AsString() + "|" + l_file["shared_file_name"].AsString();
        // Reached from the roots, so a folder listed here also still hangs under its root. A scan
        // mark left behind adds " marked" to the line and breaks the comparison.
        for (const ItemPtr l_folder : d["shared_folder"]->GetItems().GetItems("shared_file_folder"))
            l_state << l_folder.AsString() + (l_folder.IsConnected("is_scanned") ? " marked" : "");
        l_state.sort();
        return l_state;
    }

private slots:
    // Starting the managers once keeps the run short; the tests are kept apart by emptying the
    // store, not by new managers.
    void initTestCase()
    {
        StartShareManagers();
        SetLogSink(&m_log);
    }

    void cleanupTestCase()
    {
        SetLogSink(nullptr);
        StopShareManagers();
        // By now either the last test has deleted the manager or stopping the managers has; in
        // both cases the global pointer must have been cleared.
        QCOMPARE(sharedFoldersManager, nullptr);
    }

    void init()
    {
        // Tests set slices of a few units and don't put them back, so each one starts from these
        // values again.
        mp_manager->SetMergeSlice(8 * 1000 * 1000, 17);
        d.RemoveAllItems();
        // Root ids are numbered from this setting, and AddingARootScansItOnce expects "[2]none"
        // for its second root, so the count has to start at 1 whatever ran before.
        Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
        // Last, so that lines written by the steps above are gone too; one test compares the whole
        // log.
        m_log.m_lines.clear();
    }

    // ---- The token index ----

    void TokenSeparators_data()
    {
        // clang-format off
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("separator");

        QTest::newRow("digit") << int('7') << false;
        QTest::newRow("capital") << int('Q') << false;
        QTest::newRow("small") << int('z') << false;
        // Letters up to 0xFF belong to words, the accented ones included.
        QTest::newRow("e acute") << 0xE9 << false;
        QTest::newRow("y diaeresis") << 0xFF << false;
        QTest::newRow("blank") << int(' ') << true;
        QTest::newRow("underscore") << int('_') << true;
        QTest::newRow("hyphen") << int('-') << true;
        QTest::newRow("full stop") << int('.') << true;
        QTest::newRow("control") << 0x01 << true;
        QTest::newRow("delete") << 0x7F << true;
        // Code units above 0xFF separate words, so a Cyrillic name yields no word. It is still
        // found, because the chunks between blanks and slashes are indexed as well.
        QTest::newRow("cyrillic") << 0x0431 << true;
        // The check sees one UTF-16 unit at a time, so half of a surrogate pair is judged by
        // itself.
        QTest::newRow("surrogate") << 0xD83D << true;
        // clang-format on
    }

    void TokenSeparators()
    {
        QFETCH(int, unit);
        QFETCH(bool, separator);

        // The column is an int so that rows can mix character literals and code points; all values
        // fit one UTF-16 unit.
        QCOMPARE(SharedFoldersManager::IsSearchTokenSeparator(QChar(ushort(unit))), separator);
    }

    void FileIsIndexedByTheWordsAndChunksOfItsPath_data()
    {
        // clang-format off
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tokens");

        // Two kinds of token meet here. Words run between separators, which gives "harbour" and
        // "mp3"; chunks run between blanks and slashes, which gives "harbour.mp3". Where a word
        // and a chunk are the same, as with "blue", the token is held once.
        QTest::newRow("night train") << "/home/user/Music/Night Train" << "01 Blue Harbour.mp3"
                                     << QStringList{"home", "user", "music", "night", "train", "01", "blue",
                                                    "harbour", "mp3", "harbour.mp3"};
        // The name has no blank, so it is one chunk, "a_b-c.mp3", and underscore, hyphen and full
        // stop split it into the words "a", "b", "c" and "mp3".
        QTest::newRow("punctuation") << "/m" << "a_b-c.mp3" << QStringList{"m", "a", "b", "c", "mp3", "a_b-c.mp3"};
        // The Cyrillic tokens come from the chunks alone. "ß" is below 0xFF, so it is a word, and
        // "ß.ogg" is the chunk it stands in. Everything is in lowercase.
        QTest::newRow("cyrillic chunk") << QString::fromUtf8("/m/Кино") << QString::fromUtf8("Звезда ß.ogg")
                                        << QStringList{"m", QString::fromUtf8("кино"), QString::fromUtf8("звезда"),
                                                       QString::fromUtf8("ß"), "ogg", QString::fromUtf8("ß.ogg")};
        // clang-format on
    }

    void FileIsIndexedByTheWordsAndChunksOfItsPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QStringList, tokens);
        // Built by hand, without a walk, so nothing but the calls below can have indexed the
        // record.
        const ItemPtr l_file = d["shared_file"]->NewItem();
        l_file += d["shared_file_folder"]->GetItem(Value(folder));
        l_file += d["shared_file_name"]->GetItem(Value(name));

        // Twice, since a record can be met again by a later walk: the second call must add no
        // second link, which would show as a doubled token in the list.
        mp_manager->TokenizeSharedFile(l_file);
        mp_manager->TokenizeSharedFile(l_file);

        QCOMPARE(TokensOf(l_file), SortedList(tokens));
    }

    // The lowercase items are there as soon as a name or folder item is made; no file record and
    // no call to the tokenizer is needed. Lookups that ignore case rest on them.
    void NamesDifferingInCaseShareOneLowercaseItem()
    {
        const ItemPtr l_upper = d["shared_file_name"]->GetItem(Value("Song.MP3"));
        const ItemPtr l_lower = d["shared_file_name"]->GetItem(Value("song.mp3"));
        // In the literal each pair of backslashes is one character, so the path holds two
        // backslashes and then two slashes. Both runs are folded into a single "/".
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value("/Home\\\\Music//Rock"));

        QCOMPARE(l_upper["shared_file_lowercase_name"].AsString(), QStringLiteral("song.mp3"));
        // The same item, not just equal text: from one lowercase name a lookup reaches both
        // spellings.
        QCOMPARE(l_upper["shared_file_lowercase_name"], l_lower["shared_file_lowercase_name"]);
        QCOMPARE(l_folder["shared_file_folder_lowercase_name"].AsString(), QStringLiteral("/home/music/rock"));
    }

    void RemovedRecordTakesItsTokensAlong_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<int>("tokens");
        // Starting point: the names give blue, harbour, quay, grey, ogg, harbour.ogg and quay.ogg,
        // with the folder's two that makes 9 tokens. Links are 3 files times 4 plus 2 for the
        // folder, 14: the folder's tokens are linked once, not once per file.
        QTest::addColumn<int>("links");

        // Each file holds four tokens of its own, "quay.ogg" among them twice; the folder holds "m" and
        // "train" for all three.
        QTest::newRow("nothing") << QStringList()
                                 << QStringList{"blue: blue harbour.ogg, blue quay.ogg", "harbour: blue harbour.ogg",
                                                "quay: blue quay.ogg, grey quay.ogg",
                                                "train: blue harbour.ogg, blue quay.ogg, grey quay.ogg"}
                                 << 9 << 14;
        // "harbour" and "harbour.ogg" belonged to this file alone and go with it, 9 to 7; its four
        // links go as well, 14 to 10.
        QTest::newRow("tokens of its own")
            << QStringList{"blue harbour.ogg"}
            << QStringList{"blue: blue quay.ogg", "harbour:", "quay: blue quay.ogg, grey quay.ogg",
                           "train: blue quay.ogg, grey quay.ogg"}
            << 7 << 10;
        // Each of its tokens is still used by another file, so the 9 tokens stay and only its 4
        // links go.
        QTest::newRow("tokens others share")
            << QStringList{"blue quay.ogg"}
            << QStringList{"blue: blue harbour.ogg", "harbour: blue harbour.ogg", "quay: grey quay.ogg",
                           "train: blue harbour.ogg, grey quay.ogg"}
            << 9 << 10;
        // The folder record stays in the store, and with it "m" and "train" and their two links.
        // No file is left to be found by them.
        QTest::newRow("every file") << QStringList{"blue harbour.ogg", "blue quay.ogg", "grey quay.ogg"}
                                    << QStringList{"blue:", "harbour:", "quay:", "train:"} << 2 << 2;
    }

    // Nothing tells the index by a call that a record goes: removing the item from the store has
    // to be enough.
    void RemovedRecordTakesItsTokensAlong()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, index);
        QFETCH(int, tokens);
        QFETCH(int, links);
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value("/m/Train"));
        for (const char* lp_name : {"blue harbour.ogg", "blue quay.ogg", "grey quay.ogg"}) {
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += l_folder;
            l_file += d["shared_file_name"]->GetItem(Value(lp_name));
            mp_manager->TokenizeSharedFile(l_file);
        }

        // Found again from the record's name when it goes.
        for (const QString& l_name : removed)
            d["shared_file_name"]->HasItem(Value(l_name))["shared_file"].Remove();

        QStringList l_index;
        for (const QString& l_token : {"blue", "harbour", "quay", "train"}) {
            QStringList l_names;
            for (Item* const lp_file : FilesOf(l_token))
                l_names << ItemPtr(lp_file)["shared_file_name"].AsString();
            // No blank after the colon when a token has no files, as the rows write it
            // ("harbour:").
            l_index << (l_token + ":" + (l_names.isEmpty() ? "" : " " + SortedList(l_names).join(", ")));
        }
        QCOMPARE(l_index, index);
        QCOMPARE(mp_manager->TokenIndex().TokenCount(), size_t(tokens));
        QCOMPARE(mp_manager->TokenIndex().LinkCount(), size_t(links));
        // Takes the folder record as well, so the two tokens that outlive the files must go now;
        // anything left would be an entry for an item that no longer exists.
        d.RemoveAllItems();
        QCOMPARE(mp_manager->TokenIndex().TokenCount(), size_t(0));
        QCOMPARE(mp_manager->TokenIndex().LinkCount(), size_t(0));
    }

    // The index keeps numbers for files, and renumbering must change neither which files a token
    // finds nor the order they come in.
    void ManyRemovalsRenumberTheRest()
    {
        // Far more numbers gone than live: the index numbers the rest anew, in their order.
        const int l_files = 3000;
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value("/m/Train"));
        std::vector<ItemPtr> l_records;
        for (int l_index = 0; l_index < l_files; ++l_index) {
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += l_folder;
            l_file += d["shared_file_name"]->GetItem(Value(QStringLiteral("song %1.ogg").arg(l_index)));
            mp_manager->TokenizeSharedFile(l_file);
            l_records.push_back(l_file);
        }
        QList<Item*> l_kept;
        for (int l_index = 0; l_index < l_files; ++l_index) {
            // Keeps 7, 307, 607 and so on up to 2707: 10 of 3000 files, spread over the whole
            // range so that each kept number has to move.
            if (l_index % 300 == 7)
                l_kept << l_records[size_t(l_index)].GetItem();
            else
                l_records[size_t(l_index)].Remove();
        }

        // Compared as lists, without sorting: the files must come in the order in which they were
        // indexed.
        QCOMPARE(FilesOf("song"), l_kept);
        QCOMPARE(FilesOf("train"), l_kept);
        // The fifth file kept: 7, 307, 607, 907, 1207. Its number is a token no other file has, so
        // a mix-up in the renumbering would show here.
        QCOMPARE(FilesOf("1207"), QList<Item*>{l_kept.at(4)});
        // 1208 was removed; after renumbering, its token must not lead to a file that took over
        // its number.
        QVERIFY(FilesOf("1208").isEmpty());
        QCOMPARE(TokensOf(ItemPtr(l_kept.at(4))), SortedList({"m", "train", "song", "1207", "ogg", "1207.ogg"}));
        // "m", "train", "song" and "ogg", and the number and its chunk of each file left.
        QCOMPARE(mp_manager->TokenIndex().TokenCount(), size_t(4 + 2 * l_kept.size()));
        // The index has dropped the 2990 files as well, not just hidden them: 10 files are left,
        // and the count above is 4 + 2 * 10 = 24 tokens.
        QCOMPARE(mp_manager->TokenIndex().FileCount(), size_t(l_kept.size()));
    }

    // A record can go from the store between two slices of a merge that has already looked at it.
    // Neither the merge nor the index may then hold on to the removed item.
    void RecordsRenamedOrRemovedDuringAMergeLeaveNoTokens()
    {
        d["shared_folder"]->NewItem(Value("/r"));
        FolderWalkResult l_first;
        l_first.m_roots.append({"/r", true, {{"/r", {{"old tune.txt", 1}, {"gone soon.txt", 2}, {"keep.txt", 3}}}}});
        mp_manager->OnFoldersRescanned(l_first);
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        const ItemPtr l_goneSoon = SharedFile("/r/gone soon.txt");
        QCOMPARE(FilesOf("soon"), QList<Item*>{l_goneSoon.GetItem()});

        // "old tune.txt" was renamed on disk; "gone soon.txt" goes from the store while the walk that
        // still lists it is merged, one unit a slice.
        FolderWalkResult::Folder l_listed{"/r", {{"new tune.txt", 1}, {"gone soon.txt", 2}, {"keep.txt", 3}}};
        // Enough files that, at one unit a slice, the merge lasts many turns and the timer surely
        // gets in between.
        for (int l_index = 0; l_index < 30; ++l_index)
            l_listed.m_files.append({QStringLiteral("filler %1.txt").arg(l_index), 4});
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/r", true, {l_listed}});
        // Keeps the removal to a single time, and shows afterwards that it happened while the
        // merge was running.
        bool l_removed = false;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (mp_manager->IsMerging() && !l_removed) {
                l_goneSoon.Remove();
                l_removed = true;
            }
        });
        l_ticker.start(0);
        mp_manager->SetMergeSlice(0, 2);
        mp_manager->OnFoldersRescanned(l_walk);
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        l_ticker.stop();
        // Without this the test could pass with a merge that ended before the timer had its turn.
        QVERIFY(l_removed);

        QVERIFY(FilesOf("old").isEmpty());
        // The new name has the same size as the old one but is still another file: a new record
        // found by "tune", while the old record is gone along with "old".
        QCOMPARE(FilesOf("tune"), QList<Item*>{SharedFile("/r/new tune.txt").GetItem()});
        // Listed by the walk: made again, and indexed, unless the merge had passed it already.
        const ItemPtr l_again = SharedFile("/r/gone soon.txt");
        // Both outcomes are allowed, but the index has to agree with the store: no file for "soon"
        // when the record is gone, and the new record, not the removed one, when it was made
        // again.
        QCOMPARE(FilesOf("soon"), l_again.IsNull() ? QList<Item*>() : QList<Item*>{l_again.GetItem()});
        for (const ItemPtr l_file : d["shared_file"]->GetItems()) {
            // Works out the tokens from the name: "filler 7.txt" in "/r" gives r, filler, 7, txt
            // and the chunk 7.txt. The last four characters are cut off because the names end in
            // ".txt".
            QStringList l_expected{"r"};
            for (const QString& l_word : l_file["shared_file_name"].AsString().chopped(4).split(' '))
                l_expected << l_word;
            l_expected << "txt" << l_file["shared_file_name"].AsString().split(' ').last();
            l_expected.removeDuplicates();
            QCOMPARE(TokensOf(l_file), SortedList(l_expected));
        }
        d.RemoveAllItems();
        QCOMPARE(mp_manager->TokenIndex().LinkCount(), size_t(0));
        QCOMPARE(mp_manager->TokenIndex().TokenCount(), size_t(0));
    }

    // ---- Scans ----

    void StartupWalkIndexesTheTreeAndRescanReportsChanges()
    {
        // Lies outside the shared root and can be reached only through the two links made below.
        QTemporaryDir l_outside;
        WriteFile(l_outside.filePath("secret.txt"));
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/Night Train/01 Blue Harbour.flac", QByteArray(10, 'a'));
        WriteFile(l_root + "/Night Train/02 Grey Quay.ogg", QByteArray(20, 'b'));
        WriteFile(l_root + "/top.txt");
        WriteFile(l_root + "/.hidden.txt");
        WriteFile(l_root + "/.hiddenfolder/inside.txt");
        // Links to a folder and to a file are both tried, as following either would share
        // something outside the root.
        QVERIFY(QFile::link(l_outside.path(), l_root + "/linked folder"));
        QVERIFY(QFile::link(l_outside.filePath("secret.txt"), l_root + "/linked.txt"));
        // A start-up walk takes its roots from the store, so the record alone is enough and
        // AddSharedFolder, which would scan at once, isn't called.
        d["shared_folder"]->NewItem(Value(l_root));

        QVERIFY(WalkAndMerge());

        // The two songs and top.txt. The hidden file, the hidden folder's file and what the links
        // lead to are left out.
        QCOMPARE(FileCount(), size_t(3));
        const ItemPtr l_flac = SharedFile(l_root + "/Night Train/01 Blue Harbour.flac");
        QVERIFY(l_flac.IsNotNull());
        QCOMPARE(l_flac["shared_file_size"].AsInt64(), qint64(10));
        QVERIFY(l_flac["shared_file_folder"].IsConnected(Root(l_root)));
        // The root and "Night Train": neither the hidden folder nor the linked one gets a record.
        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(2));
        QVERIFY(FilesOf("harbour").contains(l_flac.GetItem()));
        QVERIFY(SharedFile(l_root + "/linked folder/secret.txt").IsNull());
        QVERIFY(SharedFile(l_root + "/linked.txt").IsNull());
        QVERIFY(SharedFile(l_root + "/.hidden.txt").IsNull());
        // The marks of the walk are gone once it is merged.
        QVERIFY(d["is_scanned"]->GetGlobalNullItem().GetItems("shared_file_folder").Empty());

        QVERIFY(QFile::remove(l_root + "/top.txt"));
        // Made after the start-up walk, so that it catches the rescan's report alone.
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);
        // Comes back when its merge is done, turning the event loop meanwhile, so the results can
        // be checked right after the call.
        mp_manager->RescanShares();

        QCOMPARE(l_spy.count(), 1);
        // Files added, then files removed.
        QCOMPARE(l_spy.first(), QVariantList({0, 1}));
        QCOMPARE(FileCount(), size_t(2));
        QVERIFY(SharedFile(l_root + "/top.txt").IsNull());
        // The same record as before the rescan: links from elsewhere to a file that hasn't changed
        // must survive.
        QCOMPARE(SharedFile(l_root + "/Night Train/01 Blue Harbour.flac"), l_flac);
    }

    // Paths can arrive in the spelling of another system, so the lookup folds slashes and case
    // before it compares.
    void LookupTakesBackslashesAndAnotherCase()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/Rock/Song.mp3");
        mp_manager->AddSharedFolder(l_root);
        const ItemPtr l_song = SharedFile(l_root + "/Rock/Song.mp3");
        QVERIFY(l_song.IsNotNull());
        // The replace turns the slashes of the temporary folder's path as well, so no forward
        // slash is left.
        QString l_backslashed = l_root + "\\Rock\\Song.mp3";
        l_backslashed.replace('/', '\\');

        QCOMPARE(SharedFile(l_backslashed), l_song);
        QCOMPARE(SharedFile(l_backslashed.toUpper()), l_song);
        QCOMPARE(SharedFile(l_root + "//rock///SONG.MP3"), l_song);
        // Name and folder must both match: here the folder is shared but the name isn't, and in
        // the next line it is the other way round.
        QVERIFY(SharedFile(l_root + "/Rock/Other.mp3").IsNull());
        QVERIFY(SharedFile(l_root + "/Pop/Song.mp3").IsNull());
        QVERIFY(SharedFile(QString()).IsNull());
    }

    // Needs a file system that tells case apart; on one that doesn't, the second write would go to
    // the first file.
    void NamesDifferingInCaseAreTwoFiles()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/Song.txt", QByteArray(3, 'a'));
        WriteFile(l_root + "/song.txt", QByteArray(5, 'b'));

        mp_manager->AddSharedFolder(l_root);
        // The second scan meets both records again and has to match each file to its own by the
        // exact name. Matching by the lowercase name would mix up the sizes 3 and 5.
        mp_manager->RescanShares();

        QCOMPARE(FileCount(), size_t(2));
        const ItemPtr l_upper = SharedFile(l_root + "/Song.txt");
        const ItemPtr l_lower = SharedFile(l_root + "/song.txt");
        QVERIFY(l_upper != l_lower);
        QCOMPARE(l_upper["shared_file_size"].AsInt64(), qint64(3));
        QCOMPARE(l_lower["shared_file_size"].AsInt64(), qint64(5));
        // Fits neither spelling exactly, so either record is a correct answer; a null one would
        // not be.
        const ItemPtr l_other = SharedFile(l_root + "/SONG.TXT");
        QVERIFY(l_other == l_upper || l_other == l_lower);
    }

    void AddingARootScansItOnce()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Books";
        WriteFile(l_root + "/a.txt");
        WriteFile(l_root + "/deep/er/b.txt");
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        // The slash at the end is dropped before the root is stored, otherwise the next call with
        // the plain path would make a second root.
        const ItemPtr l_added = mp_manager->AddSharedFolder(l_root + "/");
        // Written between the two calls: if the second one scanned again, the count below would be
        // 3 instead of 2.
        WriteFile(l_root + "/c.txt");
        const ItemPtr l_again = mp_manager->AddSharedFolder(l_root);
        // This folder doesn't exist on disk. It still becomes a root and takes an id.
        const ItemPtr l_empty = mp_manager->AddSharedFolder(l_tree.path() + "/none");

        QCOMPARE(l_again, l_added);
        QCOMPARE(l_added.AsString(), l_root);
        QCOMPARE(FileCount(), size_t(2));
        QVERIFY(SharedFile(l_root + "/deep/er/b.txt").IsNotNull());
        // The id is the running number in brackets and the folder's last name. "Books" took number
        // 1.
        QCOMPARE(l_empty["shared_folder_id"].AsString(), QStringLiteral("[2]none"));
        // Two new roots moved the count from 1 to 3; the repeated call used no number.
        QCOMPARE(Settings::Read(SettingKey::SharedFolderCounter), QStringLiteral("3"));
        // The report belongs to rescans; adding a root must not send one.
        QCOMPARE(l_spy.count(), 0);
    }

    // What the analysis found is kept when a file's size changes: the record is updated in place
    // and not replaced.
    void SizeChangeKeepsTheRecordAndItsAttributes()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/a.mp3", QByteArray(4, 'a'));
        mp_manager->AddSharedFolder(l_root);
        const ItemPtr l_file = SharedFile(l_root + "/a.mp3");
        // Stands in for an analysis: it gives the record its bitrate and the scan mark, which
        // keeps later scans from asking for the file again.
        mp_manager->OnMP3Scanned(l_root + "/a.mp3", 1, "stereo", 0, false, 192);
        QCOMPARE(l_file["bitrate"].AsInt(), 192);

        WriteFile(l_root + "/a.mp3", QByteArray(9, 'b'));
        QSignalSpy l_requests(mp_manager, &SharedFoldersManager::MP3ScansRequired);
        mp_manager->RescanShares();

        QCOMPARE(SharedFile(l_root + "/a.mp3"), l_file);
        QCOMPARE(l_file["shared_file_size"].AsInt64(), qint64(9));
        QCOMPARE(l_file["bitrate"].AsInt(), 192);
        QVERIFY(l_file.IsConnected("is_scanned"));
        // The mark is still there, so the rescan asks for no new analysis in spite of the new
        // size.
        QCOMPARE(l_requests.count(), 0);
    }

    // The ending is compared with "mp3" and "MP3" and nothing in between, so "c.Mp3" is shared but
    // not analysed. ".mp3" is a hidden file and isn't even listed.
    void OnlyTwoSpellingsOfMp3AreAnalysed()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        for (const char* lp_name : {"a.mp3", "b.MP3", "c.Mp3", ".mp3", "d.mp3.txt"})
            WriteFile(l_root + "/" + lp_name);
        // Connected before the folder is added, since requests go out while that call is still
        // merging.
        QSignalSpy l_requests(mp_manager, &SharedFoldersManager::MP3ScansRequired);

        mp_manager->AddSharedFolder(l_root);

        QStringList l_requested;
        // One signal carries a batch of paths, and how many batches there are depends on the
        // slices, so they are joined before comparing.
        for (const QList<QVariant>& l_request : qAsConst(l_requests))
            l_requested.append(l_request.first().toStringList());
        QCOMPARE(SortedList(l_requested), QStringList({l_root + "/a.mp3", l_root + "/b.MP3"}));
    }

    // A shared folder renamed away: the rescan takes its files out and says so, the folder stays
    // shared and marked missing; once it is back, the next rescan brings the files back.
    void MissingRootLosesItsFilesUntilItIsBack()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Drive";
        const QString l_other = l_tree.path() + "/Other";
        WriteFile(l_root + "/a.txt");
        WriteFile(l_root + "/sub/b.txt");
        WriteFile(l_other + "/c.txt");
        mp_manager->AddSharedFolder(l_root);
        mp_manager->AddSharedFolder(l_other);
        QCOMPARE(FileCount(), size_t(3));
        QVERIFY(QDir(l_tree.path()).rename("Drive", "Unmounted"));
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);
        QSignalSpy l_missing(mp_manager, &SharedFoldersManager::SharedFolderMissingChanged);

        mp_manager->RescanShares();
        // Taken out of the spy, so that the next check meets the next report and not this one
        // again.
        QCOMPARE(l_spy.takeFirst(), QVariantList({0, 2}));
        QCOMPARE(FileCount(), size_t(1));
        QVERIFY(SharedFile(l_root + "/sub/b.txt").IsNull());
        QVERIFY(SharedFile(l_other + "/c.txt").IsNotNull());
        // The root record itself has to stay: it is what makes the files come back later without
        // sharing the folder again.
        QVERIFY(Root(l_root).IsNotNull());
        QCOMPARE(mp_manager->MissingSharedFolders(), QStringList{l_root});
        QVERIFY(!mp_manager->IsSharedFolderMissing(l_other));
        // Told for the root that changed, with true for missing; "Other" is there and gives no
        // signal.
        QCOMPARE(l_missing.takeFirst(), QVariantList({l_root, true}));
        // Still missing at the next rescan: nothing more to remove, nothing told again.
        mp_manager->RescanShares();
        QCOMPARE(l_spy.takeFirst(), QVariantList({0, 0}));
        QCOMPARE(l_missing.size(), 0);

        QVERIFY(QDir(l_tree.path()).rename("Unmounted", "Drive"));
        mp_manager->RescanShares();
        // Both files count as added, because their records were removed in the meantime and are
        // made anew.
        QCOMPARE(l_spy.takeFirst(), QVariantList({2, 0}));
        QCOMPARE(FileCount(), size_t(3));
        // They hang under the same root record as before.
        QVERIFY(SharedFile(l_root + "/sub/b.txt")["shared_file_folder"].IsConnected(Root(l_root)));
        QVERIFY(mp_manager->MissingSharedFolders().isEmpty());
        QCOMPARE(l_missing.takeFirst(), QVariantList({l_root, false}));
    }

    // The start-up walk speaks for a missing root as a rescan does, and unsharing it ends the mark.
    void StartupWalkFindsARootMissingAndUnsharingEndsTheMark()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Drive";
        WriteFile(l_root + "/a.txt");
        mp_manager->AddSharedFolder(l_root);
        QVERIFY(QDir(l_tree.path()).rename("Drive", "Unmounted"));
        QSignalSpy l_missing(mp_manager, &SharedFoldersManager::SharedFolderMissingChanged);

        // The merge of a start-up walk takes out the files of a missing root as well: the one
        // record goes and the root is marked.
        QVERIFY(WalkAndMerge());
        QCOMPARE(FileCount(), size_t(0));
        QVERIFY(mp_manager->IsSharedFolderMissing(l_root));

        // Removing the root leaves its mark to be cleared by the manager. The collection that
        // follows removes what nothing holds any longer, as unsharing needs.
        Root(l_root).Remove();
        d.RemoveDisconnectedItems();
        QVERIFY(!mp_manager->IsSharedFolderMissing(l_root));
        // One signal when the root was found missing and one when unsharing ended that.
        QCOMPARE(l_missing.size(), 2);
        QCOMPARE(l_missing.at(1), QVariantList({l_root, false}));
    }

    // Items in the store are kept by their links, and files of the same name share one name item,
    // so the removal has to follow the folders and not the names.
    void UnsharedRootLeavesNoFileBehind()
    {
        // Both roots hold a "cover.jpg": the shared name item must not keep the unshared one alive.
        QTemporaryDir l_tree;
        WriteFile(l_tree.path() + "/A/cover.jpg");
        WriteFile(l_tree.path() + "/B/cover.jpg");
        WriteFile(l_tree.path() + "/B/sub/cover.jpg");
        mp_manager->AddSharedFolder(l_tree.path() + "/A");
        mp_manager->AddSharedFolder(l_tree.path() + "/B");
        QCOMPARE(FileCount(), size_t(3));

        Root(l_tree.path() + "/B").Remove();
        d.RemoveDisconnectedItems();

        QCOMPARE(FileCount(), size_t(1));
        // The folder of "A" is left; "B" and "B/sub" went with their root.
        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(1));
        QVERIFY(SharedFile(l_tree.path() + "/B/cover.jpg").IsNull());
        QVERIFY(SharedFile(l_tree.path() + "/A/cover.jpg").IsNotNull());
    }

    void RescanWithoutRootsCountsTheLeftovers()
    {
        // Folder records without a root and a file record without a folder, as an older data file
        // may hold them; they share a name with nothing.
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value("/old"));
        // Gives two files in "/old" and one without a folder: two kinds of leftover that a rescan
        // has to count alike.
        for (const char* lp_name : {"a.txt", "b.txt", "c.txt"}) {
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += d["shared_file_name"]->GetItem(Value(lp_name));
            if (lp_name[0] != 'c')
                l_file += l_folder;
        }
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        mp_manager->RescanShares();

        // All three are reported as removed, the one without a folder included, although no root
        // was walked.
        QCOMPARE(l_spy.first(), QVariantList({0, 3}));
        QCOMPARE(FileCount(), size_t(0));
        // The names were held by the files alone, so the collection at the end takes them too.
        QCOMPARE(d["shared_file_name"]->ItemCount(), size_t(0));
    }

    // A walk with no root to list still has to end in a merge, or old records would stay for good.
    void WalkWithoutRootsEmptiesTheIndex()
    {
        const ItemPtr l_file = d["shared_file"]->NewItem();
        l_file += d["shared_file_folder"]->GetItem(Value("/old"));

        QVERIFY(WalkAndMerge());

        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(0));
        QCOMPARE(FileCount(), size_t(0));
    }

    // A walk speaks only for the roots it names: within them an unlisted folder is gone, outside
    // them it says nothing.
    void MergeTouchesOnlyTheRootsItCovers()
    {
        d["shared_folder"]->NewItem(Value("/covered"));
        d["shared_folder"]->NewItem(Value("/other"));
        FolderWalkResult l_first;
        l_first.m_roots.append({"/covered", true, {{"/covered", {{"a.txt", 1}}}, {"/covered/sub", {{"x.txt", 2}}}}});
        l_first.m_roots.append({"/other", true, {{"/other", {{"b.txt", 3}}}, {"/other/sub", {{"c.txt", 4}}}}});
        mp_manager->OnFoldersRescanned(l_first);
        QTRY_VERIFY(!mp_manager->IsMerging());
        QCOMPARE(FileCount(), size_t(4));
        FolderWalkResult l_second;
        // Lists "/covered" with one file more and without its subfolder, and leaves "/other" out.
        l_second.m_roots.append({"/covered", true, {{"/covered", {{"a.txt", 1}, {"new.txt", 7}}}}});

        mp_manager->OnFoldersRescanned(l_second);
        QTRY_VERIFY(!mp_manager->IsMerging());

        // Four again, but not the same four: x.txt went and new.txt came, while the two files of
        // "/other" stayed.
        QCOMPARE(FileCount(), size_t(4));
        QVERIFY(SharedFile("/covered/sub/x.txt").IsNull());
        QVERIFY(d["shared_file_folder"]->HasItem(Value("/covered/sub")).IsNull());
        QVERIFY(SharedFile("/other/sub/c.txt").IsNotNull());
        QCOMPARE(SharedFile("/covered/new.txt")["shared_file_size"].AsInt64(), qint64(7));
    }

    // A long walk arrives as several results. Files can be taken in as they come, but what is
    // missing can be judged only when the last part is in.
    void AWalkInPartsIsMergedAsTheyComeAndFinishedOnlyWhole()
    {
        d["shared_folder"]->NewItem(Value("/parted"));
        FolderWalkResult l_earlier;
        l_earlier.m_roots.append({"/parted", true, {{"/parted/old", {{"gone.txt", 1}}}}});
        mp_manager->OnFoldersRescanned(l_earlier);
        QTRY_VERIFY(!mp_manager->IsMerging());
        // Removes the end line of the merge above, so that the count further down is about the
        // walk in parts.
        m_log.m_lines.clear();
        FolderWalkResult l_first;
        l_first.m_roots.append({"/parted", true, {{"/parted", {{"a.txt", 1}}}}});
        // Says that more parts follow, so the merge stays open once this one is taken in.
        l_first.m_complete = false;
        FolderWalkResult l_last;
        l_last.m_roots.append({"/parted", true, {{"/parted/sub", {{"b.txt", 2}}}}});

        mp_manager->OnFoldersRescanned(l_first);
        QTRY_VERIFY(SharedFile("/parted/a.txt").IsNotNull());
        // Time for the merge to go on and finish too early, if it were to do so; the checks after
        // it would then fail.
        QTest::qWait(20);
        // Merged so far, but not finished: what the rest of the walk may still list stays.
        QVERIFY(mp_manager->IsMerging());
        QVERIFY(SharedFile("/parted/old/gone.txt").IsNotNull());
        QVERIFY(!m_log.m_lines.contains(kMergeEnd));

        mp_manager->OnFoldersRescanned(l_last);
        QTRY_VERIFY(!mp_manager->IsMerging());
        // One end line for both parts: they count as a single walk.
        QCOMPARE(m_log.m_lines.count(kMergeEnd), 1);
        QCOMPARE(FileCount(), size_t(2));
        QVERIFY(SharedFile("/parted/sub/b.txt").IsNotNull());
        // Neither part listed it, so it goes now and not before.
        QVERIFY(SharedFile("/parted/old/gone.txt").IsNull());
        Root("/parted").Remove();
    }

    void ALongWalkIsHandedOverInParts()
    {
        QTemporaryDir l_tree;
        // 4 folders of 900 files, 3600 in all, which is more than one part takes.
        for (int l_folder = 0; l_folder < 4; ++l_folder) {
            QDir().mkpath(QStringLiteral("%1/d%2").arg(l_tree.path()).arg(l_folder));
            for (int l_file = 0; l_file < 900; ++l_file)
                QFile(QStringLiteral("%1/d%2/%3.txt").arg(l_tree.path()).arg(l_folder).arg(l_file))
                    .open(QIODevice::WriteOnly);
        }
        // Made here and living in the test's thread, so ScanFolders runs as a plain call and the
        // signals arrive during it. No waiting is needed.
        FileScanner l_scanner;
        QVector<FolderWalkResult> l_parts;
        connect(&l_scanner, &FileScanner::FoldersScanned,
                [&](const FolderWalkResult& i_part) { l_parts.append(i_part); });

        l_scanner.ScanFolders({l_tree.path()});

        QVERIFY(l_parts.size() > 1);
        QSet<QString> l_files;
        for (const FolderWalkResult& l_part : qAsConst(l_parts)) {
            // Compared by address: the last part, and no other, is marked complete.
            QCOMPARE(l_part.m_complete, &l_part == &l_parts.last());
            for (const FolderWalkResult::Root& l_root : l_part.m_roots) {
                QCOMPARE(l_root.m_path, l_tree.path());
                for (const FolderWalkResult::Folder& l_folder : l_root.m_folders) {
                    for (const FolderWalkResult::File& l_file : l_folder.m_files)
                        l_files.insert(l_folder.m_path + "/" + l_file.m_name);
                }
            }
        }
        QCOMPARE(l_files.size(), 3600);
    }

    void ALargeWalkMergesBetweenTurnsOfTheEventLoop()
    {
        // The store is given the root by hand; the walk is made up, with 40 folders of 50 files.
        d["shared_folder"]->NewItem(Value("/big"));
        // Slices of a set number of files, so that the merge takes many turns however fast the machine.
        mp_manager->SetMergeSlice(0, 51);
        const FolderWalkResult l_walk = TestSupport::LargeWalk(QStringLiteral("/big"), QStringLiteral("song"), 50);
        // Lists a single file, so once it is merged the other 1999 records and 39 of the folders
        // must be gone. Had the two walks been mixed, files of the first would be left.
        FolderWalkResult l_later;
        l_later.m_roots.append({"/big", true, {{"/big/f0", {{"only.ogg", 2}}}}});
        int l_turns = 0;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] { l_turns += mp_manager->IsMerging() ? 1 : 0; });
        l_ticker.start(0);
        m_log.m_lines.clear();

        mp_manager->OnFoldersRescanned(l_walk);
        // A second walk that arrives meanwhile waits for the first to be merged whole.
        mp_manager->OnFoldersRescanned(l_later);

        QVERIFY(mp_manager->IsMerging());
        // Taking in a walk returns before its 2000 files are merged; the rest comes in later
        // turns.
        QVERIFY(FileCount() < size_t(40 * 50));
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        QVERIFY(l_turns > 0);
        // Two walks, two ends: the second was neither dropped nor joined to the first.
        QCOMPARE(m_log.m_lines.count(kMergeEnd), 2);
        QCOMPARE(FileCount(), size_t(1));
        QVERIFY(SharedFile("/big/f0/only.ogg").IsNotNull());
        QVERIFY(d["shared_file_folder"]->HasItem(Value("/big/f1")).IsNull());
        Root("/big").Remove();
    }

    void AMergeLetsGoOfEachFolderListOnceMerged_data()
    {
        QTest::addColumn<int>("filesPerSlice");
        // A folder holds 250 files, so it takes five slices of 50 and the merge has to stop and
        // resume inside it.
        QTest::newRow("a folder over several slices") << 50;
        // 600 files reach past two whole folders, so lists are let go of in the middle of a slice.
        QTest::newRow("several folders a slice") << 600;
    }

    // Keeps memory in bounds on a large share: a walk's lists shrink as the records grow, instead
    // of both being held in full until the end.
    void AMergeLetsGoOfEachFolderListOnceMerged()
    {
        QFETCH(int, filesPerSlice);
        d["shared_folder"]->NewItem(Value("/big"));
        const int l_total = 40 * 250;
        const int l_perFolder = 250;
        // Between two slices the walk holds the folders not merged yet and the one being merged, no
        // more; once every file is in, it holds nothing.
        bool l_bounded = true;
        bool l_emptyOnceMerged = false;
        // Kept for the message of a failed check, to show how far the bound was passed.
        int l_worst = 0;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (!mp_manager->IsMerging())
                return;
            const int l_held = mp_manager->WalkFilesHeld();
            const int l_merged = int(FileCount());
            l_worst = qMax(l_worst, l_held + l_merged);
            // The folder being merged may count on both sides, its merged files as records and
            // still as part of the list. With 10000 files in folders of 250 the sum may therefore
            // reach 10250, but not more.
            l_bounded = l_bounded && l_held + l_merged <= l_total + l_perFolder;
            // Merging goes on for a while after the last file, to clean up; in those turns the
            // walk's lists must already be empty.
            if (l_merged == l_total)
                l_emptyOnceMerged = l_held == 0;
        });
        l_ticker.start(0);
        mp_manager->SetMergeSlice(0, filesPerSlice + 1);
        mp_manager->OnFoldersRescanned(TestSupport::LargeWalk(QStringLiteral("/big"), QStringLiteral("song")));
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        QVERIFY2(l_bounded, qPrintable(QString::number(l_worst)));
        QVERIFY(l_emptyOnceMerged);
        QCOMPARE(FileCount(), size_t(l_total));
        Root("/big").Remove();
    }

    void ResumingInsideAFolderGathersItsRecordsOnce_data()
    {
        QTest::addColumn<bool>("removeMeanwhile");
        QTest::newRow("nothing changes meanwhile") << false;
        QTest::newRow("a record not met yet is removed meanwhile") << true;
    }

    // To match files with records, a folder's records are gathered once. Doing it again at each
    // slice would make the work grow with the square of the folder's size.
    void ResumingInsideAFolderGathersItsRecordsOnce()
    {
        QFETCH(bool, removeMeanwhile);
        const int l_files = 2000;
        d["shared_folder"]->NewItem(Value("/one"));
        FolderWalkResult l_walk;
        // One folder holds all the files, so each pause of the merge falls inside it.
        FolderWalkResult::Root l_root{"/one", true, {{"/one/album", {}}}};
        for (int l_file = 0; l_file < l_files; ++l_file)
            l_root.m_folders[0].m_files.append({QStringLiteral("track %1.ogg").arg(l_file), 1});
        l_walk.m_roots.append(l_root);
        mp_manager->OnFoldersRescanned(l_walk);
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        QCOMPARE(FileCount(), size_t(l_files));

        // The same walk again, ten files a slice: the folder's records are gathered when it begins.
        const QString l_last = QStringLiteral("/one/album/track %1.ogg").arg(l_files - 1);
        bool l_removed = false;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (removeMeanwhile && !l_removed && mp_manager->IsMerging()) {
                // The last file listed, so the merge can't have reached it at the first tick; the
                // gathered records then point to one that is gone.
                SharedFile(l_last).Remove();
                l_removed = true;
            }
        });
        l_ticker.start(0);
        // A running total over the manager's life, so the reading before is subtracted afterwards.
        const int l_before = mp_manager->FolderRecordsGathered();
        mp_manager->SetMergeSlice(0, 11);
        mp_manager->OnFoldersRescanned(l_walk);
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));
        const int l_gathered = mp_manager->FolderRecordsGathered() - l_before;
        // At ten files a slice, 2000 files take about 200 slices. Gathering anew at each would add
        // up to far more than the 2000 allowed here.
        QVERIFY2(l_gathered <= l_files, qPrintable(QString::number(l_gathered)));
        QCOMPARE(l_removed, removeMeanwhile);
        // A record removed between slices is made again when its file is met.
        QCOMPARE(FileCount(), size_t(l_files));
        // Holds in both rows; after a removal this is a new record, made when the walk's last file
        // was met.
        QVERIFY(SharedFile(l_last).IsNotNull());
        QVERIFY(SharedFile("/one/album/track 0.ogg").IsNotNull());
        Root("/one").Remove();
    }

    // Passing over folders that need no work takes time too when there are many, so it has to be
    // split into slices like the indexing itself.
    void FoldersIndexedAlreadyAreLookedOverInSlices()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        QVERIFY(QDir().mkpath(l_root));
        const ItemPtr l_rootItem = d["shared_folder"]->GetItem(Value(l_root));
        // As a second walk finds them: folders whose records have their tokens, then one whose
        // record has none.
        const int l_folders = 60;
        ItemPtr l_last;
        for (int l_index = 0; l_index < l_folders; ++l_index) {
            const ItemPtr l_folder =
                d["shared_file_folder"]->GetItem(Value(l_root + QStringLiteral("/f%1").arg(l_index)));
            l_folder += l_rootItem;
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += l_folder;
            l_file += d["shared_file_name"]->GetItem(Value(QStringLiteral("song %1.ogg").arg(l_index)));
            // Leaves the last record without tokens: when it has been indexed, the pass has gone
            // through the folders before it.
            if (l_index + 1 < l_folders)
                mp_manager->TokenizeSharedFile(l_file);
            else
                l_last = l_file;
        }
        // The walk is held at its root for the whole test, so no merge can be what gives the last
        // record its tokens.
        HeldWalk l_held(mp_manager->Scanner(), m_log, l_root);
        int l_turns = 0;
        QTimer l_ticker;
        // Counts the turns until the last record is indexed and stops counting there, though the
        // timer goes on.
        connect(&l_ticker, &QTimer::timeout,
                [&] { l_turns += mp_manager->IsSharedFileIndexed(l_last.GetItem()) ? 0 : 1; });
        l_ticker.start(0);
        m_log.m_lines.clear();
        // One unit a slice, as the test needs a turn for each folder whatever the machine's speed.
        mp_manager->SetMergeSlice(0, 2);

        mp_manager->Init();
        l_held.WaitUntilReached();
        QTRY_VERIFY(mp_manager->IsSharedFileIndexed(l_last.GetItem()));
        // A unit a slice: each folder looked over took a turn of its own.
        QVERIFY2(l_turns >= l_folders / 2, qPrintable(QString::number(l_turns)));
    }

    void FinishingInSlicesLeavesTheSameIndex_data()
    {
        QTest::addColumn<int>("vanishedFolders");
        QTest::addColumn<int>("filesWithoutFolder");
        // 3 folders with two files each: 6 stale records beside the 2 that stay.
        QTest::newRow("folders gone from disk") << 3 << 0;
        // 4 records with a name and no folder, which a merge can't find by going through folders.
        QTest::newRow("records that lost their folder") << 0 << 4;
        QTest::newRow("both") << 2 << 3;
    }

    // Runs the same clean-up in one go and in slices of one unit and expects the same records, so
    // where the slices fall must not matter.
    void FinishingInSlicesLeavesTheSameIndex()
    {
        QFETCH(int, vanishedFolders);
        QFETCH(int, filesWithoutFolder);
        // Neither vanished folders nor lost records appear, and no folder carries a mark.
        const QStringList l_expected = {"/other/stays", "/other/stays|o.txt", "/r", "/r|keep.txt"};
        int l_countsInOneGo = 0;
        QCOMPARE(MergeOverStaleRecords(vanishedFolders, filesWithoutFolder, 0, l_countsInOneGo), l_expected);
        // Back to an empty store, so that the second run builds the same records from scratch.
        Root("/r").Remove();
        Root("/other").Remove();
        d.RemoveAllItems();

        int l_countsSeen = 0;
        QCOMPARE(MergeOverStaleRecords(vanishedFolders, filesWithoutFolder, 1, l_countsSeen), l_expected);
        // A unit a slice: the stale records went over several turns, not in one.
        QVERIFY2(l_countsSeen >= 3, qPrintable(QString::number(l_countsSeen)));
        Root("/r").Remove();
        Root("/other").Remove();
    }

    // At start-up, search must work before a long walk has ended, so the records that came from
    // the data file are indexed without waiting for it.
    void LoadedRecordsAreIndexedWhileTheWalkRuns()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/Blue Train.ogg");
        // As the data file gives them back: the records without their tokens.
        const ItemPtr l_folder = d["shared_file_folder"]->GetItem(Value(l_root));
        l_folder += d["shared_folder"]->GetItem(Value(l_root));
        const ItemPtr l_file = d["shared_file"]->NewItem();
        l_file += l_folder;
        l_file += d["shared_file_name"]->GetItem(Value("Blue Train.ogg"));
        l_file += d["shared_file_size"]->GetItem(Value(1LL));
        // Checks the starting point: a record put together from its links has no tokens until
        // something indexes it.
        QVERIFY(!mp_manager->IsSharedFileIndexed(l_file.GetItem()));
        HeldWalk l_held(mp_manager->Scanner(), m_log, l_root);
        m_log.m_lines.clear();

        mp_manager->Init();
        l_held.WaitUntilReached();

        // The walk is still held at its first folder here, so the tokens can't come from a merge.
        QTRY_VERIFY(FilesOf("train").contains(l_file.GetItem()));
        QVERIFY(!m_log.m_lines.contains(kMergeEnd));
        const QStringList l_tokens = TokensOf(l_file);
        QVERIFY(l_tokens.contains("blue") && l_tokens.contains("music") && l_tokens.contains("train.ogg"));
        l_held.Go();
        QVERIFY(QTest::qWaitFor([this] { return m_log.m_lines.contains(kMergeEnd); }, kWaitMs));
        // The merge meets the file again and must neither drop nor double what was indexed early.
        QCOMPARE(TokensOf(l_file), l_tokens);
        // The listed file was matched with the loaded record; no second one was made.
        QCOMPARE(FileCount(), size_t(1));
    }

    // The loaded records' index, built on a thread of its own, holds what indexing each file on the
    // window's thread would: a name that needs the code page is indexed there, a folder without files
    // is not, and a token shared by many files lists them all.
    void LoadedIndexBuiltApartHoldsWhatTheWindowsThreadWould()
    {
        // The third name of the first folder is valid UTF-8, the fourth has lone 0xE9 bytes and
        // isn't. "train" occurs in both filled folders and in two cases, so its list has to be
        // joined across folders.
        const QList<QPair<QString, QList<QByteArray>>> l_records = {
            {"/load/Blue Notes", {"Train Song.ogg", "blue train.ogg", "Caf\xc3\xa9 au lait.mp3", "\xe9t\xe9 mix.mp3"}},
            {"/load/empty", {}},
            {"/load/Second/Deep", {"train.ogg", "Song 2.flac"}}};
        LoadRecords(l_records);
        // Starts the build on the other thread. The result is taken in by the event loop, which
        // the next line turns.
        mp_manager->DataLoaded();
        QTRY_VERIFY(AllIndexed());
        const QStringList l_built = IndexByPath();
        const size_t l_builtLinks = mp_manager->TokenIndex().LinkCount();

        // The same store is used for the second index, so the first must be gone to the last file
        // before it begins.
        d.RemoveAllItems();
        QCOMPARE(mp_manager->TokenIndex().FileCount(), size_t(0));
        LoadRecords(l_records);
        for (const ItemPtr l_file : d["shared_file"]->GetItems())
            mp_manager->TokenizeSharedFile(l_file);
        // Same tokens per file and same files per token; the link count after it would show an
        // extra link that the lines don't.
        QCOMPARE(l_built, IndexByPath());
        QCOMPARE(l_builtLinks, mp_manager->TokenIndex().LinkCount());
        // Three folders were loaded, but the empty one has no entry in the index.
        QCOMPARE(mp_manager->TokenIndex().FolderCount(), size_t(2));
    }

    void RecordsChangedWhileTheLoadedIndexIsBuiltAreIndexedAsTheyAreNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a file removed") << "remove file";
        QTest::newRow("a folder removed with its files") << "remove folder";
        QTest::newRow("a file added to a loaded folder") << "add file";
    }

    // The build reads a copy taken at the load: records removed or added before it is taken in must
    // not leave the index holding a record that is gone, or missing one that came.
    void RecordsChangedWhileTheLoadedIndexIsBuiltAreIndexedAsTheyAreNow()
    {
        QFETCH(QString, change);
        // Three files, with "alpha" in two of them and "gamma" in the third, so each kind of
        // change can be seen by its own token.
        LoadRecords({{"/load/kept", {"alpha one.ogg", "alpha two.ogg"}}, {"/load/other", {"gamma.ogg"}}});
        mp_manager->DataLoaded();
        // Before the loop turns, so before the build can be taken in.
        if (change == "remove file") {
            SharedFile("/load/kept/alpha two.ogg").Remove();
        } else if (change == "remove folder") {
            SharedFile("/load/other/gamma.ogg").Remove();
            d["shared_file_folder"]->HasItem(Value("/load/other")).Remove();
        } else {
            // Joins a folder that the copy already has, so an index built from the copy would know
            // the folder and miss this file.
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += d["shared_file_folder"]->HasItem(Value("/load/kept"));
            l_file += d["shared_file_name"]->GetItem(Value("alpha three.ogg"));
        }
        QTRY_VERIFY(AllIndexed());
        // Long enough for a build to be taken in, had it been.
        QTest::qWait(200);
        // An entry for a removed record, or a missing one for the added file, would make the two
        // counts differ.
        QCOMPARE(mp_manager->TokenIndex().FileCount(), FileCount());
        QCOMPARE(FilesOf("two").size(), change == "remove file" ? 0 : 1);
        QCOMPARE(FilesOf("gamma").size(), change == "remove folder" ? 0 : 1);
        QCOMPARE(FilesOf("three").size(), change == "add file" ? 1 : 0);
        // The files with "alpha" are all but gamma.ogg. After a removed file that is 2 - 1 = 1,
        // after the removed folder 2 - 0 = 2, after the added file 4 - 1 = 3.
        QCOMPARE(FilesOf("alpha").size(), int(FileCount()) - (change == "remove folder" ? 0 : 1));
    }

    // A walk holds what the disk was like when it read it. When a rescan finishes in the meantime,
    // the older list must not bring back what the rescan removed.
    void WalkDoesNotUndoALaterRescan()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/gone.txt");
        WriteFile(l_root + "/sub/kept.txt");
        mp_manager->AddSharedFolder(l_root);
        // The walk lists the root, then waits at its subfolder while the file goes and a rescan runs.
        const QString l_subfolder = l_root + "/sub";
        // Held at the subfolder and not at the root: by then the walk has already listed gone.txt,
        // which makes its list out of date.
        HeldWalk l_held(mp_manager->Scanner(), m_log, l_subfolder);
        m_log.m_lines.clear();
        mp_manager->Init();
        l_held.WaitUntilReached();
        QVERIFY(QFile::remove(l_root + "/gone.txt"));
        // Runs to its end while the start-up walk is held, since it walks with a scanner of its
        // own.
        mp_manager->RescanShares();
        l_held.Go();

        QVERIFY(QTest::qWaitFor([this] { return m_log.m_lines.contains(kMergeEnd); }, kWaitMs));

        // The held walk has merged by now with gone.txt in its list, and the record still mustn't
        // be there.
        QVERIFY(SharedFile(l_root + "/gone.txt").IsNull());
        QVERIFY(SharedFile(l_root + "/sub/kept.txt").IsNotNull());
    }

    // ---- Adding a root ----

    void AddingARootMergesBetweenTurnsOfTheEventLoop()
    {
        QTemporaryDir l_tree;
        const QString l_root = WriteSongTree(l_tree);
        // Three units a slice, so 300 files need about a hundred slices.
        mp_manager->SetMergeSlice(0, 4);
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        ItemPtr l_added;
        const int l_turnsWhileMerging = TurnsWhileMerging([&] { l_added = mp_manager->AddSharedFolder(l_root); });

        // Several slices of a few files each, with the event loop turning between them; whole when
        // the call returns, and no rescan report.
        QVERIFY2(l_turnsWhileMerging > 1, qPrintable(QString::number(l_turnsWhileMerging)));
        QVERIFY(!mp_manager->IsMerging());
        QCOMPARE(l_added, Root(l_root));
        QCOMPARE(FileCount(), size_t(300));
        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(11));
        QVERIFY(SharedFile(l_root + "/f9/song 29.ogg")["shared_file_folder"].IsConnected(l_added));
        QVERIFY(FilesOf(QStringLiteral("song")).contains(SharedFile(l_root + "/f0/song 0.ogg").GetItem()));
        QCOMPARE(l_spy.count(), 0);
        QVERIFY(m_log.m_lines.contains(QStringLiteral("Shared: Adding folder %1 as part of sharing %1").arg(l_root)));
    }

    // AddSharedFolder turns the event loop while it scans, so the root it is adding can be removed
    // before it returns. The caller then gets a null item and not a removed one.
    void ARootUnsharedWhileItIsAddedIsNotReturned()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/a.txt");
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            // Unshares the root as soon as its record shows up, whether the walk or the merge is
            // going on at that moment.
            if (Root(l_root).IsNotNull()) {
                Root(l_root).Remove();
                d.RemoveDisconnectedItems();
            }
        });

        l_ticker.start(0);
        const ItemPtr l_added = mp_manager->AddSharedFolder(l_root);
        l_ticker.stop();

        QVERIFY(l_added.IsNull());
        QVERIFY(!mp_manager->IsMerging());
        QCOMPARE(FileCount(), size_t(0));
        // What the walk found for the root has left no folder behind either.
        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(0));
    }

    void UserScansTellHowFarTheyHaveGot_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("a folder added") << true;
        QTest::newRow("a rescan") << false;
    }

    // While the walk is held after its first subfolder, the window is told the files found so far;
    // once the scan is whole, that it is over, once.
    void UserScansTellHowFarTheyHaveGot()
    {
        QFETCH(bool, adding);
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        for (int l_folder = 0; l_folder < 3; ++l_folder) {
            for (int l_file = 0; l_file < 30; ++l_file)
                WriteFile(QStringLiteral("%1/f%2/song %3.ogg").arg(l_root).arg(l_folder).arg(l_file));
        }
        // A rescan walks the roots in the store, so it needs the record first; when adding, the
        // record must not be there, or the call would return the existing root without a scan.
        if (!adding)
            d["shared_folder"]->NewItem(Value(l_root));
        // Adding and rescanning each walk with their own scanner, so the hook has to go on the one
        // this row uses.
        FileScanner& l_walker = adding ? mp_manager->AddScanner() : mp_manager->RescanScanner();
        // The root (no file of its own), one subfolder, then held at the start of the next.
        QSemaphore l_go;
        // Atomic, as this and the flag are written in the walk's thread and the flag is read by
        // the timer in the test's.
        std::atomic<int> l_folders{0};
        std::atomic<bool> l_held{false};
        l_walker.SetProgressHook([&](const QString&) {
            // The third folder reached is the second subfolder; the 30 files of the first one have
            // been counted by then.
            if (++l_folders == 3) {
                l_held = true;
                l_go.acquire();
            }
        });
        // Declared after the semaphore and the counters, so it runs before they are destroyed: a
        // walk still held is let go and the hook that refers to them is taken off.
        const auto l_release = qScopeGuard([&] {
            l_go.release();
            l_walker.SetProgressHook(nullptr);
        });
        QSignalSpy l_scanning(mp_manager, &SharedFoldersManager::SharesScanning);
        QSignalSpy l_scanned(mp_manager, &SharedFoldersManager::SharesScanned);
        bool l_toldWhileHeld = false;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (!l_held || l_toldWhileHeld)
                return;
            // Told within a few ticks of the progress, whatever the machine's speed.
            if (!l_scanning.isEmpty() && l_scanning.last() == QVariantList({30, 0})) {
                // Set before the walk is released, so that this happens once and later ticks do
                // nothing.
                l_toldWhileHeld = true;
                l_go.release();
            }
        });
        // Never stuck: the walk goes on in the end whatever it was told.
        QTimer::singleShot(kWaitMs, &l_ticker, [&] {
            if (!l_toldWhileHeld)
                l_go.release();
        });

        l_ticker.start(0);
        if (adding)
            mp_manager->AddSharedFolder(l_root);
        else
            mp_manager->RescanShares();
        l_ticker.stop();

        QVERIFY(l_toldWhileHeld);
        QVERIFY(!l_scanning.isEmpty());
        // The first message comes with nothing found yet, so the window can show that a scan has
        // begun.
        QCOMPARE(l_scanning.first(), QVariantList({0, 0}));
        // Sent once for the whole scan, not once for the walk and again for the merge.
        QCOMPARE(l_scanned.count(), 1);
        QVERIFY(!mp_manager->IsUserScanRunning());
        QCOMPARE(FileCount(), size_t(90));
    }

    // ---- The user's rescan ----

    void RescanMergesBetweenTurnsOfTheEventLoop()
    {
        QTemporaryDir l_tree;
        const QString l_root = WriteSongTree(l_tree);
        // Put in the store without a scan, so the rescan finds all 300 files new.
        d["shared_folder"]->NewItem(Value(l_root));
        mp_manager->SetMergeSlice(0, 4);
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        const int l_turnsWhileMerging = TurnsWhileMerging([this] { mp_manager->RescanShares(); });

        // Several slices of a few files each, with the event loop turning between them.
        QVERIFY2(l_turnsWhileMerging > 1, qPrintable(QString::number(l_turnsWhileMerging)));
        QVERIFY(!mp_manager->IsMerging());
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.first(), QVariantList({300, 0}));
        QCOMPARE(FileCount(), size_t(300));
        QVERIFY(SharedFile(l_root + "/f9/song 29.ogg").IsNotNull());
    }

    // Each row gives the tree before, the changes made on disk, the report expected and the index
    // left. Paths in the last column have the root cut off: "dir " is the root itself, "|a.txt" a
    // file in it and "/sub|b.txt" one in its subfolder.
    void RescanReportsWhatItChanged_data()
    {
        QTest::addColumn<QStringList>("initial");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<bool>("unmounted");
        QTest::addColumn<int>("recordsWithoutFolder");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("index");

        const QStringList l_two = {"a.txt", "sub/b.txt"};
        // "new" gets a folder record besides its file, but the report counts files, so 3 are added
        // and not 4.
        QTest::newRow("files added") << l_two << QStringList() << QStringList{"c.txt", "sub/d.txt", "new/e.txt"}
                                     << false << 0 << 3 << 0
                                     << QStringList{"dir ",   "dir /new",   "dir /sub",   "|a.txt",
                                                    "|c.txt", "/new|e.txt", "/sub|b.txt", "/sub|d.txt"};
        // "sub" is empty but still on disk, so its folder record stays.
        QTest::newRow("files removed") << QStringList{"a.txt", "b.txt", "sub/c.txt"}
                                       << QStringList{"b.txt", "sub/c.txt"} << QStringList() << false << 0 << 0 << 2
                                       << QStringList{"dir ", "dir /sub", "|a.txt"};
        // Removing "sub" takes "sub/deeper" with it: two files and two folders go, and the report
        // says 2.
        QTest::newRow("folder vanished") << QStringList{"a.txt", "sub/b.txt", "sub/deeper/c.txt"} << QStringList{"sub"}
                                         << QStringList() << false << 0 << 0 << 2 << QStringList{"dir ", "|a.txt"};
        // The root stays shared with nothing under it until it is back.
        QTest::newRow("root unavailable")
            << l_two << QStringList() << QStringList{"c.txt"} << true << 0 << 0 << 2 << QStringList();
        // Two records without a folder, and a folder record under no root holding one.
        QTest::newRow("records without a folder") << l_two << QStringList() << QStringList() << false << 2 << 0 << 3
                                                  << QStringList{"dir ", "dir /sub", "|a.txt", "/sub|b.txt"};
        QTest::newRow("nothing changed") << l_two << QStringList() << QStringList() << false << 0 << 0 << 0
                                         << QStringList{"dir ", "dir /sub", "|a.txt", "/sub|b.txt"};
        // Added and removed are counted apart; a plain difference of totals would give 0 here.
        QTest::newRow("added and removed") << l_two << QStringList{"a.txt"} << QStringList{"sub/c.txt"} << false << 0
                                           << 1 << 1 << QStringList{"dir ", "dir /sub", "/sub|b.txt", "/sub|c.txt"};
    }

    // The counts and the index are those the rescan gave when it ran in one go.
    void RescanReportsWhatItChanged()
    {
        QFETCH(QStringList, initial);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, created);
        QFETCH(bool, unmounted);
        QFETCH(int, recordsWithoutFolder);
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(QStringList, index);
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        for (const QString& l_file : qAsConst(initial))
            WriteFile(l_root + "/" + l_file);
        // Brings the tree in as it is first, so that the rescan reports the changes made from here
        // on.
        mp_manager->AddSharedFolder(l_root);
        for (const QString& l_gone : qAsConst(deleted)) {
            // A row may name a file or a whole folder, and the two need different calls to delete.
            const QFileInfo l_info(l_root + "/" + l_gone);
            QVERIFY(l_info.isDir() ? QDir(l_info.filePath()).removeRecursively() : QFile::remove(l_info.filePath()));
        }
        for (const QString& l_file : qAsConst(created))
            WriteFile(l_root + "/" + l_file);
        // After the new files are written, so c.txt of the "root unavailable" row moves away with
        // the folder and is never listed.
        if (unmounted)
            QVERIFY(QDir(l_tree.path()).rename("Music", "Unmounted"));
        if (recordsWithoutFolder > 0) {
            for (int l_index = 0; l_index < recordsWithoutFolder; ++l_index)
                d["shared_file"]->NewItem() +=
                    d["shared_file_name"]->GetItem(Value(QStringLiteral("lost%1").arg(l_index)));
            // The third leftover: this file does have a folder, but the folder hangs under no
            // root, so no walk speaks for it.
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += d["shared_file_folder"]->GetItem(Value("/no root"));
            l_file += d["shared_file_name"]->GetItem(Value("old.txt"));
        }
        int l_turns = 0;
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] { ++l_turns; });
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        l_ticker.start(0);
        mp_manager->RescanShares();
        l_ticker.stop();

        // The rescan let the event loop turn before it returned, so the window isn't frozen even
        // for a small tree.
        QVERIFY(l_turns > 0);
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.first(), QVariantList({added, removed}));
        QStringList l_index;
        // Taken from all folder records, not from those under the root, so that a folder left
        // without a root would show.
        for (const ItemPtr l_folder : d["shared_file_folder"]->GetItems())
            l_index << "dir " + l_folder.AsString().remove(l_root);
        for (const ItemPtr l_file : d["shared_file"]->GetItems())
            l_index << l_file["shared_file_folder"].AsString().remove(l_root) + "|" +
                           l_file["shared_file_name"].AsString();
        QCOMPARE(SortedList(l_index), SortedList(index));
        // The collection took the names of the records that went.
        QCOMPARE(d["shared_file_name"]->ItemCount(), FileCount());
        QVERIFY(!mp_manager->IsMerging());
    }

    void RescanWhileOtherWorkGoesOn_data()
    {
        // The enum goes through the table as an int, which QVariant knows without registration,
        // and is cast back in the test.
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<int>("files");

        // The first report has new.txt; the second rescan finds nothing more to change. Three
        // files stay: a, new and b.
        QTest::newRow("a second call") << int(Meanwhile::SecondCall) << QStringList{"1 0", "0 0"} << 3;
        // b.txt went with its root and not through the rescan, so the report doesn't count it as
        // removed.
        QTest::newRow("a root removed") << int(Meanwhile::RootRemoved) << QStringList{"1 0"} << 2;
        // The three files of "Third" come in through the adding, so the rescan still reports the
        // one file it found itself.
        QTest::newRow("a root added") << int(Meanwhile::RootAdded) << QStringList{"1 0"} << 6;
        QTest::newRow("a collection") << int(Meanwhile::Collection) << QStringList{"1 0"} << 3;
    }

    // Something happens while the rescan's walk is under way: the report and the index are still
    // right, and nothing nests.
    void RescanWhileOtherWorkGoesOn()
    {
        QFETCH(int, meanwhile);
        QFETCH(QStringList, reports);
        QFETCH(int, files);
        QTemporaryDir l_tree;
        const QString l_first = l_tree.path() + "/First";
        const QString l_second = l_tree.path() + "/Second";
        WriteFile(l_first + "/a.txt");
        WriteFile(l_second + "/b.txt");
        mp_manager->AddSharedFolder(l_first);
        mp_manager->AddSharedFolder(l_second);
        // Written after both roots were scanned: this is the single added file in the reports.
        WriteFile(l_first + "/new.txt");
        WriteFile(l_tree.path() + "/Third/c.txt");
        WriteFile(l_tree.path() + "/Third/sub/d.txt");
        WriteFile(l_tree.path() + "/Third/sub/e.txt");
        // The rescan's walk holds at its first folder until the window's thread has done its part.
        QSemaphore l_reached;
        QSemaphore l_go;
        std::atomic<int> l_folders{0};
        mp_manager->RescanScanner().SetProgressHook([&](const QString&) {
            // Only the first folder is held, so the second rescan, which uses the same scanner and
            // hook, runs through.
            if (++l_folders == 1) {
                l_reached.release();
                l_go.acquire();
            }
        });
        // Runs before the semaphores above are destroyed, also when a check fails early, so the
        // walk can't stay blocked or call a hook that refers to them.
        const auto l_release = qScopeGuard([&] {
            l_go.release();
            mp_manager->RescanScanner().SetProgressHook(nullptr);
        });
        // Starts at -1, so a run in which the timer never did its part fails the comparison with
        // 0.
        int l_reportsDuringTheWait = -1;
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            // Tries without blocking, as the event loop has to go on until the walk is held. It
            // succeeds once, because the hook releases once, and so the work below is done a
            // single time.
            if (!l_reached.tryAcquire())
                return;
            switch (Meanwhile(meanwhile)) {
            case Meanwhile::SecondCall: mp_manager->RescanShares(); break;
            case Meanwhile::RootRemoved:
                Root(l_second).Remove();
                d.RemoveDisconnectedItems();
                break;
            case Meanwhile::RootAdded: mp_manager->AddSharedFolder(l_tree.path() + "/Third"); break;
            case Meanwhile::Collection: d.RemoveDisconnectedItems(); break;
            }
            // Read while the walk is still held: the second call must have returned by now without
            // running its own rescan inside the first.
            l_reportsDuringTheWait = l_spy.count();
            l_go.release();
        });

        l_ticker.start(0);
        mp_manager->RescanShares();
        l_ticker.stop();

        QStringList l_reports;
        for (const QList<QVariant>& l_report : qAsConst(l_spy))
            l_reports << QStringLiteral("%1 %2").arg(l_report.at(0).toInt()).arg(l_report.at(1).toInt());
        QCOMPARE(l_reports, reports);
        // It happened during the wait, before any report.
        QCOMPARE(l_reportsDuringTheWait, 0);
        QVERIFY(!mp_manager->IsMerging());
        QCOMPARE(FileCount(), size_t(files));
        QVERIFY(SharedFile(l_first + "/new.txt").IsNotNull());
        // Compares two truths, so one line serves all rows: b.txt is gone in the row that removes
        // its root and there in the others.
        QCOMPARE(SharedFile(l_second + "/b.txt").IsNull(), Meanwhile(meanwhile) == Meanwhile::RootRemoved);
        QCOMPARE(SharedFile(l_tree.path() + "/Third/sub/e.txt").IsNull(), Meanwhile(meanwhile) != Meanwhile::RootAdded);
        // Each file left has a different name, so equal counts mean that no name without a file
        // stayed behind.
        QCOMPARE(d["shared_file_name"]->ItemCount(), FileCount());
    }

    // The rescan reads the disk later than the start-up walk did, so its result has to win
    // although the older walk's merge is still under way.
    void RescanDuringTheStartupMerge()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        for (int l_file = 0; l_file < 200; ++l_file)
            WriteFile(QStringLiteral("%1/f%2/song %3.ogg").arg(l_root).arg(l_file % 10).arg(l_file));
        // The records exist before the walk, so its merge mostly passes over known files, and the
        // rescan's report holds the two changes alone.
        mp_manager->AddSharedFolder(l_root);
        // The start-up walk lists the tree as it is, then merges a few files a turn; the rescan is
        // asked for between two of its slices, once two files have changed on disk.
        mp_manager->SetMergeSlice(0, 2);
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);
        bool l_asked = false;
        bool l_rescanning = false;
        int l_turnsWhileRescanning = 0;
        QTimer l_turns;
        // A timer of its own, because the other one's handler is still inside RescanShares while
        // these turns are counted.
        connect(&l_turns, &QTimer::timeout, [&] { l_turnsWhileRescanning += l_rescanning ? 1 : 0; });
        l_turns.start(0);
        QTimer l_ticker;
        connect(&l_ticker, &QTimer::timeout, [&] {
            if (l_asked || !mp_manager->IsMerging())
                return;
            // Set before the call: RescanShares turns the event loop, and the rescan must not be
            // asked for twice.
            l_asked = true;
            QVERIFY(QFile::remove(l_root + "/f3/song 3.ogg"));
            WriteFile(l_root + "/f3/added.ogg");
            l_rescanning = true;
            mp_manager->RescanShares();
            l_rescanning = false;
        });
        l_ticker.start(0);

        QVERIFY(WalkAndMerge());
        // The end line awaited above may come from the older walk, so the rescan's report and the
        // end of merging are awaited as well.
        QVERIFY(QTest::qWaitFor([&] { return l_spy.count() > 0 && !mp_manager->IsMerging(); }, 20000));
        l_ticker.stop();

        QVERIFY(l_asked);
        QVERIFY(l_turnsWhileRescanning > 0);
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.first(), QVariantList({1, 1}));
        // The older walk undid nothing of the rescan.
        QCOMPARE(FileCount(), size_t(200));
        QVERIFY(SharedFile(l_root + "/f3/song 3.ogg").IsNull());
        QVERIFY(SharedFile(l_root + "/f3/added.ogg").IsNotNull());
        // Two scans marked folders at nearly the same time; neither may leave a mark, as a later
        // merge would take it for its own.
        QVERIFY(d["is_scanned"]->GetGlobalNullItem().GetItems("shared_file_folder").Empty());
    }

    // The data file brings back the records and the analysis results. The lowercase items have to
    // work right after a load, while the search tokens are built later.
    void SavedIndexComesBackWithItsLowercaseIndexes()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/Song.mp3");
        mp_manager->AddSharedFolder(l_root);
        mp_manager->OnMP3Scanned(l_root + "/Song.mp3", 2, "mono", 1, true, 96);
        const QString l_path = l_tree.filePath(".Quillfen");
        mp_dataSaver->Save(l_path);
        // Emptied between saving and loading, so whatever is found below comes from the file.
        d.RemoveAllItems();

        mp_dataSaver->Load(l_path);

        // Asked for in capitals, which finds the song only through the lowercase names.
        const ItemPtr l_song = SharedFile(l_root.toUpper() + "/SONG.MP3");
        QVERIFY(l_song.IsNotNull());
        QCOMPARE(l_song["bitrate_mode"].AsString(), QStringLiteral("vbr"));
        QCOMPARE(l_song["channel_mode"].AsString(), QStringLiteral("mono"));
        QVERIFY(l_song.IsConnected("is_scanned"));
        // Loading by itself indexes nothing; that begins with DataLoaded or a walk.
        QVERIFY(!mp_manager->IsSharedFileIndexed(l_song.GetItem()));
    }

    // ---- MP3 analysis ----

    void WalkAnalysesNewMp3FilesInTheBackground()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        WriteFile(l_root + "/cbr.mp3", MP3Stream({{3, kMpeg1Rate160, 0, 1, 200}}));
        // Zero bytes hold no MPEG frame header, which begins with a run of set bits, so the
        // analysis finds no result.
        WriteFile(l_root + "/noise.mp3", QByteArray(1000, '\0'));
        d["shared_folder"]->NewItem(Value(l_root));

        QVERIFY(WalkAndMerge());

        const ItemPtr l_cbr = SharedFile(l_root + "/cbr.mp3");
        // Analyses run on after the merge has ended, so the mark is awaited and not read at once.
        QVERIFY(QTest::qWaitFor([&] { return l_cbr.IsConnected("is_scanned"); }, kWaitMs));
        QCOMPARE(l_cbr["bitrate"].AsInt(), 160);
        QCOMPARE(l_cbr["bitrate_mode"].AsString(), QStringLiteral("cbr"));
        QCOMPARE(l_cbr["mpeg_version"].AsInt(), 1);
        QCOMPARE(l_cbr["channel_mode"].AsString(), QStringLiteral("joint stereo"));
        QCOMPARE(l_cbr["audio_frequency"].AsInt(), 0);
        QVERIFY(m_log.m_lines.contains("MP3 Scanning: Scanned " + l_root + "/cbr.mp3"));
        // A stream without a result is left without a mark, to be asked about again.
        QVERIFY(!SharedFile(l_root + "/noise.mp3").IsConnected("is_scanned"));
    }

    void WalkAsksForItsAnalysesInAFewQueuedCalls()
    {
        // Not one call per file: the worker's queue of events would grow to the walk's size, and Qt
        // keeps that room for as long as the thread lives. 1000 files: batches and a part batch.
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Music";
        const int l_files = 1000;
        // Ten folders of a hundred files, each a tiny but real stream, so that each file gets a
        // result and a mark.
        for (int l_file = 0; l_file < l_files; ++l_file)
            WriteFile(QStringLiteral("%1/f%2/%3.mp3").arg(l_root).arg(l_file / 100).arg(l_file),
                      MP3Stream({{3, kMpeg1Rate160, 0, 1, 2}}));
        d["shared_folder"]->NewItem(Value(l_root));
        // Slices of a hundred units, whatever the machine's speed: a batch goes at least every slice.
        mp_manager->SetMergeSlice(0, 100);
        FileScanner& l_scanner = mp_manager->Scanner();
        QueuedCallCounter l_counter;
        // Moved first and installed from within the scanner's thread. The call blocks, so the
        // counter is in place before the walk is queued.
        l_counter.moveToThread(l_scanner.thread());
        QMetaObject::invokeMethod(
            &l_scanner, [&] { l_scanner.installEventFilter(&l_counter); }, Qt::BlockingQueuedConnection);
        QThread* const lp_testThread = QThread::currentThread();
        // Undone in the scanner's thread too: an object can be moved only from the thread it lives
        // in, and it has to be back here before it is destroyed at the end of the test.
        const auto l_removeCounter = qScopeGuard([&] {
            QMetaObject::invokeMethod(
                &l_scanner,
                [&] {
                    l_scanner.removeEventFilter(&l_counter);
                    l_counter.moveToThread(lp_testThread);
                },
                Qt::BlockingQueuedConnection);
        });

        QVERIFY(WalkAndMerge());

        // Waits for the last result, so that calls still in the queue are counted as well.
        QTRY_COMPARE_WITH_TIMEOUT(d["is_scanned"]->GetGlobalNullItem().GetItems("shared_file").Size(), size_t(l_files),
                                  kWaitMs);
        // At most 49 calls for 1000 files. The count includes the call that starts the walk and
        // others unrelated to batches, so the limit leaves room for them.
        QVERIFY2(l_counter.m_calls < l_files / 20, qPrintable(QString::number(l_counter.m_calls)));
    }

    // Each slice's analyses go in the next turn, not only once the merge ends: a part batch asked for
    // in a later slice goes as the first one did.
    void AnalysesOfEachSliceGoWhileTheMergeRuns()
    {
        d["shared_folder"]->NewItem(Value("/m"));
        FolderWalkResult::Folder l_folder{"/m/f", {}};
        // Ten text files follow each song, so at two units a slice the three songs fall into
        // different slices and can't go out together.
        for (const QString& l_song : {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")}) {
            l_folder.m_files.append({l_song, 1});
            for (int l_index = 0; l_index < 10; ++l_index)
                l_folder.m_files.append({QStringLiteral("%1 %2.txt").arg(l_song).arg(l_index), 1});
        }
        FolderWalkResult l_walk;
        l_walk.m_roots.append({"/m", true, {l_folder}});
        QStringList l_sentWhileMerging;
        QStringList l_sent;
        const QMetaObject::Connection l_watch =
            connect(mp_manager, &SharedFoldersManager::MP3ScansRequired, [&](const QStringList& i_files) {
                l_sent << i_files;
                // Looked at while the signal is being sent, as the merge would be over by the time
                // the test could check.
                if (mp_manager->IsMerging())
                    l_sentWhileMerging << i_files;
            });
        // The manager outlives this test, and the connection refers to local lists, so it has to
        // be cut before they go.
        const auto l_unwatch = qScopeGuard([&] { disconnect(l_watch); });
        mp_manager->SetMergeSlice(0, 3);
        mp_manager->OnFoldersRescanned(l_walk);
        QVERIFY(QTest::qWaitFor([this] { return !mp_manager->IsMerging(); }, kWaitMs));

        QCOMPARE(l_sent, (QStringList{"/m/f/a.mp3", "/m/f/b.mp3", "/m/f/c.mp3"}));
        // A request kept back until the end of the merge would be in the first list and missing
        // from this one.
        QCOMPARE(l_sentWhileMerging, l_sent);
    }

    // An analysis can finish after its file was unshared. The result is logged but must make no
    // record.
    void ResultForAFileNoLongerSharedIsDropped()
    {
        mp_manager->OnMP3Scanned("/nowhere/gone.mp3", 1, "stereo", 0, false, 128);

        QCOMPARE(m_log.m_lines, QStringList({"MP3 Scanning: Scanned /nowhere/gone.mp3"}));
        // The bitrate's item isn't made either: HasItem finds nothing, and nothing is what it
        // equals here.
        QCOMPARE(d["bitrate"]->HasItem(Value("128")), ItemPtr());
    }

    // ---- Visibility ----

    void FolderVisibility_data()
    {
        // clang-format off
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("visible");

        // A user the store doesn't know sees the public folders alone.
        QTest::newRow("stranger without an item") << "stranger" << QStringList{"/nested", "/public"};
        // Being unshared wins: this user is in the list and in the group "friends" and still sees
        // nothing, public folders included.
        QTest::newRow("unshared user in the list") << "banned" << QStringList();
        QTest::newRow("list user without a group") << "plain" << QStringList{"/list", "/nested", "/public"};
        QTest::newRow("list user of the group") << "friend"
                                                << QStringList{"/friends", "/list", "/nested", "/public"};
        // Belonging to some group isn't enough; it has to be the one the folder is shared with.
        QTest::newRow("list user of another group") << "colleague" << QStringList{"/list", "/nested", "/public"};
        // clang-format on
    }

    // Checks the two questions against each other: which roots a user sees, and whether a given
    // file may be seen. They have to agree for each root.
    void FolderVisibility()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, visible);
        const ItemPtr l_public = d["shared_folder"]->GetItem(Value("/public"));
        l_public += d["shared_public"]->GetGlobalNullItem();
        d["shared_folder"]->GetItem(Value("/list")) += d["shared_userlist"]->GetGlobalNullItem();
        d["shared_folder"]->GetItem(Value("/friends")) += d["user_list_group"]->GetItem(Value("friends"));
        d["user_list_group"]->GetItem(Value("work"));
        // Given no kind of sharing, so no user sees it and it is in none of the rows.
        const ItemPtr l_private = d["shared_folder"]->GetItem(Value("/private"));
        // A public root nested in a private one: the folder hangs under both.
        const ItemPtr l_nested = d["shared_folder"]->GetItem(Value("/nested"));
        l_nested += d["shared_public"]->GetGlobalNullItem();
        const ItemPtr l_nestedFolder = d["shared_file_folder"]->GetItem(Value("/private/nested"));
        l_nestedFolder += l_private;
        l_nestedFolder += l_nested;
        ListUser("banned", {"friends"}) += d["unshared"]->GetGlobalNullItem();
        ListUser("plain", {});
        ListUser("friend", {"friends"});
        ListUser("colleague", {"work"});
        // Taken before the first question, to show at the end that asking about a stranger made no
        // user.
        const size_t l_users = d["user"]->ItemCount();

        QCOMPARE(SortedValues(mp_manager->GetUserSharedFolders(user)), visible);

        for (const ItemPtr l_root : d["shared_folder"]->GetItems()) {
            // Both roots lead to the same folder, and one that may be seen is enough: a file there
            // is visible even when reached by way of the private root.
            const bool l_inNested = l_root == l_private || l_root == l_nested;
            ItemPtr l_folder = l_nestedFolder;
            if (!l_inNested) {
                l_folder = d["shared_file_folder"]->GetItem(Value(l_root.AsString() + "/f"));
                l_folder += l_root;
            }
            const ItemPtr l_file = d["shared_file"]->NewItem();
            l_file += l_folder;
            // "/nested" is in each row that isn't empty, so for the shared folder the expected
            // answer is simply whether the user sees anything.
            const bool l_expected = l_inNested ? !visible.isEmpty() : visible.contains(l_root.AsString());
            QVERIFY2(mp_manager->IsFileSharedWithUser(l_file, user) == l_expected, qPrintable(l_root.AsString()));
        }
        QCOMPARE(d["user"]->ItemCount(), l_users);
    }

    // A user in the list and one the store doesn't know are both tried, since they are looked up
    // in different ways.
    void NoRootsNoVisibleFolders()
    {
        ListUser("friend", {"friends"});

        QVERIFY(mp_manager->GetUserSharedFolders("friend").Empty());
        QVERIFY(mp_manager->GetUserSharedFolders("stranger").Empty());
    }

    // ---- Threads ----

    void StoreThreadCheckTellsWorkersApart()
    {
        QVERIFY(IsStoreThread());
        // Starts as true, the wrong answer, so a worker that never ran its check fails the test.
        std::atomic<bool> l_onWorker{true};
        std::unique_ptr<QThread> lp_worker(QThread::create([&l_onWorker] { l_onWorker = IsStoreThread(); }));
        lp_worker->start();
        QVERIFY(lp_worker->wait(kWaitMs));

        QVERIFY(!l_onWorker);
    }

    // Last: it deletes the manager.
    void DeletingTheManagerDuringAWalkStopsItPromptly()
    {
        QTemporaryDir l_tree;
        const QString l_root = l_tree.path() + "/Big";
        // 50 subfolders, so that a walk which didn't stop would have plenty left to visit.
        for (int l_folder = 0; l_folder < 50; ++l_folder)
            WriteFile(QStringLiteral("%1/f%2/file.txt").arg(l_root).arg(l_folder));
        d["shared_folder"]->NewItem(Value(l_root));
        FileScanner& l_scanner = mp_manager->Scanner();
        QSemaphore l_started;
        std::atomic<int> l_folders{0};
        // The walk holds at its first folder until the manager is being deleted.
        l_scanner.SetProgressHook([&](const QString&) {
            if (++l_folders == 1) {
                l_started.release();
                // Spins instead of waiting on a semaphore, because the event it waits for comes
                // from inside the delete below, where the test can't release anything.
                while (!l_scanner.IsQuitting())
                    QThread::yieldCurrentThread();
            }
        });
        mp_manager->Init();
        // From here on the walk is surely inside the hook, so the delete meets a running walk and
        // not one still queued.
        l_started.acquire();

        delete mp_manager;
        // Cleared for cleanupTestCase, which still stops the other managers and must not delete
        // this one again.
        mp_manager = nullptr;
        // Gives anything the walk had queued for the deleted manager its chance to arrive; nothing
        // may come of it.
        QCoreApplication::processEvents();

        // The walk stopped after the folder it was held at and didn't go through the others first.
        QCOMPARE(l_folders.load(), 1);
        QCOMPARE(d["shared_file_folder"]->ItemCount(), size_t(0));
        QCOMPARE(FileCount(), size_t(0));
        QVERIFY(!m_log.m_lines.contains(kMergeEnd));
    }
};

// Runs without a window system; timers and queued calls need no more than the core application
// this creates.
QTEST_GUILESS_MAIN(TestSharedFoldersManager)
#include "tst_SharedFoldersManager.moc"
