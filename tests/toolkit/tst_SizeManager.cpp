/*
 * Qt Test suite for SizeManager, which remembers window geometry, tree column widths and splitter
 * pane sizes as items in the store d. A typical test registers a view under a name, plays the
 * user's change, then registers another view under that name and checks what it is given, or reads
 * the record straight from d. The store outlives the manager, so replacing mp_manager stands for a
 * new run of the program with the records still there. For the same reason the tests keep to names
 * of their own; a name used twice would start with the other test's record.
 */
#include <QGuiApplication>
#include <QHeaderView>
#include <QRect>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QMenu>
#include <QtTest>

#include <memory>

#include "store/graph/Data.h"
#include "store/save/DataSaver.h"
#include "store/graph/ItemSet.h"
#include "store/graph/Type.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/HeaderFitMenu.h"
#include "toolkit/ResizableWindow.h"
#include "toolkit/SizeManager.h"
#include "toolkit/ValueColumnFit.h"

namespace {

// A window that is only a rectangle; the user's moves are played by Move/Resize.
class FakeWindow final : public ResizableWindow
{
public:
    explicit FakeWindow(const QRect& i_geometry)
        : m_geometry(i_geometry)
    {}

    int GetX() override { return m_geometry.x(); }
    int GetY() override { return m_geometry.y(); }
    int GetWidth() override { return m_geometry.width(); }
    int GetHeight() override { return m_geometry.height(); }
    // The manager's way in: it stores and counts but emits nothing, so a restored geometry is not
    // reported back as a user's move.
    void SetPosition(int i_x, int i_y) override
    {
        m_geometry.moveTo(i_x, i_y);
        ++m_positionsSet;
    }
    void SetSize(int i_width, int i_height) override
    {
        m_geometry.setSize(QSize(i_width, i_height));
        ++m_sizesSet;
    }

    // The rectangle changes before the signal goes out, so a slot that asks GetX() or GetY()
    // already reads the new position. The counters stay as they are, as this is not the manager's
    // doing.
    void Move(int i_x, int i_y)
    {
        m_geometry.moveTo(i_x, i_y);
        emit WindowMoved(i_x, i_y);
    }
    void Resize(int i_width, int i_height)
    {
        m_geometry.setSize(QSize(i_width, i_height));
        emit WindowResized(i_width, i_height);
    }

    QRect m_geometry;
    // Both counters at 0 after a registration prove that the manager left the window alone, which
    // comparing geometry alone could not show if it set equal values.
    int m_positionsSet = 0;
    int m_sizesSet = 0;
};

// Builds three columns with widths 50, 51 and 52, distinct so that a mixed-up column shows in a
// comparison. With i_stretchLast the last section takes the remaining room instead of its 52. A
// parent owns the tree; with a null parent the caller does.
QTreeWidget* NewTree(QWidget* ip_parent, bool i_stretchLast)
{
    auto* lp_tree = new QTreeWidget(ip_parent);
    lp_tree->setColumnCount(3);
    lp_tree->header()->setStretchLastSection(i_stretchLast);
    for (int l_column = 0; l_column < 3; ++l_column)
        lp_tree->header()->resizeSection(l_column, 50 + l_column);
    return lp_tree;
}

// A 400x100 splitter of two panes.
QSplitter* NewSplitter(QWidget* ip_parent)
{
    auto* lp_splitter = new QSplitter(ip_parent);
    lp_splitter->resize(400, 100);
    lp_splitter->addWidget(new QWidget);
    lp_splitter->addWidget(new QWidget);
    return lp_splitter;
}

// HasItem looks up without creating, so an unknown name gives a null ItemPtr. Indexing the record
// with a type name, as in ["sizer_width"], then leads to the connected value item.
ItemPtr WindowRecord(const QString& i_name)
{
    return d["sizer_window"]->HasItem(Value(i_name));
}

// A column record hangs between two items, its tree and its column number. Number items are shared
// by all trees, so column 1 of "shared_tree" is found only through both together.
ItemPtr ColumnRecord(const QString& i_tree, int i_column)
{
    ItemPtr l_tree = d["sizer_tree"]->HasItem(Value(i_tree));
    ItemPtr l_number = d["sizer_tree_column_number"]->HasItem(Value(i_column));
    // A column number that was never recorded may have no item at all; that too means there is no
    // record.
    if (l_tree.IsNull() || l_number.IsNull())
        return ItemPtr();
    return d.GetItem(l_tree, l_number, "sizer_tree_column");
}

// The desktop area without panels or docks. Its corner need not be (0, 0), so tests place their
// windows relative to it. It needs the application object to exist.
QRect Available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

}

class TestSizeManager final : public QObject
{
    Q_OBJECT

    std::unique_ptr<SizeManager> mp_manager;

private slots:
    // Qt Test calls this before each data row as well as each plain test. The _data functions run
    // ahead of it, while mp_manager is still empty, so they may only build rows.
    void init() { mp_manager = std::make_unique<SizeManager>(); }
    void cleanup() { mp_manager.reset(); }

    void TypesAndGlobal()
    {
        QCOMPARE(sizeManager, mp_manager.get());
        // The count is exact: adding or dropping a saved type has to be matched here.
        QCOMPARE(SizeManager::SavedTypeNames().size(), size_t(12));
        for (const std::string& l_name : SizeManager::SavedTypeNames())
            QVERIFY2(d.HasType(l_name), l_name.c_str());
        // This asks the type, not the pointer: column records have no value of their own. They are
        // made with NewItem() and told apart by what they are connected to.
        QVERIFY(d["sizer_tree_column"]->IsNull());
        QCOMPARE(d["sizer_x"]->GetPrimacy(), PrimacyLeaf);
    }

    void WindowGeometryIsRecordedThenRestored()
    {
        // The geometry must fit the screen even after the move and the resize below, since a
        // restore fits it to the screen and the exact comparison would then fail.
        const QRect l_first(Available().topLeft() + QPoint(10, 20), QSize(300, 200));
        FakeWindow l_window(l_first);
        mp_manager->RegisterResizableWindow("restored_window", &l_window);
        // The name has no record yet, so registering it must not touch the window.
        QCOMPARE(l_window.m_positionsSet + l_window.m_sizesSet, 0);
        l_window.Move(l_first.x() + 5, l_first.y() + 6);
        l_window.Resize(320, 240);
        QCOMPARE(WindowRecord("restored_window")["sizer_width"].AsInt(), 320);

        // Next run: the window starts elsewhere and gets the recorded geometry.
        mp_manager = std::make_unique<SizeManager>();
        FakeWindow l_next(QRect(0, 0, 640, 480));
        mp_manager->RegisterResizableWindow("restored_window", &l_next);
        // With the screen's corner at (0, 0) this is x 10 + 5 = 15, y 20 + 6 = 26 and size
        // 320x240; nothing of the 640x480 start remains.
        QCOMPARE(l_next.m_geometry, QRect(l_first.x() + 5, l_first.y() + 6, 320, 240));
    }

    void WindowGeometryComesBackThroughTheDataFile()
    {
        QTemporaryDir l_directory;
        QVERIFY(l_directory.isValid());
        const QString l_path = l_directory.filePath("data");
        DataSaver l_saver;
        // The assignment builds the new manager before it destroys the one from init(), so two
        // exist for a moment.
        mp_manager = std::make_unique<SizeManager>();
        const QRect l_geometry(Available().topLeft() + QPoint(12, 34), QSize(456, 321));
        {
            FakeWindow l_window(l_geometry);
            mp_manager->RegisterResizableWindow("main_window", &l_window);
            l_window.Resize(460, 330);
            l_saver.Save(l_path);
        }

        // Second run: an empty store, the manager's types, then the load.
        mp_manager.reset();
        // Without this the second registration could find the record still in memory, and the test
        // would pass without the file.
        d.RemoveAllItems();
        mp_manager = std::make_unique<SizeManager>();
        l_saver.Load(l_path);
        FakeWindow l_next(QRect(0, 0, 10, 10));
        mp_manager->RegisterResizableWindow("main_window", &l_next);
        // Only a resize was played, yet the position (12, 34) from the screen's corner has to come
        // back along with the 460x330.
        QCOMPARE(l_next.m_geometry, QRect(l_geometry.topLeft(), QSize(460, 330)));
    }

    void UnusableWindowRecordRestoresNothing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<int>("width");
        QTest::newRow("zero width") << QString() << 0;
        QTest::newRow("negative width") << QString() << -20;
        QTest::newRow("absurd width") << QString() << 2000000000;
        // The rows that take a value away use a good width of 300, so the missing value alone must
        // make the record unusable.
        QTest::newRow("no height") << QString("sizer_height") << 300;
        QTest::newRow("no x") << QString("sizer_x") << 300;
    }

    void UnusableWindowRecordRestoresNothing()
    {
        QFETCH(QString, missing);
        QFETCH(int, width);
        const QString l_name = QString("damaged_") + QTest::currentDataTag();
        // The record is built by hand before the registration: GetItem supplies the item for a
        // value and += connects it to the record.
        ItemPtr l_record = d["sizer_window"]->GetItem(Value(l_name));
        l_record += d["sizer_x"]->GetItem(Value(10));
        l_record += d["sizer_y"]->GetItem(Value(10));
        l_record += d["sizer_width"]->GetItem(Value(width));
        l_record += d["sizer_height"]->GetItem(Value(200));
        if (!missing.isEmpty())
            l_record.Disconnect(missing.toStdString());

        const QRect l_layout(Available().topLeft() + QPoint(30, 40), QSize(500, 400));
        FakeWindow l_window(l_layout);
        mp_manager->RegisterResizableWindow(l_name, &l_window);
        // It is all or nothing: the usable x and y of 10 are not applied either when another value
        // is bad or missing.
        QCOMPARE(l_window.m_positionsSet + l_window.m_sizesSet, 0);
        QCOMPARE(l_window.m_geometry, l_layout);
        // The record now holds what the window has.
        QCOMPARE(l_record["sizer_width"].AsInt(), 500);
        QCOMPARE(l_record["sizer_x"].AsInt(), l_layout.x());
    }

    void RestoredWindowLandsOnAVisibleScreen_data()
    {
        QTest::addColumn<QPoint>("recorded");
        QTest::newRow("far right") << QPoint(100000, 100);
        QTest::newRow("far left") << QPoint(-5000, 100);
        QTest::newRow("above the top") << QPoint(100, -5000);
        // Here most of the window would be visible, but its top edge lies 20 pixels above the
        // usable area, where the title bar could not be grabbed.
        QTest::newRow("title bar just above") << QPoint(Available().x() + 10, Available().y() - 20);
    }

    void RestoredWindowLandsOnAVisibleScreen()
    {
        QFETCH(QPoint, recorded);
        const QString l_name = QString("offscreen_") + QTest::currentDataTag();
        FakeWindow l_first(QRect(recorded, QSize(300, 200)));
        // Registering a name without a record stores the window's present geometry, so no move has
        // to be played first.
        mp_manager->RegisterResizableWindow(l_name, &l_first);

        FakeWindow l_next(QRect(0, 0, 10, 10));
        mp_manager->RegisterResizableWindow(l_name, &l_next);
        // The correction may shift the window but must not change a size that fits.
        QCOMPARE(l_next.m_geometry.size(), QSize(300, 200));
        QVERIFY(Available().contains(l_next.m_geometry.topLeft()));
    }

    // A size recorded on a larger screen is fitted into the one the window opens on, and the window
    // moved so that none of it lies off that screen.
    void RestoredWindowFitsTheScreen_data()
    {
        QTest::addColumn<QRect>("recorded");
        QTest::addColumn<QRect>("restored");
        const QRect l_screen = Available();
        // Expecting the whole available area presumes that it is at most 1920 wide and 1080 high.
        QTest::newRow("full-HD size") << QRect(l_screen.topLeft(), QSize(1920, 1080)) << l_screen;
        // Only the width is cut; the offset of 10 stays, because a height of 200 still fits below
        // it.
        QTest::newRow("too wide") << QRect(l_screen.topLeft() + QPoint(0, 10), QSize(l_screen.width() + 500, 200))
                                  << QRect(l_screen.topLeft() + QPoint(0, 10), QSize(l_screen.width(), 200));
        // QRect::bottomRight() is the last pixel inside, hence 299 and 199. On an 800x600 screen
        // at (0, 0) it is (799, 599), so the window starts at (500, 400) and its 300 columns end
        // at 799.
        QTest::newRow("sticking out right and down")
            << QRect(l_screen.bottomRight() - QPoint(100, 100), QSize(300, 200))
            << QRect(l_screen.bottomRight() - QPoint(299, 199), QSize(300, 200));
        QTest::newRow("fits already") << QRect(l_screen.topLeft() + QPoint(20, 30), QSize(300, 200))
                                      << QRect(l_screen.topLeft() + QPoint(20, 30), QSize(300, 200));
    }

    void RestoredWindowFitsTheScreen()
    {
        QFETCH(QRect, recorded);
        QFETCH(QRect, restored);
        const QString l_name = QString("fitted_") + QTest::currentDataTag();
        ItemPtr l_record = d["sizer_window"]->GetItem(Value(l_name));
        l_record += d["sizer_x"]->GetItem(Value(recorded.x()));
        l_record += d["sizer_y"]->GetItem(Value(recorded.y()));
        l_record += d["sizer_width"]->GetItem(Value(recorded.width()));
        l_record += d["sizer_height"]->GetItem(Value(recorded.height()));
        // The start geometry matches no expected result, so a pass can only come from the record.
        FakeWindow l_window(QRect(0, 0, 10, 10));
        mp_manager->RegisterResizableWindow(l_name, &l_window);
        QCOMPARE(l_window.m_geometry, restored);
    }

    void WindowsShareValueItems()
    {
        const QPoint l_corner = Available().topLeft() + QPoint(100, 100);
        FakeWindow l_one(QRect(l_corner, QSize(300, 200)));
        FakeWindow l_two(QRect(l_corner + QPoint(0, 50), QSize(300, 200)));
        mp_manager->RegisterResizableWindow("sharing_one", &l_one);
        mp_manager->RegisterResizableWindow("sharing_two", &l_two);
        // The store keeps one item per value: two windows with the same x are connected to the
        // same sizer_x item.
        ItemPtr l_sharedX = WindowRecord("sharing_one")["sizer_x"];
        QCOMPARE(WindowRecord("sharing_two")["sizer_x"], l_sharedX);

        // Moving one window must connect its record to another item, not change the value of the
        // shared one, or the second window would move with it at the next start.
        l_one.Move(l_corner.x() + 7, l_corner.y());
        QCOMPARE(WindowRecord("sharing_two")["sizer_x"], l_sharedX);
        QCOMPARE(WindowRecord("sharing_one")["sizer_x"].AsInt(), l_corner.x() + 7);

        // An x nobody holds any more goes at once.
        const Value l_oldX(l_corner.x() + 7);
        l_one.Move(l_corner.x() + 9, l_corner.y());
        QVERIFY(d["sizer_x"]->HasItem(l_oldX).IsNull());
    }

    void TreesOfOneNameShareColumnWidths()
    {
        QWidget l_parent;
        QTreeWidget* lp_first = NewTree(&l_parent, true);
        QTreeWidget* lp_second = NewTree(&l_parent, true);
        // Widths present at registration count as defaults. A resizeSection() after it reaches the
        // manager as a change by the user, which is how these tests play a drag.
        mp_manager->RegisterTreeWidget("shared_tree", lp_first);
        mp_manager->RegisterTreeWidget("shared_tree", lp_second);
        // The widths the view gave are its defaults, no choice of the user's.
        QCOMPARE(d["sizer_tree"]->HasItem(Value("shared_tree")).GetItems("sizer_tree_column").Size(), size_t(0));

        // The new width goes to the other tree of the name at once, not just to a tree registered
        // later.
        lp_first->header()->resizeSection(1, 140);
        QCOMPARE(lp_second->header()->sectionSize(1), 140);
        QCOMPARE(ColumnRecord("shared_tree", 1)["sizer_size"].AsInt(), 140);
        lp_second->header()->resizeSection(0, 90);
        QCOMPARE(lp_first->header()->sectionSize(0), 90);
        // The stretched last section is never recorded.
        lp_first->header()->resizeSection(2, 300);
        QCOMPARE(d["sizer_tree"]->HasItem(Value("shared_tree")).GetItems("sizer_tree_column").Size(), size_t(2));

        // A tree that goes takes its widget item along; a later one gets the widths.
        const Value l_address(static_cast<const QObject*>(lp_first));
        delete lp_first;
        QVERIFY(d["sizer_tree_widget"]->HasItem(l_address).IsNull());
        QTreeWidget* lp_later = NewTree(&l_parent, true);
        mp_manager->RegisterTreeWidget("shared_tree", lp_later);
        QCOMPARE(lp_later->header()->sectionSize(0), 90);
        QCOMPARE(lp_later->header()->sectionSize(1), 140);
    }

    void ColumnWithoutUsableSizeKeepsItsWidth()
    {
        QWidget l_parent;
        QTreeWidget* lp_tree = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("damaged_tree", lp_tree);
        // Widths 60, 61 and 62 give all three columns a record, which the next lines spoil in two
        // ways and change in a third.
        for (int l_column = 0; l_column < 3; ++l_column)
            lp_tree->header()->resizeSection(l_column, 60 + l_column);
        ColumnRecord("damaged_tree", 0).Disconnect("sizer_size");
        // Connecting another sizer_size replaces the recorded one, as column 2 shows by coming
        // back with 77 and not 62.
        ColumnRecord("damaged_tree", 1) += d["sizer_size"]->GetItem(Value(0));
        ColumnRecord("damaged_tree", 2) += d["sizer_size"]->GetItem(Value(77));

        QTreeWidget* lp_next = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("damaged_tree", lp_next);
        // The missing size and the size of 0 are both passed over, leaving the 50 and 51 from
        // NewTree, while column 2 is still restored: one bad column does not spoil the others.
        QCOMPARE(lp_next->header()->sectionSize(0), 50);
        QCOMPARE(lp_next->header()->sectionSize(1), 51);
        QCOMPARE(lp_next->header()->sectionSize(2), 77);
    }

    // Defaults follow the font and the window: only the column the user resized is recorded.
    void OnlyTheResizedColumnIsRecorded()
    {
        QWidget l_parent;
        QTreeWidget* lp_tree = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("chosen_tree", lp_tree);
        QCOMPARE(d["sizer_tree"]->HasItem(Value("chosen_tree")).GetItems("sizer_tree_column").Size(), size_t(0));
        lp_tree->header()->resizeSection(1, 120);
        QCOMPARE(d["sizer_tree"]->HasItem(Value("chosen_tree")).GetItems("sizer_tree_column").Size(), size_t(1));
        QCOMPARE(ColumnRecord("chosen_tree", 1)["sizer_size"].AsInt(), 120);
        QVERIFY(ColumnRecord("chosen_tree", 0).IsNull());
    }

    // A record as an older build left it: the widths it had as defaults, recorded at the first start.
    // Such a width, and one equal to the present default, is no choice: it is dropped at load.
    void RecordedDefaultsAreDropped_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<bool>("kept");
        // 35 is the second of the older widths 25, 35 and 45, so it belongs to column 1; 51 is
        // what NewTree gives that column; 140 is neither.
        QTest::newRow("an older build's default") << 35 << false;
        QTest::newRow("the present default") << 51 << false;
        QTest::newRow("the user's choice") << 140 << true;
    }

    void RecordedDefaultsAreDropped()
    {
        QFETCH(int, recorded);
        QFETCH(bool, kept);
        const ItemPtr l_record = d["sizer_tree"]->GetItem(Value("older_tree"));
        const ItemPtr l_column = d["sizer_tree_column"]->NewItem();
        l_record += l_column;
        l_column += d["sizer_tree_column_number"]->GetItem(Value(1));
        l_column += d["sizer_size"]->GetItem(Value(recorded));

        QWidget l_parent;
        QTreeWidget* lp_tree = NewTree(&l_parent, false);
        // The older build's designed widths were 25, 35 and 45.
        mp_manager->RegisterTreeWidget("older_tree", lp_tree, {25, 35, 45});
        QCOMPARE(lp_tree->header()->sectionSize(1), kept ? recorded : 51);
        QCOMPARE(ColumnRecord("older_tree", 1).IsNotNull(), kept);
        // The three rows share the name "older_tree", so a column record left here would be found
        // by the next row.
        l_record.Remove();
    }

    // The header's menu offers "Fit columns": a column narrowed below its values gets their width,
    // no less than its default, and the narrowed width is forgotten.
    void HeaderMenuFitsColumns()
    {
        QWidget l_parent;
        QTreeWidget* lp_tree = NewTree(&l_parent, false);
        auto* lp_row = new QTreeWidgetItem(lp_tree);
        lp_row->setText(2, QStringLiteral("a value much wider than the column"));
        // A hidden column is left as it is: shown again, it has the width it had.
        lp_row->setText(0, QStringLiteral("a hidden value much wider than its column"));
        lp_tree->setColumnHidden(0, true);
        // Column 0 is already hidden at this point, so the fit has to leave a hidden column alone
        // whose text is wider than its 50.
        mp_manager->RegisterTreeWidget("fitted_tree", lp_tree);
        lp_tree->header()->resizeSection(1, 10);
        lp_tree->header()->resizeSection(2, 10);
        QVERIFY(ColumnRecord("fitted_tree", 1).IsNotNull());

        QCOMPARE(lp_tree->header()->contextMenuPolicy(), Qt::CustomContextMenu);
        HeaderFitMenu* lp_menu = HeaderFitMenu::Of(lp_tree);
        QVERIFY(lp_menu != nullptr);
        const QList<QAction*> l_actions = lp_menu->Menu()->actions();
        QCOMPARE(l_actions.size(), 1);
        QCOMPARE(l_actions.first()->text(), QStringLiteral("Fit columns"));
        // trigger() runs the action without opening the menu, which would wait for input.
        l_actions.first()->trigger();
        // Column 1 has no text in its row, so its default of 51 is the lower limit that applies.
        QCOMPARE(lp_tree->header()->sectionSize(1), 51);
        QVERIFY(lp_tree->header()->sectionSize(2) >
                lp_tree->fontMetrics().horizontalAdvance(QStringLiteral("a value much wider than the column")));
        // Both narrowed columns had a record of 10; the fit must drop both, or the next tree of
        // the name would be narrow again.
        QCOMPARE(d["sizer_tree"]->HasItem(Value("fitted_tree")).GetItems("sizer_tree_column").Size(), size_t(0));
        lp_tree->setColumnHidden(0, false);
        QCOMPARE(lp_tree->header()->sectionSize(0), 50);
    }

    // Hiding a column gives it no width: nothing is recorded, and the other tree of the name keeps
    // the column as it was.
    void AHiddenColumnsWidthIsNoChoice()
    {
        QWidget l_parent;
        QTreeWidget* lp_first = NewTree(&l_parent, false);
        QTreeWidget* lp_second = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("hiding_tree", lp_first);
        mp_manager->RegisterTreeWidget("hiding_tree", lp_second);
        lp_first->header()->resizeSection(1, 120);
        QCOMPARE(lp_second->header()->sectionSize(1), 120);

        // QHeaderView hides a section by resizing it to 0 and reports that like any resize. Taken
        // for the user's width, the 0 would replace the 120 in the record and make the column
        // vanish in the second tree.
        lp_first->setColumnHidden(1, true);
        QCOMPARE(lp_second->header()->sectionSize(1), 120);
        QVERIFY(!lp_second->isColumnHidden(1));
        QCOMPARE(ColumnRecord("hiding_tree", 1)["sizer_size"].AsInt(), 120);
        lp_first->setColumnHidden(1, false);
        QCOMPARE(lp_first->header()->sectionSize(1), 120);

        QTreeWidget* lp_later = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("hiding_tree", lp_later);
        QCOMPARE(lp_later->header()->sectionSize(1), 120);
    }

    // A column of values widened to what it shows follows the values, not the user: its width is
    // not recorded, and the user's own width for it still is.
    void WidthsTheValueColumnFitGivesAreNotRecorded()
    {
        QWidget l_parent;
        QTreeWidget* lp_tree = NewTree(&l_parent, false);
        mp_manager->RegisterTreeWidget("value_tree", lp_tree);
        const ColumnFit::Column l_kind{10, ColumnFit::Content::Sample, {QString(40, 'W')}};
        // The fit is created after the registration, so the manager is already watching when it
        // resizes the column.
        ValueColumnFit l_fit(lp_tree, {{1, l_kind}});
        l_fit.Offer(1, QString(30, 'W'));
        // Makes sure that the fit really widened the column; otherwise the missing record below
        // would prove nothing.
        QVERIFY(lp_tree->columnWidth(1) > 51);
        QCOMPARE(d["sizer_tree"]->HasItem(Value("value_tree")).GetItems("sizer_tree_column").Size(), size_t(0));
        l_fit.Restart();
        QCOMPARE(d["sizer_tree"]->HasItem(Value("value_tree")).GetItems("sizer_tree_column").Size(), size_t(0));

        lp_tree->header()->resizeSection(1, 333);
        QCOMPARE(ColumnRecord("value_tree", 1)["sizer_size"].AsInt(), 333);
    }

    // In a narrow view the name column's fit narrows the yielding column: the view's doing, not the
    // user's, so nothing is recorded. The user's own width for it still is.
    void WidthsTheNameColumnFitGivesAreNotRecorded()
    {
        // Without a parent the tree is a window of its own, which can be shown and given a real
        // width; the unique_ptr owns it in place of a parent.
        const std::unique_ptr<QTreeWidget> lp_tree(NewTree(nullptr, false));
        mp_manager->RegisterTreeWidget("narrow_tree", lp_tree.get());
        ColumnFit::SetNameColumns(lp_tree.get(), 0, {0}, {1}, 2);
        // The columns need 50 + 51 + 52 = 153 pixels, so at 130 one has to give way.
        lp_tree->resize(130, 100);
        lp_tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_tree.get()));
        // The fit may come only with later events, so the width is polled, not read once.
        QTRY_VERIFY_WITH_TIMEOUT(lp_tree->header()->sectionSize(1) < 51, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(d["sizer_tree"]->HasItem(Value("narrow_tree")).GetItems("sizer_tree_column").Size(), size_t(0));

        lp_tree->header()->resizeSection(1, 70);
        QCOMPARE(ColumnRecord("narrow_tree", 1)["sizer_size"].AsInt(), 70);
    }

    void SplittersOfOneNameShareSizes()
    {
        QWidget l_parent;
        QSplitter* lp_first = NewSplitter(&l_parent);
        QSplitter* lp_second = NewSplitter(&l_parent);
        lp_first->setSizes({100, 300});
        // The return value tells whether recorded sizes were applied; a first splitter has none.
        QVERIFY(!mp_manager->RegisterSplitter("shared_splitter", lp_first));
        // The sizes the view gave are its defaults, no choice of the user's.
        QVERIFY(!mp_manager->IsSplitterRecorded("shared_splitter"));
        // Registering already creates the splitter's item, only without panes. The pointer stays
        // in use below to see the panes appear.
        ItemPtr l_record = d["sizer_splitter"]->HasItem(Value("shared_splitter"));
        QCOMPARE(l_record.GetItems("sizer_splitter_index").Size(), size_t(0));

        QVERIFY(!mp_manager->RegisterSplitter("shared_splitter", lp_second));
        lp_first->setSizes({250, 150});
        // setSizes() does not emit splitterMoved, which Qt sends for a dragged handle, so the test
        // emits it. Index 1 is the handle between the two panes.
        emit lp_first->splitterMoved(250, 1);
        QVERIFY(mp_manager->IsSplitterRecorded("shared_splitter"));
        QCOMPARE(lp_second->sizes(), lp_first->sizes());
        // Sorted by pane number, so that position 0 is the first pane whatever order the set has.
        const ItemSet::ItemList l_panes =
            l_record.GetItems("sizer_splitter_index").SortNumericBy("sizer_splitter_index_number", true);
        QCOMPARE(l_panes.size(), size_t(2));
        // Compared with sizes() and not with 250, because the handle takes part of the 400 pixels
        // and Qt adjusts the panes.
        QCOMPARE(l_panes.at(0)["sizer_size"].AsInt(), lp_first->sizes().at(0));

        // A later splitter of the name gets the user's sizes.
        QSplitter* lp_later = NewSplitter(&l_parent);
        QVERIFY(mp_manager->RegisterSplitter("shared_splitter", lp_later));
        QCOMPARE(lp_later->sizes(), lp_first->sizes());
    }

    void SplitterRecordWithoutRoomRestoresNothing()
    {
        QWidget l_parent;
        QSplitter* lp_splitter = NewSplitter(&l_parent);
        mp_manager->RegisterSplitter("collapsed_splitter", lp_splitter);
        ItemPtr l_record = d["sizer_splitter"]->HasItem(Value("collapsed_splitter"));
        // Two complete pane records, each with a size of 0: the count matches the splitter, but
        // applying them would leave no room to share out.
        for (int l_pane = 0; l_pane < 2; ++l_pane) {
            ItemPtr l_part = d["sizer_splitter_index"]->NewItem();
            l_record += l_part;
            l_part += d["sizer_splitter_index_number"]->GetItem(Value(l_pane));
            l_part += d["sizer_size"]->GetItem(Value(0));
        }

        QSplitter* lp_next = NewSplitter(&l_parent);
        lp_next->setSizes({120, 280});
        // Read back after setSizes(), as the splitter may have adjusted 120 and 280.
        const QList<int> l_before = lp_next->sizes();
        QVERIFY(!mp_manager->RegisterSplitter("collapsed_splitter", lp_next));
        QCOMPARE(lp_next->sizes(), l_before);
    }
};

// Creates the application object that widgets and the primary screen need, then runs the slots.
// The .moc include has to follow because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSizeManager)
#include "tst_SizeManager.moc"
