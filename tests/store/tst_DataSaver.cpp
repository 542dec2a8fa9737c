#include "store/Log.h"
#include "store/base/SliceBudget.h"
#include "store/Store.h"
#include "tests/store/EventRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerBytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_HAS_ASAN 1
#endif

#ifdef QUILLFEN_HAS_ASAN
// Clang installs the header; GCC's runtime has the same function without it.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*ip_mallocHook)(const volatile void*, size_t),
                                                         void (*ip_freeHook)(const volatile void*));
#endif
#endif

namespace {

#ifdef QUILLFEN_HAS_ASAN
size_t g_largestAllocation = 0;
void OnMalloc(const volatile void*, size_t i_size)
{
    if (i_size > g_largestAllocation)
        g_largestAllocation = i_size;
}
void OnFree(const volatile void*)
{}
#endif

using ServerBytes::Int32;
using ServerBytes::String;

QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray();
    return l_file.readAll();
}

void WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(l_file.write(i_bytes), qint64(i_bytes.size()));
}

// Writes down what it is told, in order.
class LoadListener final : public DataLoadedEventHandler
{
public:
    void DataLoaded() override { m_told << "DataLoaded"; }
    void NoData() override { m_told << "NoData"; }
    QStringList m_told;
};

// One store with the client's shapes: settings, users with notes and list entries, and a run-only
// type that is never saved.
class Fixture final
{
public:
    Fixture()
        : m_saver(&m_store)
    {
        Type* const lp_global = m_store.NewType("global", PrimacyRoot, false, true);
        Type* const lp_value = m_store.NewType("global_value", PrimacyLeaf, false, true);
        Type* const lp_user = m_store.NewType("user", PrimacyRoot, false, true);
        Type* const lp_note = m_store.NewType("user_note", PrimacyRoot, false, true);
        Type* const lp_entry = m_store.NewType("in_user_list", PrimacyPassing, true, false);
        Type* const lp_online = m_store.NewType("is_online", PrimacyPassing, true, false);
        lp_global->RelateToType(lp_value, Many, One);
        lp_user->RelateToType(lp_note, One, One);
        lp_user->RelateToType(lp_entry, One, One);
        lp_user->RelateToType(lp_online, Many, One);
        m_saver.AddSavedType("global");
        m_saver.AddSavedByConnectionType("global_value", "global");
        m_saver.AddSavedType("user_note");
        m_saver.AddSavedType("in_user_list");
        m_saver.AddSavedByConnectionType("user", "user_note");
        m_saver.AddSavedByConnectionType("user", "in_user_list");
        // Registered both ways: written once, whole.
        m_saver.AddSavedByConnectionType("in_user_list", "user");
        m_saver.AddDataLoadedEventHandler(&m_listener);
    }

    Type* T(const char* ip_name) { return m_store.GetType(ip_name); }
    void Set(const char* ip_key, const char* ip_value)
    {
        T("global")->GetItem(ip_key) += T("global_value")->NewItem(ip_value);
    }
    QString Get(const char* ip_key) { return T("global")->GetItem(ip_key)["global_value"].AsString(); }

    void Defaults()
    {
        Set("show_diagnostics", "no");
        Set("volume", "5");
    }

    // Everything the store holds, in the file format.
    QByteArray Snapshot()
    {
        QBuffer l_buffer;
        l_buffer.open(QIODevice::WriteOnly);
        if (!m_saver.SaveAll(l_buffer))
            return "failed";
        return l_buffer.data();
    }

    Data m_store;
    DataSaver m_saver;
    LoadListener m_listener;
};

}  // namespace

// The data file: its exact bytes, safe saving, and loads that lose nothing however the file is damaged.
class TestDataSaver final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> mp_directory;
    QString m_path;

    // A small real file: settings, a listed user with a note, an online flag that is not saved.
    QByteArray SmallFile()
    {
        Fixture l_fixture;
        l_fixture.Defaults();
        l_fixture.Set("volume", "11");
        l_fixture.Set("nick", "h\xc3\xa9l\xc3\xa8ne");
        const ItemPtr l_alice = l_fixture.T("user")->GetItem("alice");
        l_alice.NewItem("in_user_list");
        l_alice += l_fixture.T("user_note")->NewItem("met at the fair");
        l_alice.NewItem("is_online");
        l_fixture.m_saver.Save(m_path);
        return ReadFile(m_path);
    }

private slots:
    void init()
    {
        // Memory-backed where there is one: every save syncs its file, which on a busy disk waits.
        mp_directory.reset(QDir("/dev/shm").exists() ? new QTemporaryDir("/dev/shm/quillfen-saver-XXXXXX")
                                                     : new QTemporaryDir);
        QVERIFY(mp_directory->isValid());
        m_path = mp_directory->filePath("quillfen.dat");
    }

    void cleanup() { SetLogSink(nullptr); }

    void settingExampleIsByteExact()
    {
        Data l_store;
        DataSaver l_saver(&l_store);
        Type* const lp_global = l_store.NewType("global", PrimacyRoot, false, true);
        Type* const lp_value = l_store.NewType("global_value", PrimacyLeaf, false, true);
        lp_global->RelateToType(lp_value, Many, One);
        l_saver.AddSavedType("global");
        l_saver.AddSavedByConnectionType("global_value", "global");
        lp_global->GetItem("show_diagnostics") += lp_value->NewItem("yes");

        l_saver.Save(m_path);
        const QByteArray l_expected = Int32(2) + String("global") + '\0' + Int32(1) + Int32(1) +
                                      String("show_diagnostics") + String("global_value") + '\0' + Int32(1) + Int32(2) +
                                      String("yes") + Int32(1) + Int32(1) + Int32(2);
        QCOMPARE(l_expected.size(), 87);
        QCOMPARE(ReadFile(m_path), l_expected);
        // It holds the password: the user's alone. The numbered file is gone.
        QCOMPARE(QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QVERIFY(!QFile::exists(m_path + ".1"));
    }

    // Items are written in the order they were made, whatever order the store's index keeps them in,
    // and the links follow from their numbers: the bytes of a save never depend on how it sorts.
    // Beyond one run of the saver's sort the runs are merged: more tags than one run holds too.
    void manyItemsAreWrittenInTheOrderTheyWereMade_data()
    {
        QTest::addColumn<int>("tries");
        QTest::newRow("within one run") << 3000;
        QTest::newRow("across several runs") << 30000;
    }

    void manyItemsAreWrittenInTheOrderTheyWereMade()
    {
        QFETCH(int, tries);
        Data l_store;
        DataSaver l_saver(&l_store);
        Type* const lp_colour = l_store.NewType("colour", PrimacyRoot, false, true);
        Type* const lp_tag = l_store.NewType("tag", PrimacyRoot, false, true);
        lp_colour->RelateToType(lp_tag, Many, Many);
        l_saver.AddSavedType("colour");
        l_saver.AddSavedType("tag");
        const std::vector<std::string> l_colours = {"red", "green", "blue"};
        for (const std::string& l_colour : l_colours)
            lp_colour->GetItem(l_colour);
        // Values made in a scattered order, some removed and made again later, so that neither their
        // values nor the index's order match the order they were made in.
        std::vector<std::pair<std::string, int>> l_made;
        quint32 l_seed = 12345;
        for (int l_count = 0; l_count < tries; ++l_count) {
            l_seed = l_seed * 1103515245u + 12345u;
            const std::string l_value = "tag " + std::to_string(l_seed % 100000);
            if (lp_tag->HasItem(l_value).IsNotNull())
                continue;
            const int l_colourIndex = int(l_seed >> 20) % 3;
            lp_colour->GetItem(l_colours[size_t(l_colourIndex)]) += lp_tag->GetItem(l_value);
            l_made.emplace_back(l_value, l_colourIndex);
        }
        for (size_t l_index = 0; l_index < l_made.size(); l_index += 7) {
            lp_tag->HasItem(l_made[l_index].first).Remove();
            lp_colour->GetItem(l_colours[size_t(l_made[l_index].second)]) += lp_tag->GetItem(l_made[l_index].first);
            l_made.push_back(l_made[l_index]);
            l_made[l_index].first.clear();
        }
        l_made.erase(
            std::remove_if(l_made.begin(), l_made.end(), [](const auto& i_made) { return i_made.first.empty(); }),
            l_made.end());

        QByteArray l_expected = Int32(2) + String("colour") + '\0' + Int32(3);
        for (int l_colour = 0; l_colour < 3; ++l_colour)
            l_expected += Int32(l_colour + 1) + String(QByteArray::fromStdString(l_colours[size_t(l_colour)]));
        l_expected += String("tag") + '\0' + Int32(int(l_made.size()));
        for (size_t l_index = 0; l_index < l_made.size(); ++l_index)
            l_expected += Int32(int(l_index) + 4) + String(QByteArray::fromStdString(l_made[l_index].first));
        l_expected += Int32(int(l_made.size()));
        for (int l_colour = 0; l_colour < 3; ++l_colour) {
            for (size_t l_index = 0; l_index < l_made.size(); ++l_index) {
                if (l_made[l_index].second == l_colour)
                    l_expected += Int32(l_colour + 1) + Int32(int(l_index) + 4);
            }
        }
        l_saver.Save(m_path);
        QCOMPARE(ReadFile(m_path), l_expected);
    }

    void emptyRegistryWritesEightZeroBytes()
    {
        Data l_store;
        DataSaver l_saver(&l_store);
        l_store.NewType("global", PrimacyRoot, false, true)->GetItem("x");
        l_saver.Save(m_path);
        QCOMPARE(ReadFile(m_path), QByteArray(8, '\0'));
    }

    // Saved for its link to a type that is not saved: the item is written, the link is not.
    void partnerThatIsNotSavedIsLeftOut()
    {
        Data l_store;
        DataSaver l_saver(&l_store);
        Type* const lp_room = l_store.NewType("room", PrimacyRoot, false, true);
        Type* const lp_joined = l_store.NewType("room_joined", PrimacyLeaf, false, true);
        lp_room->RelateToType(lp_joined, Many, Many);
        l_saver.AddSavedByConnectionType("room", "room_joined");
        lp_room->GetItem("jazz") += lp_joined->GetItem("yes");
        lp_room->GetItem("idle");
        l_saver.Save(m_path);
        QCOMPARE(ReadFile(m_path), Int32(1) + String("room") + '\0' + Int32(1) + Int32(1) + String("jazz") + Int32(0));
    }

    void roundTripRestoresSavedValuesOverDefaults()
    {
        {
            Fixture l_saved;
            l_saved.Defaults();
            l_saved.Set("volume", "11");
            const ItemPtr l_alice = l_saved.T("user")->GetItem("alice");
            l_alice.NewItem("in_user_list");
            l_alice += l_saved.T("user_note")->NewItem("met at the fair");
            // Not saved, and its link to the saved user is not written.
            l_alice.NewItem("is_online");
            // A user with nothing that qualifies it is not saved.
            l_saved.T("user")->GetItem("stranger").NewItem("is_online");
            l_saved.m_saver.Save(m_path);
        }
        const QByteArray l_file = ReadFile(m_path);
        QCOMPARE(l_file.count("in_user_list"), 1);
        QVERIFY(!l_file.contains("is_online"));
        QVERIFY(!l_file.contains("stranger"));

        Fixture l_loaded;
        l_loaded.Defaults();
        const ItemPtr l_defaultValue = l_loaded.T("global_value")->GetItem("no");
        l_loaded.m_saver.Load(m_path);
        QCOMPARE(l_loaded.m_listener.m_told, QStringList{"DataLoaded"});
        QCOMPARE(l_loaded.Get("volume"), QString("11"));
        // The default value item was reused, not made again.
        QCOMPARE(l_loaded.T("global")->GetItem("show_diagnostics")["global_value"], l_defaultValue);
        const ItemPtr l_alice = l_loaded.T("user")->HasItem("alice");
        QVERIFY(l_alice.IsNotNull());
        QVERIFY(l_alice["in_user_list"].IsNotNull());
        QCOMPARE(l_alice["user_note"].AsString(), QString("met at the fair"));
        QVERIFY(l_alice["is_online"].IsNull());
        QVERIFY(l_loaded.T("user")->HasItem("stranger").IsNull());
        // Saving what was loaded gives the same bytes.
        const QString l_again = mp_directory->filePath("again.dat");
        l_loaded.m_saver.Save(l_again);
        QCOMPARE(ReadFile(l_again), l_file);
    }

    void leftoverNumberedFilesAreNeitherReusedNorTouched()
    {
        WriteFile(m_path + ".1", "left over");
        WriteFile(m_path + ".2", "left over too");
        Fixture l_fixture;
        l_fixture.Defaults();
        l_fixture.m_saver.Save(m_path);
        QCOMPARE(ReadFile(m_path + ".1"), QByteArray("left over"));
        QCOMPARE(ReadFile(m_path + ".2"), QByteArray("left over too"));
        QVERIFY(!QFile::exists(m_path + ".3"));
        QVERIFY(ReadFile(m_path).contains("show_diagnostics"));
    }

    void failedSaveKeepsTheOldFileAndLeavesNoPartialFile_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("no such folder") << "missing/quillfen.dat";
        QTest::newRow("the path is a folder") << "folder";
    }

    void failedSaveKeepsTheOldFileAndLeavesNoPartialFile()
    {
        QFETCH(QString, where);
        QVERIFY(QDir(mp_directory->path()).mkpath("folder/inside"));
        const QString l_path = mp_directory->filePath(where);
        LogRecorder l_log;
        SetLogSink(&l_log);
        Fixture l_fixture;
        l_fixture.Defaults();
        bool l_failed = false;
        try {
            l_fixture.m_saver.Save(l_path);
        } catch (const DataSaveFailure&) {
            l_failed = true;
        }
        QVERIFY(l_failed);
        QVERIFY(!QFile::exists(l_path + ".1"));
        QVERIFY(QDir(mp_directory->filePath("folder/inside")).exists());
        QVERIFY(!l_log.m_lines.isEmpty());
        QVERIFY(l_log.m_lines.first().startsWith("Configuration Data: "));
    }

    void changesThatReachTheFileAreTold_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("told");
        QTest::newRow("setting changed") << "setting" << true;
        QTest::newRow("note written for a user") << "note" << true;
        QTest::newRow("listed user's note removed") << "remove note" << true;
        QTest::newRow("user taken off the list") << "unlist" << true;
        QTest::newRow("run-only setting") << "run-only setting" << false;
        QTest::newRow("listed user goes online") << "online" << false;
        QTest::newRow("unlisted user seen") << "stranger" << false;
        QTest::newRow("unlisted user goes online") << "stranger online" << false;
        QTest::newRow("a user and a note never linked disconnected") << "never linked" << false;
    }

    void changesThatReachTheFileAreTold()
    {
        QFETCH(QString, change);
        QFETCH(bool, told);
        Fixture l_fixture;
        Type* const lp_runOnly = l_fixture.m_store.NewType("vglobal", PrimacyRoot, false, true);
        lp_runOnly->RelateToType(l_fixture.T("global_value"), Many, One);
        l_fixture.Defaults();
        const ItemPtr l_alice = l_fixture.T("user")->GetItem("alice");
        l_alice.NewItem("in_user_list");
        l_alice += l_fixture.T("user_note")->NewItem("met at the fair");
        const ItemPtr l_stranger = l_fixture.T("user")->GetItem("stranger");
        const QString l_before = mp_directory->filePath("before.dat");
        const QString l_after = mp_directory->filePath("after.dat");
        l_fixture.m_saver.Save(l_before);

        int l_told = 0;
        l_fixture.m_saver.SetChangeListener([&l_told] { ++l_told; });
        if (change == "setting")
            l_fixture.Set("volume", "12");
        else if (change == "note")
            l_stranger += l_fixture.T("user_note")->NewItem("new");
        else if (change == "remove note")
            l_alice["user_note"].Remove();
        else if (change == "unlist")
            l_alice["in_user_list"].Remove();
        else if (change == "run-only setting")
            lp_runOnly->GetItem("search_index") += l_fixture.T("global_value")->NewItem("7");
        else if (change == "online")
            l_alice.NewItem("is_online");
        else if (change == "stranger")
            l_fixture.T("user")->GetItem("bob");
        else if (change == "stranger online")
            l_stranger.NewItem("is_online");
        else if (change == "never linked")
            QVERIFY(!l_stranger.Disconnect(l_alice["user_note"]));
        QCOMPARE(l_told > 0, told);
        // What is told is what changes the file.
        l_fixture.m_saver.Save(l_after);
        QCOMPARE(ReadFile(l_after) != ReadFile(l_before), told);
        l_fixture.m_saver.SetChangeListener(nullptr);
        l_fixture.Set("volume", "13");
        QCOMPARE(l_told > 0, told);
    }

    void aLoadDoesNotTellItsOwnRestoring()
    {
        SmallFile();
        Fixture l_fixture;
        l_fixture.Defaults();
        int l_told = 0;
        l_fixture.m_saver.SetChangeListener([&l_told] { ++l_told; });
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.Get("volume"), QString("11"));
        QCOMPARE(l_told, 0);
        // Afterwards changes are told again.
        l_fixture.Set("volume", "3");
        QVERIFY(l_told > 0);
    }

    void leftoverTemporaryFilesAreRemovedAndNothingElse()
    {
        WriteFile(m_path, "data");
        const QStringList l_leftovers = {".1", ".2", ".17"};
        const QStringList l_kept = {".unreadable", ".unreadable.2", ".0", ".1x", ".01", ".bak", "x.1"};
        for (const QString& l_suffix : l_leftovers + l_kept)
            WriteFile(m_path + l_suffix, "x");
        WriteFile(mp_directory->filePath("other.1"), "x");
        LogRecorder l_log;
        SetLogSink(&l_log);
        Fixture l_fixture;
        QCOMPARE(l_fixture.m_saver.RemoveLeftoverTemporaryFiles(m_path), l_leftovers.size());
        for (const QString& l_suffix : l_leftovers)
            QVERIFY2(!QFile::exists(m_path + l_suffix), qPrintable(l_suffix));
        for (const QString& l_suffix : l_kept)
            QVERIFY2(QFile::exists(m_path + l_suffix), qPrintable(l_suffix));
        QCOMPARE(ReadFile(m_path), QByteArray("data"));
        QVERIFY(QFile::exists(mp_directory->filePath("other.1")));
        QCOMPARE(l_log.m_lines.size(), l_leftovers.size());
        // The next save takes the first number again.
        l_fixture.Defaults();
        l_fixture.m_saver.Save(m_path);
        QVERIFY(ReadFile(m_path).contains("show_diagnostics"));
    }

    void missingFileTellsDataLoadedThenNoData()
    {
        Fixture l_fixture;
        l_fixture.Defaults();
        const QByteArray l_before = l_fixture.Snapshot();
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.m_listener.m_told, (QStringList{"DataLoaded", "NoData"}));
        QCOMPARE(l_fixture.Snapshot(), l_before);
    }

    // Every cut of a real file fails cleanly: the store keeps its defaults, the file is moved aside
    // whole, the listeners hear as for no file, and the caller gets DataLoadFailure.
    void fileCutAtEveryOffsetFailsCleanly()
    {
        const QByteArray l_whole = SmallFile();
        QVERIFY(l_whole.size() > 100);
        QFile::remove(m_path);
        for (int l_length = 0; l_length < l_whole.size(); ++l_length) {
            const QByteArray l_cut = l_whole.left(l_length);
            WriteFile(m_path, l_cut);
            Fixture l_fixture;
            l_fixture.Defaults();
            const QByteArray l_before = l_fixture.Snapshot();
            bool l_failed = false;
            try {
                l_fixture.m_saver.Load(m_path);
            } catch (const DataLoadFailure&) {
                l_failed = true;
            }
            QVERIFY2(l_failed, qPrintable(QString("a file cut to %1 bytes loaded").arg(l_length)));
            QCOMPARE(l_fixture.Snapshot(), l_before);
            QCOMPARE(l_fixture.m_listener.m_told, (QStringList{"DataLoaded", "NoData"}));
            QVERIFY(!QFile::exists(m_path));
            QCOMPARE(ReadFile(m_path + ".unreadable"), l_cut);
            QVERIFY(QFile::remove(m_path + ".unreadable"));
        }
        // The whole file loads.
        WriteFile(m_path, l_whole);
        Fixture l_fixture;
        l_fixture.Defaults();
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.Get("volume"), QString("11"));
    }

    // Bytes after the last link do not make a complete file unreadable: it loads, the extra count
    // is logged, and nothing is moved aside.
    void bytesAfterTheLinksAreIgnored()
    {
        const QByteArray l_whole = SmallFile();
        WriteFile(m_path, l_whole + QByteArray("\x00\x7f\xff", 3));
        LogRecorder l_log;
        SetLogSink(&l_log);
        Fixture l_fixture;
        l_fixture.Defaults();
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.m_listener.m_told, QStringList{"DataLoaded"});
        QCOMPARE(l_fixture.Get("volume"), QString("11"));
        QCOMPARE(l_fixture.Get("nick"), QString::fromUtf8("h\xc3\xa9l\xc3\xa8ne"));
        QCOMPARE(l_fixture.T("user")->GetItem("alice")["user_note"].AsString(), QString("met at the fair"));
        QVERIFY(QFile::exists(m_path));
        QVERIFY(!QFile::exists(m_path + ".unreadable"));
        QCOMPARE(l_log.m_lines.filter("Ignored 3 bytes after the last link").size(), 1);
    }

    // Far more than the writer buffers at once, and one value larger than its buffer: every byte
    // comes back.
    void largeFileRoundTrip()
    {
        const int l_userCount = 2500;
        const std::string l_noteTail(600, 'n');
        {
            Fixture l_saved;
            l_saved.Defaults();
            for (int l_index = 0; l_index < l_userCount; ++l_index) {
                const ItemPtr l_user = l_saved.T("user")->GetItem(Value(QString("user%1").arg(l_index)));
                l_user.NewItem("in_user_list");
                l_user += l_saved.T("user_note")->NewItem(Value(std::to_string(l_index) + l_noteTail));
            }
            l_saved.T("user")->GetItem("huge") += l_saved.T("user_note")->NewItem(Value(std::string(3 << 19, 'h')));
            l_saved.m_saver.Save(m_path);
        }
        const QByteArray l_file = ReadFile(m_path);
        // Several times the writer's megabyte of buffer.
        QVERIFY2(l_file.size() > 5 * (1 << 19), qPrintable(QString::number(l_file.size())));

        Fixture l_loaded;
        l_loaded.Defaults();
        l_loaded.m_saver.Load(m_path);
        QCOMPARE(l_loaded.T("in_user_list")->GetItems().Size(), size_t(l_userCount));
        for (int l_index : {0, 1, l_userCount / 2, l_userCount - 1}) {
            const ItemPtr l_user = l_loaded.T("user")->HasItem(Value(QString("user%1").arg(l_index)));
            QVERIFY(l_user.IsNotNull());
            QVERIFY(l_user["in_user_list"].IsNotNull());
            QCOMPARE(std::string(l_user["user_note"].GetValue().Bytes()), std::to_string(l_index) + l_noteTail);
        }
        QCOMPARE(l_loaded.T("user")->HasItem("huge")["user_note"].GetValue().Bytes().size(), size_t(3 << 19));
        const QString l_again = mp_directory->filePath("again.dat");
        l_loaded.m_saver.Save(l_again);
        QCOMPARE(ReadFile(l_again), l_file);
    }

    // A second unreadable file does not replace the first, and the next save does not touch either.
    void unreadableFilesAreKeptSideBySide()
    {
        Fixture l_fixture;
        for (const QByteArray& l_damage : {QByteArray("first"), QByteArray("second")}) {
            WriteFile(m_path, l_damage);
            QVERIFY_EXCEPTION_THROWN(l_fixture.m_saver.Load(m_path), DataLoadFailure);
        }
        QCOMPARE(ReadFile(m_path + ".unreadable"), QByteArray("first"));
        QCOMPARE(ReadFile(m_path + ".unreadable.2"), QByteArray("second"));
        l_fixture.m_saver.Save(m_path);
        QCOMPARE(ReadFile(m_path + ".unreadable"), QByteArray("first"));
        QCOMPARE(ReadFile(m_path + ".unreadable.2"), QByteArray("second"));
    }

    void corruptCountsFailWithoutLargeAllocations_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("type name of 0x7fffffff bytes") << Int32(1) + Int32(0x7fffffff) + QByteArray("global");
        QTest::newRow("value of 0x7fffffff bytes")
            << Int32(1) + String("global") + '\0' + Int32(1) + Int32(1) + Int32(0x7fffffff) + QByteArray("abc");
        QTest::newRow("negative string length") << Int32(1) + Int32(-5) + QByteArray("global");
        QTest::newRow("0x7fffffff types") << Int32(0x7fffffff) + String("global");
        QTest::newRow("0x7fffffff items")
            << Int32(1) + String("global") + '\0' + Int32(0x7fffffff) + Int32(1) + String("x");
        QTest::newRow("0x7fffffff links") << Int32(0) + Int32(0x7fffffff) + Int32(1) + Int32(2);
        QTest::newRow("a flag byte other than 0 or 1") << Int32(1) + String("global") + '\x02' + Int32(0) + Int32(0);
        QTest::newRow("value-less flag on a valued type") << Int32(1) + String("global") + '\x01' + Int32(0) + Int32(0);
    }

    void corruptCountsFailWithoutLargeAllocations()
    {
        QFETCH(QByteArray, bytes);
        Fixture l_fixture;
        l_fixture.Defaults();
        const QByteArray l_before = l_fixture.Snapshot();
        WriteFile(m_path, bytes);
#ifdef QUILLFEN_HAS_ASAN
        g_largestAllocation = 0;
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
        QVERIFY_EXCEPTION_THROWN(l_fixture.m_saver.Load(m_path), DataLoadFailure);
#ifdef QUILLFEN_HAS_ASAN
        __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
        QVERIFY2(g_largestAllocation < 1024 * 1024, qPrintable(QString::number(g_largestAllocation)));
#endif
        QCOMPARE(l_fixture.Snapshot(), l_before);
        QCOMPARE(ReadFile(m_path + ".unreadable"), bytes);
    }

    // A save in the background writes what Save writes, replaces the file atomically, and tells its
    // end; a Save meanwhile finishes it first, so that the newer state is what stays.
    void backgroundSaveWritesWhatSaveWrites()
    {
        Fixture l_fixture;
        l_fixture.Defaults();
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).NewItem("in_user_list");
        const QString l_whole = mp_directory->filePath("whole.dat");
        l_fixture.m_saver.Save(l_whole);

        QList<bool> l_told;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_told](bool i_written) { l_told << i_written; }));
        QVERIFY(!l_fixture.m_saver.SaveInBackground(m_path, [&l_told](bool) { l_told << false; }));
        QTRY_COMPARE_WITH_TIMEOUT(l_told, QList<bool>{true}, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_fixture.m_saver.IsSavingInBackground());
        QCOMPARE(ReadFile(m_path), ReadFile(l_whole));
        QCOMPARE(QDir(mp_directory->path()).entryList(QDir::Files).size(), 2);

        // Changed after it started: the save that follows at once holds the change, whatever the
        // background one had reached.
        l_told.clear();
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_told](bool i_written) { l_told << i_written; }));
        l_fixture.Set("volume", "12");
        l_fixture.m_saver.Save(m_path);
        // Cut short, it is not told: Save's own outcome is the word on the file.
        QVERIFY(l_told.isEmpty());
        QTest::qWait(50);
        QVERIFY(l_told.isEmpty());
        Fixture l_loaded;
        l_loaded.m_saver.Load(m_path);
        QCOMPARE(l_loaded.Get("volume"), QString("12"));
        QCOMPARE(l_loaded.T("in_user_list")->ItemCount(), size_t(3000));
    }

    // Save cuts a background save short without a word to it, and a save started at once after runs
    // alone: the slice the cut-short one had posted finds nothing to do, so no second chain of
    // slices makes a second writer.
    void aSaveStartedRightAfterSaveRunsAlone_data()
    {
        QTest::addColumn<int>("slicesFirst");
        QTest::newRow("cut before its first slice") << 0;
        QTest::newRow("cut part-way") << 5;
    }

    void aSaveStartedRightAfterSaveRunsAlone()
    {
        QFETCH(int, slicesFirst);
        Fixture l_fixture;
        l_fixture.Defaults();
        for (int l_index = 0; l_index < 300; ++l_index)
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).NewItem("in_user_list");
        int l_slices = 0;
        l_fixture.m_saver.SetSlice([&l_slices] {
            ++l_slices;
            return SliceBudget(0, 4);
        });
        QList<bool> l_cutShort;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_cutShort](bool i_written) { l_cutShort << i_written; }));
        // A turn at a time, not QTRY's spells of turns: within one the save could run to its end.
        for (QDeadlineTimer l_deadline(TestSupport::kSlowMachineWaitMs);
             l_slices < slicesFirst && !l_deadline.hasExpired();)
            QCoreApplication::processEvents();
        QVERIFY(l_slices >= slicesFirst);
        // Items removed meanwhile are freed a slice at a time once the image is made.
        for (int l_index = 0; l_index < 100; ++l_index)
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).Remove();
        l_fixture.m_saver.Save(m_path);
        const QByteArray l_saved = ReadFile(m_path);
        QList<bool> l_next;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_next](bool i_written) { l_next << i_written; }));
        QTRY_VERIFY_WITH_TIMEOUT(!l_fixture.m_saver.IsSavingInBackground(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_next, QList<bool>{true});
        QVERIFY(l_cutShort.isEmpty());
        QVERIFY(l_fixture.m_saver.LastFailure().isEmpty());
        QCOMPARE(ReadFile(m_path), l_saved);
    }

    // Two items never linked, disconnected while a background save runs past its fresh starts, were
    // not linked when it began: neither the link nor an item it would have qualified is written.
    void aDisconnectOfItemsNeverLinkedWritesNoLink()
    {
        Fixture l_fixture;
        l_fixture.Defaults();
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).NewItem("in_user_list");
        const ItemPtr l_note = l_fixture.T("user_note")->NewItem("a note of nobody's");
        const ItemPtr l_stranger = l_fixture.T("user")->GetItem("stranger");
        l_fixture.m_saver.SetSlice([] { return SliceBudget(0, 40); });
        bool l_ended = false;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_ended](bool i_written) { l_ended = i_written; }));
        // Real changes on the first turns spend the fresh starts; then only the disconnection.
        int l_turn = 0;
        QTimer l_changer;
        QObject::connect(&l_changer, &QTimer::timeout, [&] {
            if (l_turn < 5)
                l_fixture.Set("volume", QByteArray::number(l_turn + 6).constData());
            else
                QVERIFY(!l_stranger.Disconnect(l_note));
            ++l_turn;
        });
        l_changer.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(l_ended, TestSupport::kSlowMachineWaitMs);
        l_changer.stop();
        QVERIFY(l_turn > 5);
        QVERIFY(!ReadFile(m_path).contains("stranger"));
        // The store as it stood at the last fresh start: the setting of that moment, nothing else
        // changed since.
        Fixture l_loaded;
        l_loaded.m_saver.Load(m_path);
        l_fixture.Set("volume", l_loaded.Get("volume").toUtf8().constData());
        const QString l_whole = mp_directory->filePath("whole.dat");
        l_fixture.m_saver.Save(l_whole);
        QCOMPARE(ReadFile(m_path), ReadFile(l_whole));
    }

    // A change made between the slices of a background save starts it again: the file is the
    // store as it was at one moment, never a part from before and a part from after. The first
    // change always reaches the file; a store that keeps changing is written after a few fresh starts.
    void backgroundSaveSeesChangesMadeWhileItRuns_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("one change") << 1;
        QTest::newRow("a change on each of five turns") << 5;
    }

    void backgroundSaveSeesChangesMadeWhileItRuns()
    {
        QFETCH(int, turns);
        Fixture l_fixture;
        l_fixture.Defaults();
        // Slices of a fixed size, so that the save spans many turns however fast the machine is.
        for (int l_index = 0; l_index < 3000; ++l_index)
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).NewItem("in_user_list");
        l_fixture.m_saver.SetSlice([] { return SliceBudget(0, 200); });
        bool l_ended = false;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_ended](bool) { l_ended = true; }));
        // Changes on the next turns, between slices: a user taken off the list and another put on
        // it, and a setting, each time. The first slice always writes the settings whole.
        int l_turn = 0;
        QTimer l_changer;
        QObject::connect(&l_changer, &QTimer::timeout, [&] {
            if (l_turn >= turns)
                return;
            l_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_turn))).NewItem("in_user_list").Remove();
            l_fixture.T("user")->GetItem(Value(QString("late%1").arg(l_turn))).NewItem("in_user_list");
            l_fixture.Set("volume", QByteArray::number(l_turn + 6).constData());
            ++l_turn;
        });
        l_changer.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(l_ended, TestSupport::kSlowMachineWaitMs);
        l_changer.stop();
        QVERIFY(l_turn >= 1);
        Fixture l_loaded;
        l_loaded.m_saver.Load(m_path);
        const size_t l_listed = l_loaded.T("in_user_list")->ItemCount();
        QCOMPARE(l_loaded.T("user")->ItemCount(), l_listed);
        QCOMPARE(l_listed, size_t(3000));
        // Every list entry is its user's.
        for (const ItemPtr& l_entry : l_loaded.T("in_user_list")->GetItems())
            QVERIFY(l_entry["user"].IsNotNull());
        // Every late user the file holds came with the removal of the user before it, with the
        // setting of the same change.
        int l_changesInFile = 0;
        for (int l_index = 0; l_index < turns; ++l_index) {
            const ItemPtr l_late = l_loaded.T("user")->HasItem(Value(QString("late%1").arg(l_index)));
            const bool l_early = l_loaded.T("user")->HasItem(Value(QString("user%1").arg(l_index))).IsNotNull();
            QCOMPARE(l_late.IsNotNull(), !l_early);
            if (l_late.IsNotNull()) {
                QVERIFY(l_late["in_user_list"].IsNotNull());
                ++l_changesInFile;
            }
        }
        QVERIFY(l_changesInFile >= 1);
        QCOMPARE(l_loaded.Get("volume"), QString::number(l_changesInFile + 5));
    }

    // Once it no longer starts again, a background save goes on a slice at a time while the store
    // changes between its slices, and writes the store exactly as it was at its last start: the
    // changes since (items removed that it has written or not yet, links broken and made, items
    // made) are the next save's, never half in this one.
    void backgroundSaveGoesOnInSlicesAsTheStoreChanges_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("changes while the first types are written") << 8;
        QTest::newRow("changes on most turns of the save") << 60;
    }

    void backgroundSaveGoesOnInSlicesAsTheStoreChanges()
    {
        QFETCH(int, turns);
        constexpr int l_users = 3000;
        // The store as the test builds it, and the changes it makes, the first i_changes of them.
        const auto l_build = [](Fixture& io_fixture) {
            io_fixture.Defaults();
            for (int l_index = 0; l_index < l_users; ++l_index)
                io_fixture.T("user")->GetItem(Value(QString("user%1").arg(l_index))).NewItem("in_user_list");
        };
        const auto l_change = [](Fixture& io_fixture, int i_change) {
            // Spread over the list, so that some go before the save reaches them and some after.
            io_fixture.T("user")->GetItem(Value(QString("user%1").arg(i_change * 37))).NewItem("in_user_list").Remove();
            io_fixture.T("user")->GetItem(Value(QString("late%1").arg(i_change))).NewItem("in_user_list");
            io_fixture.Set("volume", QByteArray::number(i_change + 6).constData());
        };
        Fixture l_fixture;
        l_build(l_fixture);
        int l_slices = 0;
        int l_slicesAfterChanges = 0;
        int l_turn = 0;
        l_fixture.m_saver.SetSlice([&l_slices, &l_slicesAfterChanges, &l_turn, turns] {
            ++l_slices;
            if (l_turn >= turns)
                ++l_slicesAfterChanges;
            return SliceBudget(0, 40);
        });
        bool l_ended = false;
        QVERIFY(l_fixture.m_saver.SaveInBackground(m_path, [&l_ended](bool i_written) { l_ended = i_written; }));
        QTimer l_changer;
        QObject::connect(&l_changer, &QTimer::timeout, [&] {
            if (l_turn < turns && !l_ended)
                l_change(l_fixture, l_turn++);
        });
        l_changer.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(l_ended, TestSupport::kSlowMachineWaitMs);
        l_changer.stop();
        QCOMPARE(l_turn, turns);
        // Bounded slices to the end, however many fresh starts came first.
        QVERIFY2(l_slicesAfterChanges >= 20,
                 qPrintable(QString("%1 slices of %2 after the changes").arg(l_slicesAfterChanges).arg(l_slices)));

        // Which changes the file holds: the first few, whole.
        Fixture l_loaded;
        l_loaded.m_saver.Load(m_path);
        int l_held = 0;
        while (l_held < turns && l_loaded.T("user")->HasItem(Value(QString("late%1").arg(l_held))).IsNotNull())
            ++l_held;
        QVERIFY(l_held >= 1);
        QVERIFY2(l_held < turns, "every change reached the file: the save never went on past one");
        // Byte for byte what a save in one call writes of the store with those changes made.
        Fixture l_replayed;
        l_build(l_replayed);
        for (int l_index = 0; l_index < l_held; ++l_index)
            l_change(l_replayed, l_index);
        const QString l_whole = mp_directory->filePath("whole.dat");
        l_replayed.m_saver.Save(l_whole);
        QCOMPARE(ReadFile(m_path), ReadFile(l_whole));

        // The changes left out are in the next save.
        l_fixture.m_saver.Save(m_path);
        Fixture l_next;
        l_next.m_saver.Load(m_path);
        QCOMPARE(l_next.T("in_user_list")->ItemCount(), size_t(l_users));
        QVERIFY(l_next.T("user")->HasItem(Value(QString("late%1").arg(turns - 1)))["in_user_list"].IsNotNull());
        QCOMPARE(l_next.Get("volume"), QString::number(turns + 5));
    }

    // A file not numbered or sorted as the writer does it loads the same: records by id, the later
    // of two with one id standing (the earlier never made), links in id order, once each.
    void idsAndLinksOutOfOrderLoadAsSorted()
    {
        // Ids: 3 global "volume", 1 global "nick"; 2 global_value "7" then 2 "8", 5 "x", 4 "gone".
        const QByteArray l_bytes = Int32(2) + String("global") + '\0' + Int32(2) + Int32(3) + String("volume") +
                                   Int32(1) + String("nick") + String("global_value") + '\0' + Int32(4) + Int32(2) +
                                   String("7") + Int32(5) + String("x") + Int32(2) + String("8") + Int32(4) +
                                   String("gone") + Int32(4) + Int32(3) + Int32(2) + Int32(1) + Int32(5) + Int32(3) +
                                   Int32(2) + Int32(9) + Int32(1);
        WriteFile(m_path, l_bytes);
        Fixture l_fixture;
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.Get("volume"), QString("8"));
        QCOMPARE(l_fixture.Get("nick"), QString("x"));
        QVERIFY(l_fixture.T("global_value")->HasItem("7").IsNull());
        QCOMPARE(l_fixture.T("global_value")->GetItems().Size(), size_t(3));
        QVERIFY(l_fixture.T("global_value")->HasItem("gone")["global"].IsNull());
        QCOMPARE(l_fixture.m_listener.m_told, QStringList{"DataLoaded"});
    }

    // Ids that only go up, with a gap, are not the writer's numbering: the record after the gap
    // loads by its id and keeps its link, and nothing lands beyond the records the file holds.
    void idsThatAscendWithAGapLoadByTheirIds()
    {
        // Ids: 1 global "volume", 2 global_value "7", 4 global_value "8"; one link (4, 1).
        const QByteArray l_bytes = Int32(2) + String("global") + '\0' + Int32(1) + Int32(1) + String("volume") +
                                   String("global_value") + '\0' + Int32(2) + Int32(2) + String("7") + Int32(4) +
                                   String("8") + Int32(1) + Int32(4) + Int32(1);
        WriteFile(m_path, l_bytes);
        Fixture l_fixture;
        l_fixture.m_saver.Load(m_path);
        QCOMPARE(l_fixture.T("global_value")->GetItems().Size(), size_t(2));
        QCOMPARE(l_fixture.Get("volume"), QString("8"));
        QVERIFY(l_fixture.T("global_value")->HasItem("7")["global"].IsNull());
        QCOMPARE(l_fixture.m_listener.m_told, QStringList{"DataLoaded"});
    }

    // A listener of connections hears every restored link as a connection made in full would tell
    // it, in file order; links nobody listens to are restored all the same.
    void restoredLinksAreToldToWhoeverListens_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("nobody") << "" << QStringList();
        QTest::newRow("store") << "store"
                               << QStringList{"store.connected(volume,11)", "store.connected(nick,x)",
                                              "store.connected(alice,met)"};
        QTest::newRow("first type") << "global"
                                    << QStringList{"global.connected(volume,11)", "global.connected(nick,x)"};
        QTest::newRow("second type") << "global_value"
                                     << QStringList{"global_value.connected(11,volume)",
                                                    "global_value.connected(x,nick)"};
        QTest::newRow("pair") << "pair"
                              << QStringList{"pair(global,global_value)(volume,11)",
                                             "pair(global,global_value)(nick,x)"};
        QTest::newRow("reversed pair") << "reversed pair" << QStringList{"pair(user_note,user)(met,alice)"};
    }

    void restoredLinksAreToldToWhoeverListens()
    {
        QFETCH(QString, listener);
        QFETCH(QStringList, told);
        // Ids: 1 global "volume", 2 "nick", 3 global_value "11", 4 "x", 5 user "alice", 6 user_note "met".
        const QByteArray l_bytes = Int32(4) + String("global") + '\0' + Int32(2) + Int32(1) + String("volume") +
                                   Int32(2) + String("nick") + String("global_value") + '\0' + Int32(2) + Int32(3) +
                                   String("11") + Int32(4) + String("x") + String("user") + '\0' + Int32(1) + Int32(5) +
                                   String("alice") + String("user_note") + '\0' + Int32(1) + Int32(6) + String("met") +
                                   Int32(3) + Int32(1) + Int32(3) + Int32(2) + Int32(4) + Int32(5) + Int32(6);
        WriteFile(m_path, l_bytes);
        Fixture l_fixture;
        EventRecorder l_recorder(&l_fixture.m_store);
        if (listener == "store")
            l_recorder.ListenToStore();
        else if (listener == "pair")
            l_recorder.ListenToPair(l_fixture.T("global"), l_fixture.T("global_value"));
        else if (listener == "reversed pair")
            l_recorder.ListenToPair(l_fixture.T("user_note"), l_fixture.T("user"));
        else if (!listener.isEmpty())
            l_recorder.ListenToType(l_fixture.T(listener.toUtf8().constData()));
        l_fixture.m_saver.Load(m_path);
        QStringList l_connections = l_recorder.m_lines;
        l_connections.erase(std::remove_if(l_connections.begin(), l_connections.end(),
                                           [](const QString& i_line) { return i_line.contains(".added("); }),
                            l_connections.end());
        QCOMPARE(l_connections, told);
        QCOMPARE(l_fixture.Get("volume"), QString("11"));
        QCOMPARE(l_fixture.Get("nick"), QString("x"));
        const ItemPtr l_alice = l_fixture.T("user")->HasItem("alice");
        QCOMPARE(l_alice["user_note"].AsString(), QString("met"));
        QCOMPARE(l_fixture.T("user_note")->HasItem("met")["user"], l_alice);
        QCOMPARE(l_fixture.T("global_value")->HasItem("11").GetItems("global").Size(), size_t(1));
    }

    // What the current types cannot hold is skipped; the rest loads.
    void partsTheTypesCannotHoldAreSkipped()
    {
        LogRecorder l_log;
        SetLogSink(&l_log);
        // Ids: 1 global "volume", 2 gone_type "x", 3 global_value "7", 4 user_note "n".
        const QByteArray l_bytes =
            Int32(4) + String("global") + '\0' + Int32(1) + Int32(1) + String("volume") + String("gone_type") + '\0' +
            Int32(1) + Int32(2) + String("x") + String("global_value") + '\0' + Int32(1) + Int32(3) +
            String(QByteArray("7\0tail", 6)) + String("user_note") + '\0' + Int32(1) + Int32(4) + String("n") +
            Int32(3) + Int32(1) + Int32(2) + Int32(1) + Int32(3) + Int32(3) + Int32(4);
        WriteFile(m_path, l_bytes);
        Fixture l_fixture;
        const ItemPtr l_earlierEntry = l_fixture.T("in_user_list")->NewItem();
        l_fixture.m_saver.Load(m_path);
        // The stored value is cut at its zero byte.
        QCOMPARE(l_fixture.Get("volume"), QString("7"));
        // global_value and user_note are not related: skipped, and said so.
        QVERIFY(l_fixture.T("user_note")->GetItem("n")["global_value"].IsNull());
        QCOMPARE(l_log.m_lines.filter("not related").size(), 1);
        QVERIFY(l_log.m_lines.filter("not related").first().startsWith("Configuration Data: "));
        // A value-less item made before the load stays.
        QCOMPARE(l_fixture.T("in_user_list")->GetItems().Size(), size_t(1));
        QVERIFY(l_fixture.T("in_user_list")->GetItems().Contains(l_earlierEntry));
    }
};

QTEST_GUILESS_MAIN(TestDataSaver)
#include "tst_DataSaver.moc"
