// The folder merge under random changes between random slices, checked against a model
// (tests/support/FolderMergeMachine.h). The test command runs a fixed set of seeds.
//   QUILLFEN_TEST_SEED=<n>    runs that seed alone, with up to QUILLFEN_TEST_CHANGES changes (400);
//   QUILLFEN_TEST_SEEDS=<n>   runs n seeds from QUILLFEN_TEST_FIRST_SEED (1) instead of the fixed
//                             set, for a longer run (with QTEST_FUNCTION_TIMEOUT raised to match).
#include <QtTest>

#include "tests/support/FolderMergeMachine.h"
#include "tests/support/ShareManagers.h"

namespace {

constexpr int kSeeds = 60;
constexpr int kChanges = 400;

quint32 s_seed = 0;
QtMessageHandler s_handler = nullptr;

// A failed assertion ends the program: it names the seed that led there.
void TellSeed(QtMsgType i_type, const QMessageLogContext& i_context, const QString& i_message)
{
    s_handler(i_type, i_context,
              i_type == QtFatalMsg ? QStringLiteral("seed %1: %2").arg(s_seed).arg(i_message) : i_message);
}

}

class TestSharedFolderMergeRandom final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private:
    static QString RunSeed(quint32 i_seed, int i_changes)
    {
        s_seed = i_seed;
        TestSupport::FolderMergeMachine::Choices l_choices(i_seed);
        return TestSupport::FolderMergeMachine(l_choices).Run(i_changes);
    }

private slots:
    void initTestCase()
    {
        StartShareManagers();
        s_handler = qInstallMessageHandler(TellSeed);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(s_handler);
        d.RemoveAllItems();
        StopShareManagers();
    }

    void RandomChangesBetweenSlices()
    {
        const int l_changes = qEnvironmentVariableIsSet("QUILLFEN_TEST_CHANGES")
                                  ? qEnvironmentVariableIntValue("QUILLFEN_TEST_CHANGES")
                                  : kChanges;
        if (qEnvironmentVariableIsSet("QUILLFEN_TEST_SEED")) {
            const quint32 l_seed = quint32(qEnvironmentVariable("QUILLFEN_TEST_SEED").toULong());
            const QString l_failure = RunSeed(l_seed, l_changes);
            QVERIFY2(l_failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(l_seed).arg(l_failure)));
            return;
        }
        const int l_seeds = qEnvironmentVariableIsSet("QUILLFEN_TEST_SEEDS")
                                ? qEnvironmentVariableIntValue("QUILLFEN_TEST_SEEDS")
                                : kSeeds;
        // Every seed runs, so that a long run tells how many fail.
        QString l_first;
        QStringList l_failed;
        const int l_firstSeed = qEnvironmentVariableIsSet("QUILLFEN_TEST_FIRST_SEED")
                                    ? qEnvironmentVariableIntValue("QUILLFEN_TEST_FIRST_SEED")
                                    : 1;
        for (int l_seed = l_firstSeed; l_seed < l_firstSeed + l_seeds; ++l_seed) {
            const QString l_failure = RunSeed(quint32(l_seed), l_changes);
            if (l_failure.isEmpty())
                continue;
            l_failed << QString::number(l_seed);
            if (l_first.isEmpty())
                l_first = QStringLiteral("seed %1: %2").arg(l_seed).arg(l_failure);
        }
        QVERIFY2(l_failed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 seeds failed (%3); the first, %4")
                                                    .arg(l_failed.size())
                                                    .arg(l_seeds)
                                                    .arg(l_failed.join(QLatin1Char(' ')), l_first)));
    }
};

QTEST_GUILESS_MAIN(TestSharedFolderMergeRandom)
#include "tst_SharedFolderMergeRandom.moc"
