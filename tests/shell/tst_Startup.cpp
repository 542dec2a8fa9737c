#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/TestSupport.h"

// The client binary starts headless and can be closed again.
class TestStartup final : public QObject
{
    Q_OBJECT

private slots:
    void StartsAndStops()
    {
        QTemporaryDir l_home;
        QProcess l_client;
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("HOME", l_home.path());
        // A client already running for this user would make this start end at once.
        l_environment.insert("TMPDIR", l_home.path());
        l_client.setProcessEnvironment(l_environment);
        l_client.start(TestSupport::ClientBinary(), QStringList());
        QVERIFY(l_client.waitForStarted());
        QVERIFY(!l_client.waitForFinished(1500));
        l_client.terminate();
        // The exit save and the leak checker's scan are slow on a busy machine.
        QVERIFY(l_client.waitForFinished(60000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_Startup.moc"
