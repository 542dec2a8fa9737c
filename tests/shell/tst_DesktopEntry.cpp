/*
 * Compares values in the desktop entry with Application::Name(), then checks that a constructed
 * Application gives Qt that same name for the program and for its desktop file.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "shell/Application.h"

#include <memory>

// The desktop entry that the package installs names the program as the program names itself, so
// the desktop finds the running window's entry (and icon) by its class.
class TestDesktopEntry final : public QObject
{
    Q_OBJECT

    static QString EntryValue(const QString& i_key)
    {
        QFile l_file(QStringLiteral(QUILLFEN_DESKTOP_ENTRY));
        if (!l_file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString();
        // The equals sign is part of the prefix, so a longer key with the same beginning does not
        // match.
        const QString l_prefix = i_key + QLatin1Char('=');
        while (!l_file.atEnd()) {
            const QString l_line = QString::fromUtf8(l_file.readLine()).trimmed();
            if (l_line.startsWith(l_prefix))
                return l_line.mid(l_prefix.size());
        }
        return QString();
    }

private slots:
    void EntryNamesTheApplication_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("window class") << "StartupWMClass";
        QTest::newRow("command") << "Exec";
        QTest::newRow("icon") << "Icon";
    }

    void EntryNamesTheApplication()
    {
        QFETCH(QString, key);
        // The whole value is compared, so a command followed by arguments would fail.
        QCOMPARE(EntryValue(key), Application::Name());
    }

    void ApplicationTakesItsNameWhateverTheBinaryIsCalled()
    {
        QTemporaryDir l_temporary;
        QVERIFY(l_temporary.isValid());
        // Set before the application is built. With a fresh temporary folder and a random id it
        // meets no other running client.
        qputenv("TMPDIR", l_temporary.path().toLocal8Bit());
        int l_argc = 1;
        // Qt would derive the name renamed-client from this path if none were set.
        char l_binary[] = "/opt/elsewhere/renamed-client";
        char* l_argv[] = {l_binary, nullptr};
        auto lp_application =
            std::make_unique<Application>(QUuid::createUuid().toString(QUuid::WithoutBraces), l_argc, l_argv);
        QVERIFY(!lp_application->isRunning());
        QCOMPARE(QCoreApplication::applicationName(), Application::Name());
        QCOMPARE(QGuiApplication::desktopFileName(), Application::Name());
    }
};

// The test builds its own application, and Qt allows one at a time, so the main function makes
// none.
QTEST_APPLESS_MAIN(TestDesktopEntry)
#include "tst_DesktopEntry.moc"
