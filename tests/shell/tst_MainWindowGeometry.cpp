#include <QMoveEvent>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/MainWindow.h"
#include "shell/MainWindowSizeProxy.h"
#include "store/save/DataSaver.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"
#include "toolkit/SizeManager.h"
#include "toolkit/UserPrompt.h"

// The main window's remembered geometry: a run that ends maximised keeps the normal geometry it
// had before, and the next run restores that.
class TestMainWindowGeometry final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    MainWindow* mp_window = nullptr;

    QString DataFile() const { return m_home.path() + "/.Quillfen"; }

    static QRect Recorded()
    {
        const ItemPtr l_record = d["sizer_window"]->HasItem(Value("main_window"));
        return QRect(l_record["sizer_x"].AsInt(), l_record["sizer_y"].AsInt(), l_record["sizer_width"].AsInt(),
                     l_record["sizer_height"].AsInt());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        UserPrompt::SetAnswerer([](const UserPrompt::Request&) { return UserPrompt::Answer(); });
        mp_window = new MainWindow;
        mp_window->show();
        mp_window->Init();
    }

    void MaximisedWindowKeepsItsNormalRecords()
    {
        // Within the offscreen screen (800 by 600) and above the window's least size.
        const QRect l_normal(60, 30, 700, 560);
        mp_window->setGeometry(l_normal);
        QTRY_COMPARE_WITH_TIMEOUT(Recorded(), l_normal, TestSupport::kSlowMachineWaitMs);

        mp_window->setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY_WITH_TIMEOUT(mp_window->isMaximized(), TestSupport::kSlowMachineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mp_window->geometry() != l_normal, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(Recorded(), l_normal);

        // Moves and resizes while maximised, as a window manager reports them (the program's own
        // move or resize would end the maximised state).
        QMoveEvent l_move(QPoint(3, 4), mp_window->pos());
        QCoreApplication::sendEvent(mp_window, &l_move);
        QResizeEvent l_resize(QSize(1280, 781), mp_window->size());
        QCoreApplication::sendEvent(mp_window, &l_resize);
        QVERIFY(mp_window->isMaximized());
        QCOMPARE(Recorded(), l_normal);

        mp_window->SaveData();
    }

    // The next run: the types and the data file, then the window registers and gets the normal
    // geometry back.
    void NextRunRestoresTheNormalGeometry()
    {
        delete mp_window;
        mp_window = nullptr;
        d.RemoveAllItems();
        SizeManager l_sizes;
        DataSaver l_saver;
        l_saver.Load(DataFile());
        QWidget l_next;
        l_next.setGeometry(0, 0, 100, 100);
        MainWindowSizeProxy l_proxy(&l_next);
        l_sizes.RegisterResizableWindow("main_window", &l_proxy);
        QCOMPARE(l_next.geometry(), QRect(60, 30, 700, 560));
    }

    void cleanupTestCase()
    {
        delete mp_window;
        UserPrompt::SetAnswerer(nullptr);
    }
};

QTEST_MAIN(TestMainWindowGeometry)
#include "tst_MainWindowGeometry.moc"
