#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <csignal>

#include "peers/wire/CompressedBody.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/save/SaveScheduler.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/SavedSettings.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

namespace {

// The client's data file in a home folder, and the numbered files a save makes beside it.
QString DataFile(const ClientHarness& i_client)
{
    return i_client.HomePath() + "/.Quillfen";
}

QStringList NumberedFiles(const ClientHarness& i_client)
{
    QStringList l_numbered;
    for (const QString& l_name : QDir(i_client.HomePath()).entryList({".Quillfen.*"}, QDir::Files | QDir::Hidden))
        if (QRegularExpression("\\A\\.Quillfen\\.[0-9]+\\z").match(l_name).hasMatch())
            l_numbered << l_name;
    return l_numbered;
}

bool FileHolds(const QString& i_path, const QByteArray& i_bytes)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) && l_file.readAll().contains(i_bytes);
}

// A compressed search result (peer message 9) from bob: one file.
QByteArray SearchResult(quint32 i_token, const QByteArray& i_path, qint64 i_size)
{
    const QByteArray l_body = String("bob") + UInt32(i_token) + UInt32(1) + Byte(1) + String(i_path) + Int64(i_size) +
                              String("") + UInt32(0) + Byte(1) + UInt32(1000) + UInt32(0) + UInt32(0);
    MemStream l_plain;
    l_plain.WriteBuffer(l_body.constData(), size_t(l_body.size()));
    MemStream l_message;
    if (!CompressedBody::Build(9, l_plain, l_message))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(l_message.GetBuffer()), int(l_message.GetWriteIndex()));
}

// A data file of about 4 MB: the account and 4,000 settings of 1,000 bytes each.
QByteArray LargeDataFile()
{
    QTemporaryDir l_folder;
    const QString l_path = l_folder.filePath("data");
    Data l_store;
    DataSaver l_saver(&l_store);
    Settings::DeclareSavedTypes(l_store, l_saver);
    const auto l_set = [&l_store](const QByteArray& i_key, const QByteArray& i_value) {
        l_store[Settings::KeyType]->GetItem(Value(i_key.toStdString())) +=
            l_store[Settings::ValueType]->GetItem(Value(i_value.toStdString()));
    };
    l_set(SettingKey::Username, "alice");
    l_set(SettingKey::Password, "secret");
    l_set(SettingKey::UseUpnp, "no");
    for (int l_index = 0; l_index < 4000; ++l_index)
        l_set("bulk_" + QByteArray::number(l_index), QByteArray::number(l_index).rightJustified(1000, 'x'));
    l_saver.Save(l_path);
    QFile l_file(l_path);
    l_file.open(QIODevice::ReadOnly);
    return l_file.readAll();
}

// Whether the client's store reader reads the file to its end, with the bulk settings in it.
bool IsWholeLargeFile(const QString& i_path)
{
    SavedSettings l_saved(i_path);
    return l_saved.IsLoaded() && l_saved.Read(SettingKey::Username) == "alice" && l_saved.HasValue("bulk_3999");
}

// alice's data file: she logs in at once on a listening port of her own, without UPnP.
QByteArray LoggedInDataFile(quint16 i_port, QList<QPair<const char*, QString>> i_more = {})
{
    i_more.prepend({SettingKey::ObfuscatedListeningPort, "0"});
    i_more.prepend({SettingKey::ListeningPort, QString::number(i_port)});
    i_more.prepend({SettingKey::UseUpnp, "no"});
    i_more.prepend({SettingKey::Password, "secret"});
    i_more.prepend({SettingKey::Username, "alice"});
    return TestSupport::DataFileWithSettings(i_more);
}

}

// The real client saves what the user changes soon after the change, so that a kill loses at
// most the last seconds; and however it is killed while saving, the data file stays readable and
// the numbered file it was writing is cleared away at the next start.
class TestSaveSoonEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void ADownloadAndASettingSurviveAKill()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        ClientHarness l_client(l_server.Address());
        const quint16 l_port = TestSupport::FreePort();
        QVERIFY(l_port != 0);
        QVERIFY(
            l_client.WriteHomeFile(".Quillfen", LoggedInDataFile(l_port, {{SettingKey::FirstOpenTab, "transfers"}})));
        // A search typed before the login would not go out.
        const QStringList l_steps = {"online", "type searchEdit tide",
                                     "doubleclick searchResultsTreeWidget Tide Pools.mp3", "set uploadLimitSpinBox 40"};
        QVERIFY(l_client.WriteHomeFile("ui-script", l_steps.join('\n').toUtf8() + '\n'));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        // A short delay keeps the test quick; the program's own is ten seconds.
        l_client.SetEnvironment(SaveScheduler::kDelayVariable, "300");
        QVERIFY(l_client.Start());

        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(26).isEmpty(), TestSupport::kSlowMachineWaitMs);
        const QByteArray l_search = l_server.FramesWithCode(26).at(0).payload;
        QVERIFY(l_search.endsWith(String("tide")));
        const quint32 l_token = qFromLittleEndian<quint32>(l_search.constData());

        // bob answers over a connection of his own, from where the server says he is.
        l_server.SetStandingReply(3, AddressReply("bob", 0x7f000001, TestSupport::FreePort()));
        TestPeer l_bob("bob");
        const int l_link = l_bob.Connect(l_port, false);
        QVERIFY(l_link >= 0);
        QVERIFY(l_bob.SendFrame(l_link, TestPeer::PeerInit("bob", "P")));
        QVERIFY(l_bob.SendFrame(l_link, SearchResult(l_token, "@@music\\Tide Pools.mp3", 4194304)));
        // The client asks where bob is before it reads on; the reply goes out while the test's loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(!l_server.FramesWithCode(3).isEmpty(), TestSupport::kSlowMachineWaitMs);
        QVERIFY2(l_client.WaitForOutput("ui-script: finished"), l_client.Output().constData());

        // Saved soon, long before the hourly save; then the power goes.
        QTRY_VERIFY_WITH_TIMEOUT(SavedSettings(DataFile(l_client)).Read(SettingKey::UploadSpeedLimit) == "40",
                                 TestSupport::kSlowMachineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(FileHolds(DataFile(l_client), "Tide Pools.mp3"), TestSupport::kSlowMachineWaitMs);
        ::kill(pid_t(l_client.Process().processId()), SIGKILL);
        QVERIFY(l_client.Process().waitForFinished(TestSupport::kSlowMachineWaitMs));
        QCOMPARE(l_client.ExitStatus(), QProcess::CrashExit);

        // The next run shows the download and keeps the limit.
        QVERIFY(l_client.WriteHomeFile("ui-script", "wait downloadsList Tide Pools.mp3\n"));
        const int l_outputBefore = l_client.Output().size();
        QVERIFY(l_client.Start());
        QVERIFY2(l_client.WaitForOutput("ui-script: finished", TestSupport::kSlowMachineWaitMs, l_outputBefore),
                 l_client.Output().constData());
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
        QCOMPARE(SavedSettings(DataFile(l_client)).Read(SettingKey::UploadSpeedLimit), QString("40"));
    }

    // An exit save that cannot be written says why on standard error and ends the run with 1.
    void AFailedExitSaveIsToldOnStandardError()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        ClientHarness l_client(l_server.Address());
        const quint16 l_port = TestSupport::FreePort();
        QVERIFY(l_port != 0);
        QVERIFY(l_client.WriteHomeFile(".Quillfen", LoggedInDataFile(l_port)));
        QVERIFY(l_client.WriteHomeFile("ui-script", "# no steps: the finish says the window is up\n"));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        QVERIFY(l_client.Start());
        QVERIFY2(l_client.WaitForOutput("ui-script: finished"), l_client.Output().constData());

        // A directory where the data file goes: the finished file cannot take its place.
        QVERIFY(QFile::remove(DataFile(l_client)));
        QVERIFY(QDir().mkpath(DataFile(l_client) + "/in the way"));
        QVERIFY(l_client.Stop());

        QCOMPARE(l_client.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(l_client.ExitCode(), 1);
        const QByteArray l_said = "Quillfen: Cannot save " + DataFile(l_client).toUtf8() + " (Is a directory)";
        QVERIFY2(l_client.Output().contains(l_said), l_client.Output().constData());
    }

    void KillsDuringSavesNeverLeaveAnUnreadableFile()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        ClientHarness l_client(l_server.Address());
        const QByteArray l_large = LargeDataFile();
        QVERIFY(l_large.size() > 4000000);
        QVERIFY(l_client.WriteHomeFile(".Quillfen", l_large));
        QVERIFY(l_client.WriteHomeFile("ui-script", "# no steps: the finish says the window is up\n"));
        l_client.SetEnvironment("QUILLFEN_UI_SCRIPT", l_client.HomePath() + "/ui-script");
        const QString l_temporary = DataFile(l_client) + ".1";

        // The exit save writes the whole store; each run is killed at a random moment while that
        // numbered file is being written. A few such kills are enough, and each run of a sanitized
        // client over this file is slow on a busy machine.
        constexpr int kRuns = 20;
        constexpr int kEnoughKillsMidSave = 4;
        int l_killedMidSave = 0;
        int l_run = 0;
        for (; l_run < kRuns && l_killedMidSave < kEnoughKillsMidSave; ++l_run) {
            const int l_outputBefore = l_client.Output().size();
            QVERIFY(l_client.Start());
            QVERIFY2(l_client.WaitForOutput("ui-script: finished", TestSupport::kSlowMachineWaitMs, l_outputBefore),
                     l_client.Output().constData());
            // What an earlier kill left is gone once the client is up.
            QCOMPARE(NumberedFiles(l_client), QStringList());

            l_client.Process().terminate();
            QElapsedTimer l_waited;
            l_waited.start();
            while (!QFileInfo::exists(l_temporary) && l_client.IsRunning() &&
                   l_waited.elapsed() < TestSupport::kSlowMachineWaitMs)
                QThread::usleep(200);
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(pid_t(l_client.Process().processId()), SIGKILL);
            QVERIFY(l_client.Process().waitForFinished(TestSupport::kSlowMachineWaitMs));
            if (QFileInfo::exists(l_temporary))
                ++l_killedMidSave;

            QVERIFY2(IsWholeLargeFile(DataFile(l_client)), qPrintable(QString("run %1").arg(l_run)));
            QVERIFY(!QFileInfo::exists(DataFile(l_client) + ".unreadable"));
        }
        qInfo("%d of %d runs were killed with the numbered file half written", l_killedMidSave, l_run);
        QVERIFY(l_killedMidSave > 0);

        // A last run ends normally: nothing numbered is left, and the file is whole.
        const int l_outputBefore = l_client.Output().size();
        QVERIFY(l_client.Start());
        QVERIFY(l_client.WaitForOutput("ui-script: finished", TestSupport::kSlowMachineWaitMs, l_outputBefore));
        QVERIFY(l_client.Stop());
        QCOMPARE(l_client.ExitCode(), 0);
        QCOMPARE(NumberedFiles(l_client), QStringList());
        QVERIFY(IsWholeLargeFile(DataFile(l_client)));
    }
};

QTEST_GUILESS_MAIN(TestSaveSoonEndToEnd)
#include "tst_SaveSoonEndToEnd.moc"
