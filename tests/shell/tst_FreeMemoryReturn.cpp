#include <QtTest>

#include "shell/CrowdMemoryReturn.h"
#include "shell/FreeMemoryReturn.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#endif

// The allocator's free memory given back a slice at a time, as the client does after a crowd. The
// sanitizers' build has an allocator of its own: the allocator the client links is loaded beside
// it, and what it holds is given back through the same calls the client makes.
class TestFreeMemoryReturn final : public QObject
{
    Q_OBJECT

    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
#if __has_include(<mimalloc.h>)
    using OptionGet = long (*)(mi_option_t);
#endif
    using ProcessInfo = void (*)(size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*);

    void* mp_library = nullptr;
    Malloc mp_malloc = nullptr;
    Free mp_free = nullptr;
    ProcessInfo mp_processInfo = nullptr;

    // Bytes the loaded allocator holds committed.
    size_t Committed() const
    {
        size_t l_unused = 0;
        size_t l_commit = 0;
        mp_processInfo(&l_unused, &l_unused, &l_unused, &l_unused, &l_unused, &l_commit, &l_unused, &l_unused);
        return l_commit;
    }

    // What a crowd's connections make the allocator hold, freed but for one small block in 2,000.
    std::vector<void*> LeaveACrowd(unsigned i_seed) const
    {
        std::mt19937 l_random(i_seed);
        std::vector<void*> l_small;
        std::vector<void*> l_large;
        for (int l_connection = 0; l_connection < 100; ++l_connection) {
            for (int l_record = 0; l_record < 200; ++l_record) {
                const size_t l_bytes = 16 + l_random() % (l_record % 10 == 0 ? 4096 : 400);
                l_small.push_back(mp_malloc(l_bytes));
                std::memset(l_small.back(), 1, l_bytes);
            }
            const size_t l_bytes = (size_t(1) << (12 + l_random() % 7)) + l_random() % 4096;
            l_large.push_back(mp_malloc(l_bytes));
            std::memset(l_large.back(), 2, l_bytes);
        }
        std::shuffle(l_small.begin(), l_small.end(), l_random);
        const size_t l_lasting = l_small.size() / 2000;
        for (size_t l_index = l_lasting; l_index < l_small.size(); ++l_index)
            mp_free(l_small[l_index]);
        for (void* lp_block : l_large)
            mp_free(lp_block);
        l_small.resize(l_lasting);
        return l_small;
    }

private slots:
    void initTestCase()
    {
#if !__has_include(<mimalloc.h>)
        QSKIP("built without the allocator's header");
#else
        mp_library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (mp_library == nullptr)
            QSKIP("the client's allocator is not installed");
        mp_malloc = reinterpret_cast<Malloc>(dlsym(mp_library, "mi_malloc"));
        mp_free = reinterpret_cast<Free>(dlsym(mp_library, "mi_free"));
        mp_processInfo = reinterpret_cast<ProcessInfo>(dlsym(mp_library, "mi_process_info"));
        QVERIFY(mp_malloc != nullptr && mp_free != nullptr && mp_processInfo != nullptr);
#endif
    }

    // With a slice too short for more than one call, the return takes a slice for each call, the
    // allocator's delay is its own again between slices, and the memory the crowd left is given back.
    void GivesBackASliceAtATime()
    {
#if __has_include(<mimalloc.h>)
        const auto lp_optionGet = reinterpret_cast<OptionGet>(dlsym(mp_library, "mi_option_get"));
        const long l_delay = lp_optionGet(mi_option_decommit_delay);
        const size_t l_before = Committed();
        const std::vector<void*> l_lasting = LeaveACrowd(1);
        const size_t l_left = Committed();
        QVERIFY(l_left > l_before);
        FreeMemoryReturn l_return;
        int l_slices = 0;
        while (!l_return.Step(0)) {
            ++l_slices;
            QCOMPARE(lp_optionGet(mi_option_decommit_delay), l_delay);
        }
        QCOMPARE(lp_optionGet(mi_option_decommit_delay), l_delay);
        // A collect, a probe or more of each kind, their frees, and the last collect.
        QVERIFY2(l_slices > 5, qPrintable(QString::number(l_slices)));
        QCOMPARE(l_return.Steps(), l_slices + 1);
        QVERIFY(l_return.Done());
        QVERIFY(l_return.Step());
        const size_t l_after = Committed();
        QVERIFY2(l_after < l_left,
                 qPrintable(QStringLiteral("%1 committed before, %2 after").arg(l_left).arg(l_after)));
        for (void* lp_block : l_lasting)
            mp_free(lp_block);
#endif
    }

    // Left part-way, it gives the allocator back what its probes took.
    void EndedPartWay()
    {
#if __has_include(<mimalloc.h>)
        const std::vector<void*> l_lasting = LeaveACrowd(2);
        const size_t l_left = Committed();
        {
            FreeMemoryReturn l_return;
            for (int l_slice = 0; l_slice < 40; ++l_slice)
                QVERIFY(!l_return.Step(0));
        }
        FreeMemoryReturn l_whole;
        while (!l_whole.Step()) {
        }
        QVERIFY(Committed() < l_left);
        for (void* lp_block : l_lasting)
            mp_free(lp_block);
#endif
    }

    // The client's checks: once a crowd has gone, its return runs a slice a turn until it is done.
    void CrowdGoneRunsTheSlicesOnTheLoop()
    {
        int l_connections = 0;
        CrowdMemoryReturn l_return([&]() { return l_connections; }, []() { return qint64(0); });
        l_connections = 500;
        QVERIFY(!l_return.Check());
        QVERIFY(!l_return.Returning());
        l_connections = 0;
        QVERIFY(l_return.Check());
        QTRY_VERIFY(!l_return.Returning());
        // The next check gives back again, as a crowd's last connections end.
        QVERIFY(l_return.Check());
        QTRY_VERIFY(!l_return.Returning());
    }
};

QTEST_GUILESS_MAIN(TestFreeMemoryReturn)
#include "tst_FreeMemoryReturn.moc"
