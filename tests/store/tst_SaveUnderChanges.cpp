// A background save while the store changes between its slices: the file it writes is, byte for
// byte, what a save in one call writes of the store at the moment the save (last) began, and loading
// it gives the model of that moment.
//
// The random test runs a fixed set of seeds. QUILLFEN_TEST_SEED=<n> runs seed n alone (its failure
// names the seed); QUILLFEN_TEST_SEEDS=<count> runs seeds 1 to count instead, for a longer run.

#include "store/base/SliceBudget.h"
#include "tests/store/SaveChanger.h"
#include "tests/store/SaveDriver.h"
#include "tests/store/SaveRig.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestSeeds.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <functional>
#include <memory>
#include <random>

class TestSaveUnderChanges final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> mp_directory;
    // Tags of one note the scripted store holds beside the rest.
    int m_scriptHubTags = 0;

    // One seed: a store of a few hundred items, saves in the background in slices of random size
    // with random changes between them, saves chained from the done callback, exit saves part-way
    // and right after, and a save started right after one. Empty, or the first fault.
    QString RunSeed(quint32 i_seed)
    {
        std::mt19937 l_random(i_seed);
        const auto l_pick = [&l_random](quint32 i_below) { return i_below == 0 ? 0 : quint32(l_random() % i_below); };
        SaveRig l_rig;
        SaveChanger l_changer(l_rig, l_pick);
        l_changer.Populate(int(200 + l_pick(300)));
        if (l_pick(2) == 0)
            l_changer.PopulateHub(int(300 + l_pick(700)));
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
        const QString l_fault = l_driver.Settle();
        return l_fault.isEmpty() ? QString() : QString("seed %1: %2").arg(i_seed).arg(l_fault);
    }

    // The scripted cases: one save in slices of three units over a store built by a fixed seed; the
    // first changes spend its fresh starts, the change at turn five is the case's.
    void RunScript(const std::function<void(SaveRig&, int)>& i_script)
    {
        std::mt19937 l_random(7);
        const auto l_pick = [&l_random](quint32 i_below) { return i_below == 0 ? 0 : quint32(l_random() % i_below); };
        SaveRig l_rig;
        SaveChanger l_changer(l_rig, l_pick);
        l_changer.Populate(300);
        if (m_scriptHubTags > 0)
            l_changer.PopulateHub(m_scriptHubTags);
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
        // Its partners' ids are looked up over several slices, with changes between them.
        QTest::newRow("a note's thousand tags removed, unlinked and added at every turn") << "hub";
    }

    void aChangeAfterTheLastFreshStartIsNotInTheFile()
    {
        QFETCH(QString, change);
        m_scriptHubTags = change == "hub" ? 1000 : 0;
        RunScript([&change](SaveRig& io_rig, int i_turn) {
            if (change == "hub") {
                // The note with the most tags: the one the script gave a thousand.
                std::map<int, std::vector<int>> l_tagsOf;
                for (const std::pair<int, int>& l_link : io_rig.CurrentModel().m_links) {
                    for (const auto& [l_note, l_tag] : {l_link, std::make_pair(l_link.second, l_link.first)}) {
                        if (io_rig.TypeOf(l_note) == SaveRig::Note && io_rig.TypeOf(l_tag) == SaveRig::Tag)
                            l_tagsOf[l_note].push_back(l_tag);
                    }
                }
                auto l_hub = l_tagsOf.begin();
                for (auto l_note = l_tagsOf.begin(); l_note != l_tagsOf.end(); ++l_note) {
                    if (l_note->second.size() > l_hub->second.size())
                        l_hub = l_note;
                }
                QVERIFY(l_hub != l_tagsOf.end() && l_hub->second.size() > 100);
                const std::vector<int>& l_tags = l_hub->second;
                io_rig.Remove(l_tags[size_t(i_turn) % l_tags.size()]);
                io_rig.Unlink(l_hub->first, l_tags[size_t(i_turn * 7 + 3) % l_tags.size()]);
                // As many made as lost: the note keeps its thousand tags however long the save runs.
                io_rig.Link(l_hub->first, io_rig.Make(SaveRig::Tag));
                io_rig.Link(l_hub->first, io_rig.Make(SaveRig::Tag));
                return;
            }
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
        const std::vector<quint32> l_seeds = TestSeeds(16);
        QStringList l_faults;
        for (size_t l_index = 0; l_index < l_seeds.size() && l_faults.size() < 5; ++l_index) {
            const QString l_fault = RunSeed(l_seeds[l_index]);
            if (!l_fault.isEmpty())
                l_faults << l_fault;
        }
        QVERIFY2(l_faults.isEmpty(), qPrintable(l_faults.join("\n")));
    }
};

QTEST_GUILESS_MAIN(TestSaveUnderChanges)
#include "tst_SaveUnderChanges.moc"
