/*
 * Starts the real client binary several times and checks which processes stay up. Each client runs
 * in an environment that points its home and temporary folders at directories made for the test,
 * so a client the developer has open takes no part. Every test waits until the first client
 * answers on its socket, then starts another and looks at exit code and process state. The folders
 * are shared by all tests, so each test stops its clients before the next one begins.
 */
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/TestSupport.h"

#include <unistd.h>

// One client per user: a second start with the same home and temporary
// folder ends at once with status 0 and leaves the first running.
class TestSingleInstance final : public QObject
{
    Q_OBJECT

    // A client saves its data on the way out and the leak checker scans it: slow on a busy machine.
    static constexpr int kStopWaitMs = 60000;

    QTemporaryDir m_home;
    QTemporaryDir m_temporary;

    QProcessEnvironment Environment() const
    {
        // Starting from the system environment keeps variables such as the library path; insert()
        // replaces only the three that decide where the client puts its files.
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("HOME", m_home.path());
        l_environment.insert("TMPDIR", m_temporary.path());
        l_environment.insert("XDG_RUNTIME_DIR", m_temporary.path());
        return l_environment;
    }

    void Start(QProcess& io_client, const QStringList& i_arguments = {}) const
    {
        io_client.setProcessEnvironment(Environment());
        // The client's error output goes straight to the test's own, so a sanitizer report shows
        // up in the test log.
        io_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        io_client.start(TestSupport::ClientBinary(), i_arguments);
    }

    // The running instance answers on its local socket once it holds the
    // lock; before that a second start could still win.
    bool InstanceAnswers() const
    {
        QLocalSocket l_probe;
        // The name ends in the user id, QuillfenQt-1000.socket for user 1000. The wait can be
        // short because callers repeat the probe until their own timeout.
        l_probe.connectToServer(QDir(m_temporary.path()).filePath(QString("QuillfenQt-%1.socket").arg(::getuid())));
        return l_probe.waitForConnected(100);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!TestSupport::ClientBinary().isEmpty());
        QVERIFY(m_home.isValid());
        QVERIFY(m_temporary.isValid());
    }

    void SecondStartEndsAtOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("with arguments") << QStringList{"some-file.txt", "--unknown-option"};
    }

    void SecondStartEndsAtOnce()
    {
        QFETCH(QStringList, arguments);

        QProcess l_first;
        Start(l_first);
        QVERIFY(l_first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(InstanceAnswers(), TestSupport::kSlowMachineWaitMs);

        QProcess l_second;
        Start(l_second, arguments);
        QVERIFY(l_second.waitForStarted());
        QVERIFY(l_second.waitForFinished(TestSupport::kSlowMachineWaitMs));
        // An exit code means something only after a normal exit, so the status is compared first.
        QCOMPARE(l_second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(l_second.exitCode(), 0);

        QCOMPARE(l_first.state(), QProcess::Running);
        QVERIFY(InstanceAnswers());
        TestSupport::StopProcess(l_first, kStopWaitMs);
    }

    void KilledInstanceDoesNotBlockTheNext()
    {
        QProcess l_first;
        Start(l_first);
        QVERIFY(l_first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(InstanceAnswers(), TestSupport::kSlowMachineWaitMs);
        // kill() sends SIGKILL, which gives the client no chance to clean up. The listing below
        // needs QDir::System because a socket is not a regular file.
        l_first.kill();
        QVERIFY(l_first.waitForFinished(TestSupport::kSlowMachineWaitMs));
        // The killed one left its lock file and socket behind.
        QVERIFY(!QDir(m_temporary.path()).entryList({"QuillfenQt-*"}, QDir::System | QDir::Files).isEmpty());

        QProcess l_next;
        Start(l_next);
        QVERIFY(l_next.waitForStarted());
        // The leftover socket file cannot satisfy this probe: a connection needs a process
        // listening, so success means l_next has taken over.
        QTRY_VERIFY_WITH_TIMEOUT(InstanceAnswers(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_next.state(), QProcess::Running);

        // A third start shows that l_next really holds the lock and is not merely running beside a
        // stale one.
        QProcess l_third;
        Start(l_third);
        QVERIFY(l_third.waitForFinished(TestSupport::kSlowMachineWaitMs));
        QCOMPARE(l_third.exitCode(), 0);
        QCOMPARE(l_next.state(), QProcess::Running);
        TestSupport::StopProcess(l_next, kStopWaitMs);
    }

    void OtherTemporaryFolderIsAnotherInstance()
    {
        QProcess l_first;
        Start(l_first);
        QVERIFY(l_first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(InstanceAnswers(), TestSupport::kSlowMachineWaitMs);

        QTemporaryDir l_otherTemporary;
        QProcessEnvironment l_environment = Environment();
        // Only TMPDIR differs; HOME and XDG_RUNTIME_DIR stay shared, so the temporary folder alone
        // must separate the two.
        l_environment.insert("TMPDIR", l_otherTemporary.path());
        QProcess l_other;
        l_other.setProcessEnvironment(l_environment);
        l_other.start(TestSupport::ClientBinary(), QStringList());
        QVERIFY(l_other.waitForStarted());
        // This folder is new and empty, so the mere existence of the socket file proves that
        // l_other made it.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(l_otherTemporary.path()).exists(QString("QuillfenQt-%1.socket").arg(::getuid())),
                                 TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_other.state(), QProcess::Running);

        TestSupport::StopProcess(l_other, kStopWaitMs);
        TestSupport::StopProcess(l_first, kStopWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
