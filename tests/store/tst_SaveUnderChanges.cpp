// A background save while the store changes between its slices: the file it writes is, byte for
// byte, what a save in one call writes of the store at the moment the save (last) began, and loading
// it gives the model of that moment.
//
// The random test runs a fixed set of seeds. QUILLFEN_TEST_SEED=<n> runs seed n alone (its failure
// names the seed); QUILLFEN_TEST_SEEDS=<count> runs seeds 1 to count instead, for a longer run.

#include "store/SliceBudget.h"
#include "tests/store/SaveRig.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <random>

namespace {

QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
}

// Drives saves of a rig: each background save's moment is captured as it begins, and checked when
// it ends. The first fault found is kept.
class SaveDriver final
{
public:
    SaveDriver(SaveRig& io_rig, const QString& i_path)
        : m_rig(io_rig)
        , m_path(i_path)
    {
        m_rig.m_saver.SetImageStartListener([this] {
            m_momentBytes = m_rig.SavedBytes();
            m_momentModel = m_rig.CurrentModel();
            ++m_moments;
        });
    }
    ~SaveDriver() { m_rig.m_saver.SetImageStartListener(nullptr); }

    // Told in the done callback of a save that ended, before anything else happens.
    std::function<void()> m_afterEnd;

    bool StartBackground()
    {
        const quint64 l_save = ++m_saves;
        const bool l_started = m_rig.m_saver.SaveInBackground(m_path, [this, l_save](bool i_written) {
            if (l_save != m_saves) {
                Fail(QString("a save cut short (%1) was told it ended").arg(l_save));
                return;
            }
            if (!i_written)
                Fail("a background save failed: " + m_rig.m_saver.LastFailure());
            Check("background save");
            ++m_ended;
            if (m_afterEnd)
                m_afterEnd();
        });
        if (!l_started)
            --m_saves;
        return l_started;
    }

    // The exit save: whole in the call, cutting short a background save under way.
    void SaveWhole()
    {
        ++m_saves;
        m_rig.m_saver.Save(m_path);
        if (ReadFile(m_path) != m_rig.SavedBytes())
            Fail("a whole save wrote something else");
        if (m_rig.m_saver.IsSavingInBackground())
            Fail("a background save outlived Save");
    }

    // Turns of the event loop until no save runs.
    bool WaitForTheEnd()
    {
        QElapsedTimer l_waited;
        l_waited.start();
        while (m_rig.m_saver.IsSavingInBackground() && l_waited.elapsed() < TestSupport::kSlowMachineWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return !m_rig.m_saver.IsSavingInBackground();
    }

    void Fail(const QString& i_fault)
    {
        if (m_fault.isEmpty())
            m_fault = i_fault;
    }

    QString m_fault;
    int m_ended = 0;
    int m_moments = 0;

private:
    void Check(const char* ip_what)
    {
        const QByteArray l_file = ReadFile(m_path);
        if (l_file != m_momentBytes) {
            Fail(QString("%1: the file (%2 bytes) is not the store at its moment (%3 bytes)")
                     .arg(ip_what)
                     .arg(l_file.size())
                     .arg(m_momentBytes.size()));
            return;
        }
        const QStringList l_loaded = SaveRig::Loaded(l_file);
        const QStringList l_expected = SaveRig::Expected(m_momentModel);
        if (l_loaded != l_expected) {
            QStringList l_missing = l_expected;
            QStringList l_extra = l_loaded;
            for (const QString& l_line : l_loaded)
                l_missing.removeOne(l_line);
            for (const QString& l_line : l_expected)
                l_extra.removeOne(l_line);
            Fail(QString("%1: loaded, the file is not the model of its moment; missing [%2], extra [%3]")
                     .arg(ip_what, l_missing.mid(0, 6).join(", "), l_extra.mid(0, 6).join(", ")));
        }
    }

    SaveRig& m_rig;
    QString m_path;
    quint64 m_saves = 0;
    QByteArray m_momentBytes;
    SaveRig::Model m_momentModel;
};

// Random changes to a rig, chosen by a generator or by a fuzzer's bytes.
class Changer final
{
public:
    Changer(SaveRig& io_rig, std::function<quint32(quint32)> i_pick)
        : m_rig(io_rig)
        , m_pick(std::move(i_pick))
    {}

    std::string ValueOf(int i_type) { return "v" + std::to_string(m_pick(i_type == SaveRig::Key ? 60 : 30)); }

    int AnyAlive(int i_type)
    {
        const std::vector<int> l_alive = m_rig.Alive(i_type);
        return l_alive.empty() ? -1 : l_alive[m_pick(quint32(l_alive.size()))];
    }

    int AnyValuedType()
    {
        static const int s_valued[] = {SaveRig::Key,  SaveRig::Value_, SaveRig::User,
                                       SaveRig::Note, SaveRig::Room,   SaveRig::Joined};
        return s_valued[m_pick(6)];
    }

    void Populate(int i_size)
    {
        for (int l_index = 0; l_index < i_size; ++l_index)
            Change(m_pick(4));
    }

    // One change; i_kind below 4 only makes and links.
    void Change(quint32 i_kind)
    {
        switch (i_kind % 12) {
        case 0: {
            const int l_type = AnyValuedType();
            m_rig.Make(l_type, ValueOf(l_type));
            break;
        }
        case 1: m_rig.Make(m_pick(2) ? SaveRig::Entry : SaveRig::Tag); break;
        case 2:
        case 3:
        case 4: {
            const SaveRig::Relation& l_relation = SaveRig::Relations()[m_pick(quint32(SaveRig::Relations().size()))];
            const int l_first = AnyAlive(l_relation.m_first);
            const int l_second = AnyAlive(l_relation.m_second);
            if (l_first >= 0 && l_second >= 0)
                m_rig.Link(l_first, l_second);
            break;
        }
        case 5: {
            // Unlinks a pair, linked or never linked.
            const SaveRig::Relation& l_relation = SaveRig::Relations()[m_pick(quint32(SaveRig::Relations().size()))];
            const int l_first = AnyAlive(l_relation.m_first);
            const int l_second = AnyAlive(l_relation.m_second);
            if (l_first >= 0 && l_second >= 0)
                m_rig.Unlink(l_first, l_second);
            break;
        }
        case 6: {
            const auto& l_links = m_rig.CurrentModel().m_links;
            if (!l_links.empty()) {
                auto l_link = l_links.begin();
                std::advance(l_link, m_pick(quint32(l_links.size())));
                const std::pair<int, int> l_pair = *l_link;
                m_rig.Unlink(l_pair.first, l_pair.second);
                // Sometimes linked again at once.
                if (m_pick(2))
                    m_rig.Link(l_pair.first, l_pair.second);
            }
            break;
        }
        case 7: {
            const int l_id = AnyAlive(int(m_pick(SaveRig::TypeCount)));
            if (l_id >= 0)
                m_rig.Remove(l_id);
            break;
        }
        case 8: {
            // Removed and made again under the same value, linked to one of its partners.
            const int l_type = AnyValuedType();
            const int l_id = AnyAlive(l_type);
            if (l_id < 0)
                break;
            const std::string l_value = m_rig.CurrentModel().m_things[size_t(l_id)].m_value;
            int l_partner = -1;
            for (const std::pair<int, int>& l_link : m_rig.CurrentModel().m_links) {
                if (l_link.first == l_id || l_link.second == l_id)
                    l_partner = l_link.first == l_id ? l_link.second : l_link.first;
            }
            m_rig.Remove(l_id);
            const int l_again = m_rig.Make(l_type, l_value);
            if (l_partner >= 0 && m_rig.IsAlive(l_partner))
                m_rig.Link(l_again, l_partner);
            break;
        }
        case 9: {
            // A key moves to another value: its One end lets the old one go.
            const int l_key = AnyAlive(SaveRig::Key);
            if (l_key >= 0)
                m_rig.Link(l_key, m_rig.Make(SaveRig::Value_, ValueOf(SaveRig::Value_)));
            break;
        }
        case 10: {
            // Many at once: a third of one type.
            const std::vector<int> l_alive = m_rig.Alive(int(m_pick(SaveRig::TypeCount)));
            for (const int l_id : l_alive) {
                if (m_pick(3) == 0)
                    m_rig.Remove(l_id);
            }
            break;
        }
        case 11:
            // What nothing reaches goes, a few items a turn.
            if (!m_rig.m_store.IsCollecting()) {
                m_rig.m_store.SetCollectionSlice(0, int(2 + m_pick(6)));
                m_rig.m_store.RemoveDisconnectedItemsInSlices([](int) {});
            }
            break;
        }
    }

private:
    SaveRig& m_rig;
    std::function<quint32(quint32)> m_pick;
};

}  // namespace

class TestSaveUnderChanges final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> mp_directory;

    // One seed: a store of a few hundred items, saves in the background in slices of random size
    // with random changes between them, saves chained from the done callback, exit saves part-way
    // and right after, and a save started right after one. Empty, or the first fault.
    QString RunSeed(quint32 i_seed)
    {
        std::mt19937 l_random(i_seed);
        const auto l_pick = [&l_random](quint32 i_below) { return i_below == 0 ? 0 : quint32(l_random() % i_below); };
        SaveRig l_rig;
        Changer l_changer(l_rig, l_pick);
        l_changer.Populate(int(200 + l_pick(300)));
        const QString l_path = mp_directory->filePath(QString("seed%1.dat").arg(i_seed));
        SaveDriver l_driver(l_rig, l_path);
        const quint32 l_largestSlice = 1 + l_pick(40);
        l_rig.m_saver.SetSlice([&] { return SliceBudget(0, int(1 + l_pick(l_largestSlice))); });
        l_driver.m_afterEnd = [&] {
            // The done callback is where the next save may start.
            const quint32 l_next = l_pick(4);
            if (l_next == 0)
                l_driver.StartBackground();
            else if (l_next == 1)
                l_driver.SaveWhole();
        };
        const int l_turns = int(100 + l_pick(150));
        for (int l_turn = 0; l_turn < l_turns && l_driver.m_fault.isEmpty(); ++l_turn) {
            if (!l_rig.m_saver.IsSavingInBackground() && l_pick(3) == 0)
                l_driver.StartBackground();
            else if (l_rig.m_saver.IsSavingInBackground() && l_pick(30) == 0) {
                l_driver.SaveWhole();
                if (l_pick(2))
                    l_driver.StartBackground();
            }
            const quint32 l_changes = l_pick(4) == 0 ? 0 : l_pick(5);
            for (quint32 l_change = 0; l_change < l_changes; ++l_change)
                l_changer.Change(l_pick(12));
            QCoreApplication::processEvents();
        }
        l_driver.m_afterEnd = nullptr;
        if (!l_driver.WaitForTheEnd())
            l_driver.Fail("a background save never ended");
        while (l_rig.m_store.IsCollecting())
            QCoreApplication::processEvents();
        l_rig.m_saver.SetSlice(nullptr);
        if (!l_driver.m_fault.isEmpty())
            return QString("seed %1: %2").arg(i_seed).arg(l_driver.m_fault);
        return QString();
    }

    // The scripted cases: one save in slices of three units over a store built by a fixed seed; the
    // first changes spend its fresh starts, the change at turn five is the case's.
    void RunScript(const std::function<void(SaveRig&, int)>& i_script)
    {
        std::mt19937 l_random(7);
        const auto l_pick = [&l_random](quint32 i_below) { return i_below == 0 ? 0 : quint32(l_random() % i_below); };
        SaveRig l_rig;
        Changer l_changer(l_rig, l_pick);
        l_changer.Populate(300);
        // Keys enough that their section, the first, outlasts the script; values to move four of
        // them to, made now, so that the first changes make no item.
        std::vector<int> l_keys;
        std::vector<int> l_values;
        for (int l_key = 0; l_key < 40; ++l_key) {
            l_keys.push_back(l_rig.Make(SaveRig::Key, "key " + std::to_string(l_key)));
            l_rig.Link(l_keys.back(), l_rig.Make(SaveRig::Value_, "value " + std::to_string(l_key % 8)));
            if (l_key < 4)
                l_values.push_back(l_rig.Make(SaveRig::Value_, "moved " + std::to_string(l_key)));
        }
        const QString l_path = mp_directory->filePath("scripted.dat");
        SaveDriver l_driver(l_rig, l_path);
        l_rig.m_saver.SetSlice([] { return SliceBudget(0, 3); });
        QVERIFY(l_driver.StartBackground());
        for (int l_turn = 0; l_rig.m_saver.IsSavingInBackground(); ++l_turn) {
            if (l_turn < 4)
                l_rig.Link(l_keys[size_t(l_turn)], l_values[size_t(l_turn)]);
            else
                i_script(l_rig, l_turn);
            QCoreApplication::processEvents();
            QVERIFY(l_turn < 100000);
        }
        QCOMPARE(l_driver.m_ended, 1);
        // Started at its beginning and three times again.
        QCOMPARE(l_driver.m_moments, 4);
        QCOMPARE(l_driver.m_fault, QString());
    }

private slots:
    void init()
    {
        // Memory-backed where there is one: every save syncs its file, and a test makes hundreds.
        mp_directory.reset(QDir("/dev/shm").exists() ? new QTemporaryDir("/dev/shm/quillfen-save-XXXXXX")
                                                     : new QTemporaryDir);
        QVERIFY(mp_directory->isValid());
    }

    // Each a change that the save must leave out, or keep as it was, once it no longer starts
    // again.
    void aChangeAfterTheLastFreshStartIsNotInTheFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the first item made since, of a type saved whole") << "note made";
        QTest::newRow("a user that was not saved linked to an entry made since") << "user listed";
        QTest::newRow("items removed before their section is read") << "entries removed";
        QTest::newRow("a linked pair unlinked and linked again") << "relinked";
        QTest::newRow("a room's link to what qualifies it, a type not saved, removed") << "room left";
        QTest::newRow("a user and a note never linked, unlinked") << "never linked";
    }

    void aChangeAfterTheLastFreshStartIsNotInTheFile()
    {
        QFETCH(QString, change);
        RunScript([&change](SaveRig& io_rig, int i_turn) {
            if (i_turn != 5)
                return;
            if (change == "note made") {
                io_rig.Make(SaveRig::Note, "late note");
            } else if (change == "user listed") {
                // A user with no entry and no note: not saved when the save began.
                for (const int l_user : io_rig.Alive(SaveRig::User)) {
                    bool l_qualified = false;
                    for (const std::pair<int, int>& l_link : io_rig.CurrentModel().m_links) {
                        const int l_other = l_link.first == l_user    ? l_link.second
                                            : l_link.second == l_user ? l_link.first
                                                                      : -1;
                        l_qualified = l_qualified || (l_other >= 0 && io_rig.TypeOf(l_other) != SaveRig::Room &&
                                                      io_rig.TypeOf(l_other) != SaveRig::Online);
                    }
                    if (!l_qualified) {
                        io_rig.Link(l_user, io_rig.Make(SaveRig::Entry));
                        return;
                    }
                }
                QFAIL("no user without an entry or a note");
            } else if (change == "entries removed") {
                for (const int l_entry : io_rig.Alive(SaveRig::Entry))
                    io_rig.Remove(l_entry);
            } else if (change == "relinked" || change == "room left") {
                const int l_type = change == "relinked" ? SaveRig::Note : SaveRig::Joined;
                const std::set<std::pair<int, int>> l_links = io_rig.CurrentModel().m_links;
                for (const std::pair<int, int>& l_link : l_links) {
                    if (io_rig.TypeOf(l_link.first) == l_type || io_rig.TypeOf(l_link.second) == l_type) {
                        QVERIFY(io_rig.Unlink(l_link.first, l_link.second));
                        if (change == "relinked")
                            io_rig.Link(l_link.first, l_link.second);
                    }
                }
            } else if (change == "never linked") {
                const std::vector<int> l_notes = io_rig.Alive(SaveRig::Note);
                for (const int l_user : io_rig.Alive(SaveRig::User)) {
                    for (const int l_note : l_notes)
                        io_rig.Unlink(l_user, l_note);
                }
            }
        });
    }

    void randomChangesBetweenRandomSlices()
    {
        quint32 l_first = 1;
        quint32 l_count = 24;
        bool l_ok = false;
        const quint32 l_seed = quint32(qEnvironmentVariableIntValue("QUILLFEN_TEST_SEED", &l_ok));
        if (l_ok) {
            l_first = l_seed;
            l_count = 1;
        } else if (const int l_seeds = qEnvironmentVariableIntValue("QUILLFEN_TEST_SEEDS"); l_seeds > 0) {
            l_count = quint32(l_seeds);
        }
        QStringList l_faults;
        for (quint32 l_index = 0; l_index < l_count && l_faults.size() < 5; ++l_index) {
            const QString l_fault = RunSeed(l_first + l_index);
            if (!l_fault.isEmpty())
                l_faults << l_fault;
        }
        QVERIFY2(l_faults.isEmpty(), qPrintable(l_faults.join("\n")));
    }
};

QTEST_GUILESS_MAIN(TestSaveUnderChanges)
#include "tst_SaveUnderChanges.moc"
