#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "server/NewVersionDialog.h"
#include "server/PortForwarder.h"
#include "server/Server.h"
#include "server/ThreadedServices.h"
#include "server/UpdateChecker.h"
#include "shell/MainWindow.h"
#include "shell/OptionsForm.h"
#include "ui_OptionsForm.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestGateway.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "toolkit/UserPrompt.h"

// The main window logged in with UPnP on: the options switch maps and unmaps
// the listening ports on a loopback gateway, the exit removes them, and a newer
// build opens the new-version dialog.
class TestMainWindowUpnpAndUpdates final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    TestServer m_server;
    TestGateway m_gateway;
    MainWindow* mp_window = nullptr;

    static QList<int> OurPorts() { return {5000, 5001}; }

    // A data file holding only the given settings, as the client writes it.
    void WriteDataFile(const QList<QPair<const char*, QString>>& i_settings)
    {
        TestSupport::SaveSettingsDataFile(m_home.path() + "/.Quillfen", i_settings);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(m_server.Listen());
        m_server.AcceptLogins();
        QVERIFY(m_gateway.Start());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("QUILLFEN_SERVER", m_server.Address().toUtf8());
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        qputenv(ThreadedServices::kGatewayVariable, m_gateway.DescriptionUrl().toLatin1());
        // The exit's wait for the router would run out on a busy machine before the worker got to it.
        qputenv(PortForwarder::kExitWaitVariable, QByteArray::number(TestSupport::kSlowMachineWaitMs));
        UserPrompt::SetAnswerer([](const UserPrompt::Request&) { return UserPrompt::Answer(); });
        WriteDataFile({{SettingKey::Username, "alice"},
                       {SettingKey::Password, "secret"},
                       {SettingKey::UseUpnp, "yes"},
                       {SettingKey::ListeningPort, "5000"},
                       {SettingKey::ObfuscatedListeningPort, "5001"}});
        mp_window = new MainWindow;
        mp_window->show();
        mp_window->Init();
        QTRY_VERIFY_WITH_TIMEOUT(gp_server->IsConnected(), TestSupport::kSlowMachineWaitMs);
    }

    void FirstLoginMapsBothPorts()
    {
        QVERIFY(mp_window->Options()->Ui()->uPnPCheckBox->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.Mappings().keys(), OurPorts(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(m_gateway.Mappings().value(5000).description, QString("QuillfenQT"));
    }

    void UntickingRemovesAndTickingMapsAgain()
    {
        m_gateway.SetMapping(6000, {"192.0.2.99", "6000", "someone else", "0"});
        mp_window->Options()->Ui()->uPnPCheckBox->setChecked(false);
        QCOMPARE(Settings::Read(SettingKey::UseUpnp), QString("no"));
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.Mappings().keys(), QList<int>({6000}), TestSupport::kSlowMachineWaitMs);

        mp_window->Options()->Ui()->uPnPCheckBox->setChecked(true);
        QCOMPARE(Settings::Read(SettingKey::UseUpnp), QString("yes"));
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.Mappings().keys(), QList<int>({5000, 5001, 6000}),
                                  TestSupport::kSlowMachineWaitMs);
        // The gateway was found once in the run.
        QCOMPARE(m_gateway.DescriptionRequests(), 1);
    }

    void NewerBuildOpensTheDialog()
    {
        UpdateChecker* lp_checker = mp_window->findChild<UpdateChecker*>();
        QVERIFY(lp_checker != nullptr);
        emit lp_checker->NewVersion(20130201, "http://www.quillfen.net/f/Linux/Q-64bit.tgz", {"Faster"});
        NewVersionDialog* lp_dialog = mp_window->findChild<NewVersionDialog*>();
        QVERIFY(lp_dialog != nullptr);
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!lp_dialog->isModal());
        QVERIFY(lp_dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        lp_dialog->close();
    }

    void ExitRemovesTheMappings()
    {
        delete mp_window;
        mp_window = nullptr;
        // The window waited for the router before it went.
        QCOMPARE(m_gateway.Mappings().keys(), QList<int>({6000}));
    }
};

QTEST_MAIN(TestMainWindowUpnpAndUpdates)
#include "tst_MainWindowUpnpAndUpdates.moc"
