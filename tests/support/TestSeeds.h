#pragma once

#include <QString>
#include <QtGlobal>
#include <QtTest>

#include <initializer_list>
#include <vector>

// The seeds a random test runs: its fixed ones in the test command; QUILLFEN_TEST_SEED=<n> reruns seed n
// alone; QUILLFEN_TEST_SEEDS=<count> runs that many from QUILLFEN_TEST_FIRST_SEED (1 unless given), for
// a long run. Seeds that once failed a long run join the fixed ones.
inline std::vector<quint32> TestSeeds(quint32 i_fixedCount, std::initializer_list<quint32> i_onceFailed = {})
{
    bool l_ok = false;
    const quint32 l_chosen = qEnvironmentVariable("QUILLFEN_TEST_SEED").toUInt(&l_ok);
    if (l_ok)
        return {l_chosen};
    const int l_count = qEnvironmentVariableIntValue("QUILLFEN_TEST_SEEDS");
    const quint32 l_first = qEnvironmentVariableIsSet("QUILLFEN_TEST_FIRST_SEED")
                                ? qEnvironmentVariable("QUILLFEN_TEST_FIRST_SEED").toUInt()
                                : 1;
    std::vector<quint32> l_seeds;
    for (quint32 l_seed = l_first; l_seed < l_first + (l_count > 0 ? quint32(l_count) : i_fixedCount); ++l_seed)
        l_seeds.push_back(l_seed);
    if (l_count <= 0)
        l_seeds.insert(l_seeds.end(), i_onceFailed.begin(), i_onceFailed.end());
    return l_seeds;
}

// A table column "seed" with a row for each of TestSeeds.
inline void AddSeedRows(quint32 i_fixedCount, std::initializer_list<quint32> i_onceFailed = {})
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 l_seed : TestSeeds(i_fixedCount, i_onceFailed))
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(l_seed))) << l_seed;
}
