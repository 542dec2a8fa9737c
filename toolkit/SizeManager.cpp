/*
 * Keeps a record in the store graph for each registered name and links it to marker items that
 * carry the addresses of the live widgets using that name. Registering restores what the record
 * holds and then connects the widget's signals. A signal is traced from its sender's address to
 * the marker and on to the record, whose values are replaced. For trees and splitters the new
 * sizes then go to the other widgets of the record, with m_applying set so that the signals this
 * causes are ignored. Number and size items can be shared between records, so they are removed
 * only once nothing holds them.
 */
#include "toolkit/SizeManager.h"

#include "store/graph/Data.h"
#include "store/save/DataSaver.h"
#include "store/graph/ItemSet.h"
#include "store/graph/Type.h"
#include "toolkit/HeaderFitMenu.h"
#include "toolkit/NameColumnFit.h"
#include "toolkit/ObjectAddress.h"
#include "toolkit/ResizableWindow.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QRect>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>

// Null before a manager is built and again after the current one is destroyed.
SizeManager* sizeManager = nullptr;

namespace {

constexpr char WindowType[] = "sizer_window";
// The three widget types hold addresses of live objects, which mean nothing in another run, so
// SavedTypeNames leaves them out.
constexpr char WindowWidgetType[] = "sizer_window_widget";
constexpr char XType[] = "sizer_x";
constexpr char YType[] = "sizer_y";
constexpr char WidthType[] = "sizer_width";
constexpr char HeightType[] = "sizer_height";
constexpr char SizeType[] = "sizer_size";
constexpr char TreeType[] = "sizer_tree";
constexpr char TreeWidgetType[] = "sizer_tree_widget";
constexpr char ColumnNumberType[] = "sizer_tree_column_number";
constexpr char ColumnType[] = "sizer_tree_column";
constexpr char SplitterType[] = "sizer_splitter";
constexpr char SplitterWidgetType[] = "sizer_splitter_widget";
constexpr char PaneNumberType[] = "sizer_splitter_index_number";
constexpr char PaneType[] = "sizer_splitter_index";

// How much of a restored window's top edge must be on a screen for the user
// to reach it and drag it.
constexpr int VisibleTopWidth = 64;
constexpr int VisibleTopHeight = 32;

// Points the holder at the value item of that type and number; a value item
// that nothing holds any more is removed at once.
void ReplaceValue(ItemPtr i_holder, const char* ip_type, int i_number)
{
    // The old item has to be read before the new one is linked, as the holder is meant to lead to
    // one value of each type.
    ItemPtr l_previous = i_holder[ip_type];
    ItemPtr l_new = d[ip_type]->GetItem(Value(i_number));
    i_holder += l_new;
    // An unchanged number gives the same item twice, and that item must stay. So must one still
    // held elsewhere: if two columns share the size 120 and one changes to 150, the 120 item
    // remains for the other.
    if (l_previous.IsNotNull() && l_previous != l_new && l_previous.IsDisconnectedFromAll())
        l_previous.Remove();
}

// Accepts 1 to MaximumRestoredSize. The test is made in 64 bits, so a damaged huge number is
// refused here before a caller reads it as an int.
bool IsRestorableSize(ItemPtr i_size)
{
    if (i_size.IsNull())
        return false;
    const qint64 l_size = i_size.AsInt64();
    return l_size > 0 && l_size <= SizeManager::MaximumRestoredSize;
}

// A section the user can resize; a stretching one, or a name column, follows the view's width.
bool IsUserSized(const QHeaderView* ip_header, int i_index)
{
    // Recorded column numbers come through here too, and the header may have fewer columns now
    // than when they were recorded. The calls below need an index that exists.
    if (i_index < 0 || i_index >= ip_header->count())
        return false;
    if (ip_header->stretchLastSection() && i_index == ip_header->count() - 1)
        return false;
    const auto* lp_tree = qobject_cast<const QTreeView*>(ip_header->parent());
    if (lp_tree != nullptr && NameColumnFit::IsFitted(lp_tree, i_index))
        return false;
    return ip_header->sectionResizeMode(i_index) == QHeaderView::Interactive;
}

// Lists the widths by logical index, the numbering the column records use too, so a column the
// user dragged elsewhere keeps its number.
QList<int> SectionSizes(const QHeaderView* ip_header)
{
    QList<int> l_sizes;
    for (int l_index = 0; l_index < ip_header->count(); ++l_index)
        l_sizes.append(ip_header->sectionSize(l_index));
    return l_sizes;
}

// Removes a column record, and its number and size when nothing else holds them.
void RemoveColumn(ItemPtr i_column)
{
    // Both values are read first, because a removed column no longer leads to them.
    const ItemPtr l_values[] = {i_column[ColumnNumberType], i_column[SizeType]};
    i_column.Remove();
    for (ItemPtr l_value : l_values) {
        if (l_value.IsNotNull() && l_value.IsDisconnectedFromAll())
            l_value.Remove();
    }
}

// The record of the part of a view numbered i_number, made when missing.
ItemPtr PartRecord(ItemPtr i_record, const char* ip_partType, const char* ip_numberType, int i_number)
{
    // Number items are shared: column 2 of every tree name links to the same item. The part is
    // therefore looked up by record and number together, since the number alone could lead to
    // another name's part.
    ItemPtr l_number = d[ip_numberType]->GetItem(Value(i_number));
    ItemPtr l_part = d.GetItem(i_record, l_number, ip_partType);
    if (l_part.IsNotNull())
        return l_part;
    l_part = d[ip_partType]->NewItem();
    // These two links are what the lookup above finds the part by next time. The part has no size
    // yet; the callers add it through ReplaceValue.
    i_record += l_part;
    l_part += l_number;
    return l_part;
}

// Points the parts numbered 0, 1, ... of the record at the sizes, making the parts that are missing.
void RecordSizes(ItemPtr i_record, const char* ip_partType, const char* ip_numberType, const QList<int>& i_sizes)
{
    // Sizes of 200 and 300 set part 0 to 200 and part 1 to 300. Parts numbered past the end of the
    // list are left as they are.
    for (int l_index = 0; l_index < i_sizes.size(); ++l_index)
        ReplaceValue(PartRecord(i_record, ip_partType, ip_numberType, l_index), SizeType, i_sizes.at(l_index));
}

// The window keeps its place when enough of its top edge is on some screen;
// otherwise it moves to the top left of the primary screen.
QPoint VisiblePosition(const QRect& i_window)
{
    // A window smaller than the limits has to show only what it has: one of 40 by 20 needs a
    // visible strip of 40 by 20, not 64 by 32.
    const QRect l_top(i_window.x(), i_window.y(), i_window.width(), qMin(i_window.height(), VisibleTopHeight));
    const int l_neededWidth = qMin(i_window.width(), VisibleTopWidth);
    const QList<QScreen*> l_screens = QGuiApplication::screens();
    for (QScreen* lp_screen : l_screens) {
        const QRect l_visible = lp_screen->availableGeometry().intersected(l_top);
        // One screen alone must show enough. On a single screen 1920 wide, a window 800 wide at x
        // 1900 shows only 20 of the 64 needed and is moved.
        if (l_visible.width() >= l_neededWidth && l_visible.height() >= l_top.height())
            return i_window.topLeft();
    }
    QScreen* lp_primary = QGuiApplication::primaryScreen();
    return lp_primary ? lp_primary->availableGeometry().topLeft() : i_window.topLeft();
}

// The window fitted into the screen it lands on: a size recorded on a larger screen would put the
// window's right and bottom parts, and what they hold, out of reach.
QRect WithinScreen(const QRect& i_window)
{
    // No screen contains the corner when, for instance, the window starts left of the leftmost
    // screen while enough of its top edge still shows. The primary screen is used then.
    QScreen* lp_screen = QGuiApplication::screenAt(i_window.topLeft());
    if (lp_screen == nullptr)
        lp_screen = QGuiApplication::primaryScreen();
    if (lp_screen == nullptr)
        return i_window;
    const QRect l_available = lp_screen->availableGeometry();
    // The size is cut before the position is adjusted, as a window larger than the screen could
    // not be moved into it. On an available area of 1920 by 1040 at 0,0, a window of 1000 by 1200
    // at 1500,100 becomes 1000 by 1040 and ends at 920,0.
    QRect l_fitted(i_window.topLeft(), i_window.size().boundedTo(l_available.size()));
    if (l_fitted.right() > l_available.right())
        l_fitted.moveRight(l_available.right());
    if (l_fitted.bottom() > l_available.bottom())
        l_fitted.moveBottom(l_available.bottom());
    // The size already fits, so moving the window right or down here cannot push its far edge out
    // again.
    if (l_fitted.left() < l_available.left())
        l_fitted.moveLeft(l_available.left());
    if (l_fitted.top() < l_available.top())
        l_fitted.moveTop(l_available.top());
    return l_fitted;
}

}

// Needs the store graph to exist. The types are declared before their names go to the saver;
// without a saver the records still work, but only within the run.
SizeManager::SizeManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    sizeManager = this;
    DeclareTypes();
    if (dataSaver) {
        for (const std::string& l_name : SavedTypeNames())
            dataSaver->AddSavedType(l_name);
    }
}

SizeManager::~SizeManager()
{
    // A manager built later may have taken the pointer over, and it must keep it.
    if (sizeManager == this)
        sizeManager = nullptr;
    // Without us nobody removes the records of widgets that go; a later
    // manager must not reach them.
    for (const char* lp_type : {WindowWidgetType, TreeWidgetType, SplitterWidgetType})
        d[lp_type]->GetItems().Remove();
}

std::vector<std::string> SizeManager::SavedTypeNames()
{
    return {WindowType, TreeType, ColumnNumberType, ColumnType, SplitterType, PaneNumberType, PaneType,
            XType,      YType,    WidthType,        HeightType, SizeType};
}

void SizeManager::DeclareTypes()
{
    // The types are declared together, so finding one means that all of them and their relations
    // are in place, as when a second manager is built on the same graph.
    if (d.HasType(WindowType))
        return;

    Type* lp_window = d.NewType(WindowType, PrimacyRoot, false, true);
    Type* lp_windowWidget = d.NewType(WindowWidgetType, PrimacyRoot, false, true);
    Type* lp_x = d.NewType(XType, PrimacyLeaf, false, true);
    Type* lp_y = d.NewType(YType, PrimacyLeaf, false, true);
    Type* lp_width = d.NewType(WidthType, PrimacyLeaf, false, true);
    Type* lp_height = d.NewType(HeightType, PrimacyLeaf, false, true);
    Type* lp_size = d.NewType(SizeType, PrimacyLeaf, false, true);
    Type* lp_tree = d.NewType(TreeType, PrimacyRoot, false, true);
    Type* lp_treeWidget = d.NewType(TreeWidgetType, PrimacyRoot, false, true);
    Type* lp_columnNumber = d.NewType(ColumnNumberType, PrimacyLeaf, false, true);
    Type* lp_column = d.NewType(ColumnType, PrimacyPassing, true, true);
    Type* lp_splitter = d.NewType(SplitterType, PrimacyRoot, false, true);
    Type* lp_splitterWidget = d.NewType(SplitterWidgetType, PrimacyRoot, false, true);
    Type* lp_paneNumber = d.NewType(PaneNumberType, PrimacyLeaf, false, true);
    Type* lp_pane = d.NewType(PaneType, PrimacyPassing, true, true);

    // A window name leads to one live window, while a tree or splitter name can have several
    // widgets at once, which are kept alike.
    lp_window->RelateToType(lp_windowWidget, One, One);
    for (Type* lp_value : {lp_x, lp_y, lp_width, lp_height})
        lp_window->RelateToType(lp_value, Many, One);
    lp_tree->RelateToType(lp_treeWidget, One, Many);
    lp_tree->RelateToType(lp_column, One, Many);
    lp_column->RelateToType(lp_columnNumber, Many, One);
    // Many columns may point at one size item, which is why a value is replaced by linking another
    // item and not by changing the item itself.
    lp_column->RelateToType(lp_size, Many, One);
    lp_splitter->RelateToType(lp_splitterWidget, One, Many);
    lp_splitter->RelateToType(lp_pane, One, Many);
    lp_pane->RelateToType(lp_paneNumber, Many, One);
    lp_pane->RelateToType(lp_size, Many, One);
}

// Restores the recorded geometry, or records the present one when there is none to restore, and
// then starts listening to the window.
void SizeManager::RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window)
{
    if (!ip_window)
        return;

    ItemPtr l_record = d[WindowType]->HasItem(Value(i_name));
    bool l_restored = false;
    if (l_record.IsNotNull()) {
        ItemPtr l_x = l_record[XType];
        ItemPtr l_y = l_record[YType];
        ItemPtr l_width = l_record[WidthType];
        ItemPtr l_height = l_record[HeightType];
        // A record with a part missing or an empty size would shrink the window
        // to nothing: keep the layout's geometry and record that instead.
        if (l_x.IsNotNull() && l_y.IsNotNull() && IsRestorableSize(l_width) && IsRestorableSize(l_height)) {
            const QRect l_recorded(l_x.AsInt(), l_y.AsInt(), l_width.AsInt(), l_height.AsInt());
            // The position is settled first, because WithinScreen picks the screen by the window's
            // top left corner.
            const QRect l_geometry = WithinScreen(QRect(VisiblePosition(l_recorded), l_recorded.size()));
            // At a first registration the signals are not connected yet, so what is set here is
            // not recorded. A window cut down for a smaller screen keeps its larger record until
            // it reports a change.
            ip_window->SetPosition(l_geometry.x(), l_geometry.y());
            ip_window->SetSize(l_geometry.width(), l_geometry.height());
            l_restored = true;
        }
    } else {
        l_record = d[WindowType]->GetItem(Value(i_name));
    }
    if (!l_restored) {
        // Reached for a new name and for an unusable record alike. Unlike column and pane sizes, a
        // window's starting geometry is recorded without the user having changed it.
        RecordWindowPair(l_record, XType, ip_window->GetX(), YType, ip_window->GetY());
        RecordWindowPair(l_record, WidthType, ip_window->GetWidth(), HeightType, ip_window->GetHeight());
    }

    // The slots find the record through this marker, so it is linked before the signals are
    // connected.
    l_record += d[WindowWidgetType]->GetItem(ObjectAddress(ip_window));
    // The unique connection keeps a window registered twice from reporting each change twice.
    connect(ip_window, &ResizableWindow::WindowMoved, this, &SizeManager::OnWindowMoved, Qt::UniqueConnection);
    connect(ip_window, &ResizableWindow::WindowResized, this, &SizeManager::OnWindowResized, Qt::UniqueConnection);
}

ItemPtr SizeManager::WindowRecordOfSender() const
{
    // Works only while a slot runs for a window's signal, since sender() names the window only
    // then. The result is null when no record is linked to that address, and the slots then do
    // nothing.
    return d[WindowWidgetType]->HasItem(ObjectAddress(sender()))[WindowType];
}

void SizeManager::RecordWindowPair(ItemPtr i_record, const char* ip_firstType, int i_first, const char* ip_secondType,
                                   int i_second)
{
    ReplaceValue(i_record, ip_firstType, i_first);
    ReplaceValue(i_record, ip_secondType, i_second);
}

void SizeManager::OnWindowMoved(int i_x, int i_y)
{
    ItemPtr l_record = WindowRecordOfSender();
    if (l_record.IsNull())
        return;
    RecordWindowPair(l_record, XType, i_x, YType, i_y);
}

void SizeManager::OnWindowResized(int i_width, int i_height)
{
    ItemPtr l_record = WindowRecordOfSender();
    if (l_record.IsNull())
        return;
    RecordWindowPair(l_record, WidthType, i_width, HeightType, i_height);
}

// Applies the recorded widths that are still real choices, drops those that equal a default, and
// then listens for resizes, fitting and the tree's end.
void SizeManager::RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree, const QList<int>& i_formerDefaults)
{
    if (!ip_tree)
        return;
    QHeaderView* lp_header = ip_tree->header();
    // Must be read before any recorded width is applied, or the user's widths would pass for
    // defaults.
    const QList<int> l_defaults = SectionSizes(lp_header);

    ItemPtr l_record = d[TreeType]->HasItem(Value(i_name));
    if (l_record.IsNotNull()) {
        const ItemSet::ItemList l_columns = l_record.GetItems(ColumnType).SortNumericBy(ColumnNumberType, true);
        for (ItemPtr l_column : l_columns) {
            const qint64 l_number = l_column[ColumnNumberType].AsInt64();
            ItemPtr l_size = l_column[SizeType];
            // The number is clamped before it is narrowed to int. With 6 columns, -5 becomes -1
            // and 4294967296 becomes 6 instead of wrapping to 0, and IsUserSized refuses both. A
            // column skipped here keeps its record.
            if (!IsUserSized(lp_header, static_cast<int>(qBound<qint64>(-1, l_number, lp_header->count()))) ||
                !IsRestorableSize(l_size))
                continue;
            const int l_index = static_cast<int>(l_number);
            const int l_width = l_size.AsInt();
            // A default recorded as if it were a choice would stay when the defaults change.
            if (l_width == l_defaults.at(l_index) || l_width == i_formerDefaults.value(l_index, -1)) {
                // With a default of 100 and a former default of 80, a recorded 100 or 80 is
                // removed and the column stays at 100, while 130 is applied. The fallback of -1
                // matches no width, as widths here are above 0.
                RemoveColumn(l_column);
                continue;
            }
            lp_header->resizeSection(l_index, l_width);
        }
    } else {
        l_record = d[TreeType]->GetItem(Value(i_name));
    }

    l_record += d[TreeWidgetType]->GetItem(ObjectAddress(ip_tree));
    connect(lp_header, &QHeaderView::sectionResized, this, &SizeManager::OnTreeColumnResizedMoved,
            Qt::UniqueConnection);
    // The marker must go with the tree: its address is later turned back into a pointer, and
    // another object may get the same address.
    connect(ip_tree, &QObject::destroyed, this, &SizeManager::OnTreeDestroyed, Qt::UniqueConnection);
    // The menu gets the defaults read at the start, since the header may show the user's widths by
    // now.
    connect(HeaderFitMenu::Install(ip_tree, l_defaults), &HeaderFitMenu::ColumnsFitted, this,
            &SizeManager::OnTreeColumnsFitted, Qt::UniqueConnection);
}

void SizeManager::OnTreeColumnResizedMoved(int i_index, int /*i_newSize*/, int /*i_oldSize*/)
{
    // Resizing the other trees below brings their headers' signals back here. Without this test
    // each of them would record the width and pass it on again.
    if (m_applying)
        return;
    auto* lp_header = qobject_cast<QHeaderView*>(sender());
    // Widths set while the name column is being fitted come from the program and must not be
    // recorded as the user's.
    if (!lp_header || NameColumnFit::IsFitting(lp_header) || !IsUserSized(lp_header, i_index))
        return;
    // A hidden section has a size of 0, which is no width the user chose.
    const int l_width = lp_header->sectionSize(i_index);
    if (l_width <= 0)
        return;
    // The header's parent is the tree, whose address was registered.
    ItemPtr l_widget = d[TreeWidgetType]->HasItem(ObjectAddress(lp_header->parent()));
    ItemPtr l_record = l_widget[TreeType];
    if (l_record.IsNull())
        return;

    // Only the column the user resized is a choice; the others keep following their defaults.
    ReplaceValue(PartRecord(l_record, ColumnType, ColumnNumberType, i_index), SizeType, l_width);
    m_applying = true;
    ItemSet l_trees = l_record.GetItems(TreeWidgetType);
    // The tree the user is resizing already has the width.
    l_trees.Erase(l_widget);
    for (ItemPtr l_other : l_trees) {
        QHeaderView* lp_otherHeader = l_other.AsPtr<QTreeWidget>()->header();
        // Trees of the same name may have fewer columns.
        if (i_index < lp_otherHeader->count())
            lp_otherHeader->resizeSection(i_index, l_width);
    }
    m_applying = false;
}

// Removes the records alone; the other trees of the name keep their present widths. The next tree
// registered under the name starts from its own defaults.
void SizeManager::OnTreeColumnsFitted()
{
    auto* lp_menu = qobject_cast<HeaderFitMenu*>(sender());
    if (!lp_menu)
        return;
    ItemPtr l_record = d[TreeWidgetType]->HasItem(ObjectAddress(lp_menu->parent()))[TreeType];
    if (l_record.IsNull())
        return;
    // Fitted widths follow the values and the font: the narrowed ones are forgotten.
    for (ItemPtr l_column : l_record.GetItems(ColumnType))
        RemoveColumn(l_column);
}

// The signal comes from QObject's destructor, when the tree part is already gone, so the pointer
// serves only as an address and must not be cast or used.
void SizeManager::OnTreeDestroyed(QObject* ip_tree)
{
    d[TreeWidgetType]->HasItem(ObjectAddress(ip_tree)).Remove();
}

// Restores the pane sizes only if the whole record is usable, and then listens for the user's
// moves.
bool SizeManager::RegisterSplitter(const QString& i_name, QSplitter* ip_splitter)
{
    if (!ip_splitter)
        return false;

    bool l_restored = false;
    ItemPtr l_record = d[SplitterType]->HasItem(Value(i_name));
    if (l_record.IsNotNull()) {
        // Every pane needs a sane size and one of them room, else the record
        // would collapse the splitter: restore nothing then.
        QList<int> l_sizes;
        bool l_usable = true;
        bool l_anyRoom = false;
        // Sorting by pane number makes each size's place in the list the index of its pane, as
        // setSizes expects.
        for (ItemPtr l_pane : l_record.GetItems(PaneType).SortNumericBy(PaneNumberType, true)) {
            ItemPtr l_size = l_pane[SizeType];
            const qint64 l_value = l_size.AsInt64();
            // Zero is allowed here, unlike for columns, because a pane may be collapsed: 0 and 400
            // are restored, but 0 and 0 leave no room and are not. A record without panes fails
            // the same way.
            if (l_size.IsNull() || l_value < 0 || l_value > MaximumRestoredSize) {
                l_usable = false;
                break;
            }
            l_anyRoom = l_anyRoom || l_value > 0;
            l_sizes.append(static_cast<int>(l_value));
        }
        if (l_usable && l_anyRoom) {
            ip_splitter->setSizes(l_sizes);
            l_restored = true;
        }
    } else {
        // The new record has no panes, so IsSplitterRecorded still answers false until the user
        // moves a handle.
        l_record = d[SplitterType]->GetItem(Value(i_name));
    }

    l_record += d[SplitterWidgetType]->GetItem(ObjectAddress(ip_splitter));
    connect(ip_splitter, &QSplitter::splitterMoved, this, &SizeManager::OnSplitterMoved, Qt::UniqueConnection);
    connect(ip_splitter, &QObject::destroyed, this, &SizeManager::OnSplitterDestroyed, Qt::UniqueConnection);
    return l_restored;
}

bool SizeManager::IsSplitterRecorded(const QString& i_name) const
{
    const ItemPtr l_record = d[SplitterType]->HasItem(Value(i_name));
    // Registering alone makes a record, so its existence is not enough; panes are added only by
    // OnSplitterMoved.
    return l_record.IsNotNull() && !l_record.GetItems(PaneType).Empty();
}

void SizeManager::OnSplitterMoved(int /*i_position*/, int /*i_index*/)
{
    if (m_applying)
        return;
    auto* lp_splitter = qobject_cast<QSplitter*>(sender());
    if (!lp_splitter)
        return;
    ItemPtr l_widget = d[SplitterWidgetType]->HasItem(ObjectAddress(lp_splitter));
    ItemPtr l_record = l_widget[SplitterType];
    if (l_record.IsNull())
        return;

    const QList<int> l_sizes = lp_splitter->sizes();
    // All panes are recorded, not just those beside the handle, because restoring needs the
    // complete list.
    RecordSizes(l_record, PaneType, PaneNumberType, l_sizes);

    m_applying = true;
    ItemSet l_splitters = l_record.GetItems(SplitterWidgetType);
    l_splitters.Erase(l_widget);
    // Each marker's address is still a live splitter here, as OnSplitterDestroyed removes the
    // marker when one goes.
    for (ItemPtr l_other : l_splitters)
        l_other.AsPtr<QSplitter>()->setSizes(l_sizes);
    m_applying = false;
}

// As with trees, only the address may be used at this point.
void SizeManager::OnSplitterDestroyed(QObject* ip_splitter)
{
    d[SplitterWidgetType]->HasItem(ObjectAddress(ip_splitter)).Remove();
}
