/*
 * Rebuilds a Qt tool bar each time keyboard focus settles on a different registered widget, and
 * turns clicks on its buttons into one signal carrying that widget and an action id. Sets,
 * actions, widgets and keys are records in the graph store, with widgets and shown actions found
 * again by address. A focus change climbs to a registered widget, rebuilds the buttons from its
 * set and then publishes its fixed keys; a click looks up the action's record, publishes the
 * column keys and emits. Forms may fill the records as soon as the bar exists, but focus is
 * ignored until Init has run.
 */
#include "toolkit/ActionSetToolBar.h"

#include "server/Server.h"
#include "server/WebHost.h"
#include "store/graph/Data.h"
#include "store/graph/ItemSet.h"
#include "store/base/RunState.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"
#include "toolkit/ObjectAddress.h"
#include "toolkit/ShellHooks.h"
#include "toolkit/UserPrompt.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

ActionSetToolBar* actionBar = nullptr;

namespace {

constexpr char SetType[] = "toolbar_action_set";
constexpr char ActionType[] = "toolbar_action";
constexpr char IdType[] = "toolbar_action_id";
constexpr char OrderType[] = "toolbar_action_order";
// Items of this type hold a widget's address, so a record has to go when its widget does.
constexpr char WidgetType[] = "toolbar_action_widget";
constexpr char KeyValuePairType[] = "action_key_value_pair";
constexpr char KeyType[] = "action_key";
constexpr char ValueType[] = "action_value";
constexpr char KeyColumnPairType[] = "action_key_column_pair";
constexpr char ColumnType[] = "action_column";
// The present value of a key is kept under this type, apart from KeyType, which only names the
// keys in a widget's pairs. Removing a widget's pairs therefore leaves the values already
// published.
constexpr char ActiveKeyType[] = "active_action_key";
constexpr char ActiveValueType[] = "active_action_value";
constexpr char TextOverrideType[] = "widget_action_text";
constexpr char HiddenMarkerType[] = "widget_action_hidden";
// Holds the address of a QAction now on the bar. Such items last for one build of the bar; Clear
// drops them all.
constexpr char ObjectType[] = "toolbar_action_object";
constexpr char IconType[] = "toolbar_action_icon";
constexpr char TextType[] = "toolbar_action_text";
constexpr char NeedsSelectionType[] = "needs_list_selection";

constexpr char SupporterPagePath[] = "/qtlogin.php?username=";
constexpr char kAvailableText[] = "Available";
constexpr char kAwayText[] = "Away";
constexpr char kOfflineText[] = "Offline";
constexpr qint64 SecondsPerDay = 86400;

// Declared in this order, which fixes the types' serials.
constexpr TypeDeclaration SchemaTypes[] = {
    {SetType, PrimacyRoot, false, true},          {ActionType, PrimacyRoot, true, true},
    {IdType, PrimacyRoot, false, true},           {OrderType, PrimacyLeaf, false, true},
    {WidgetType, PrimacyRoot, false, true},       {KeyValuePairType, PrimacyRoot, true, true},
    {KeyType, PrimacyPassing, false, true},       {ValueType, PrimacyLeaf, false, true},
    {KeyColumnPairType, PrimacyRoot, true, true}, {ColumnType, PrimacyLeaf, false, true},
    {ActiveKeyType, PrimacyRoot, false, true},    {ActiveValueType, PrimacyLeaf, false, true},
    {TextOverrideType, PrimacyLeaf, false, true}, {HiddenMarkerType, PrimacyLeaf, true, true},
    {ObjectType, PrimacyPassing, false, true},    {IconType, PrimacyLeaf, false, true},
    {TextType, PrimacyLeaf, false, true},         {NeedsSelectionType, PrimacyLeaf, true, true},
};

// The two counts read in the order of the two types: One set has Many actions, while Many actions
// may share One id. Several rules rest on this: a widget belongs to one set, and an id can occur
// in many sets. A text override is Many to Many because equal texts share one item.
constexpr RelationDeclaration SchemaRelations[] = {
    {SetType, ActionType, One, Many},           {ActionType, IdType, Many, One},
    {ActionType, OrderType, Many, One},         {ActionType, IconType, Many, One},
    {ActionType, TextType, Many, One},          {ActionType, NeedsSelectionType, Many, One},
    {SetType, WidgetType, One, Many},           {KeyValuePairType, WidgetType, Many, One},
    {KeyValuePairType, KeyType, Many, One},     {KeyValuePairType, ValueType, Many, One},
    {KeyColumnPairType, WidgetType, Many, One}, {KeyColumnPairType, KeyType, Many, One},
    {KeyColumnPairType, ColumnType, Many, One}, {ActiveKeyType, ActiveValueType, Many, One},
    {TextOverrideType, WidgetType, Many, Many}, {TextOverrideType, IdType, Many, Many},
    {HiddenMarkerType, WidgetType, Many, One},  {HiddenMarkerType, IdType, Many, One},
    {ActionType, ObjectType, One, One},
};

// Publishes a key's value for GetKey. An active key is tied to a single active value, so the new
// one takes the place of the last.
void SetActiveKey(ItemPtr i_keyItem, const Value& i_value)
{
    ItemPtr l_activeKey = d[ActiveKeyType]->GetItem(i_keyItem.GetValue());
    l_activeKey += d[ActiveValueType]->GetItem(i_value);
}

}

ActionSetToolBar::ActionSetToolBar(QWidget* ip_parent)
    : QToolBar(ip_parent)
{
    // With more than one bar the newest takes the global pointer.
    actionBar = this;
    // The connection is made here, yet the slot returns at once until Init sets m_initialised.
    if (qApp)
        connect(qApp, &QApplication::focusChanged, this, &ActionSetToolBar::OnApplicationFocusChanged);
    // Done in the constructor so that forms can add sets and register widgets before Init.
    DeclareTypes();
    // The bar always begins with the status group and ends with the supporter group.
    ClearAndDeleteActions();
    AddSupportQuillfenButton();
}

ActionSetToolBar::~ActionSetToolBar()
{
    // A bar built later may already have taken the pointer over; its claim must not be wiped.
    if (actionBar == this)
        actionBar = nullptr;
    if (g_showIsOver)
        return;
    // The records of our actions would otherwise outlive them.
    d[ObjectType]->GetItems().Remove();
    // So would those of the registered widgets, which usually go after the bar, unseen by it: a
    // widget made later at one of their addresses would find a set and keys it never had.
    for (ItemPtr l_widget : d[WidgetType]->GetItems())
        RemoveWidgetRecords(l_widget);
}

void ActionSetToolBar::DeclareTypes()
{
    // The main window may be built more than once in a process (checks do);
    // the types are the same every time.
    if (d.HasType(SetType))
        return;

    ::DeclareTypes(d, SchemaTypes);
    DeclareRelations(d, SchemaRelations);
}

// Looks up without creating: the result is null for a widget that was not registered, and callers
// use that as their test for registration.
ItemPtr ActionSetToolBar::WidgetItem(const QObject* ip_widget)
{
    return d[WidgetType]->HasItem(ObjectAddress(ip_widget));
}

ItemPtr ActionSetToolBar::IdItem(const QString& i_actionId)
{
    return d[IdType]->HasItem(Value(i_actionId));
}

// May run again without harm, since Qt::UniqueConnection refuses a second identical connection.
// With no server the bar still starts following focus, but its two fixed buttons get no news of
// connection or privileges.
void ActionSetToolBar::Init()
{
    if (gp_server) {
        connect(gp_server, &Server::ReceivedOwnPrivilegesStatus, this, &ActionSetToolBar::OnReceivedOwnPrivilegesStatus,
                Qt::UniqueConnection);
        connect(gp_server, &Server::Connected, this, &ActionSetToolBar::OnConnectionChanged, Qt::UniqueConnection);
        connect(gp_server, &Server::Disconnected, this, &ActionSetToolBar::OnConnectionChanged, Qt::UniqueConnection);
    }
    m_initialised = true;
}

void ActionSetToolBar::ShowLoadedSettings()
{
    if (mp_statusButton)
        ApplyStatusLook(mp_statusButton);
    if (mp_supporterButton)
        ApplySupporterLook(mp_supporterButton);
}

// Makes a new action record at each call, also for an id the set already has. The bar itself is
// not touched, so the action appears the next time ChangeSet builds this set.
void ActionSetToolBar::AddSetAction(const QString& i_set, const QString& i_actionId, const QString& i_text,
                                    const QString& i_iconPath, bool i_needsListSelection)
{
    ItemPtr l_set = d[SetType]->GetItem(Value(i_set));
    ItemPtr l_action = l_set.NewItem(ActionType);
    l_action += d[IdType]->GetItem(Value(i_actionId));
    l_action += d[IconType]->GetItem(Value(i_iconPath));
    l_action += d[TextType]->GetItem(Value(i_text));
    // One counter serves all sets, and only the relative order within a set matters. If set A
    // takes 0 and 1, set B takes 2, and A then gets another action with 3, A still shows its three
    // in the order 0, 1, 3.
    l_action += d[OrderType]->GetItem(Value(static_cast<unsigned long long>(m_nextOrder)));
    ++m_nextOrder;
    if (i_needsListSelection)
        l_action.NewItem(NeedsSelectionType);
}

// Read only while ChangeSet builds the buttons, so it does not move an action that is already
// shown.
void ActionSetToolBar::SetActionMenu(const QString& i_actionId, const QString& i_menu)
{
    m_menus.insert(i_actionId, i_menu);
}

// The keys are stored for ShowCaption, which puts them in the tool tip and, for WhileShown, on the
// shown action as well. A bar already built picks them up at its next caption change or rebuild.
void ActionSetToolBar::SetActionShortcut(const QString& i_actionId, const QKeySequence& i_keys, ShortcutReach i_reach)
{
    m_shortcuts.insert(i_actionId, i_keys);
    const bool l_anywhere = i_reach == ShortcutReach::Anywhere;
    m_anywhere.insert(i_actionId, l_anywhere);
    if (!l_anywhere)
        return;
    // Kept by the window, so the keys work whatever has the focus and whatever set is shown.
    auto* lp_shortcut = new QShortcut(i_keys, window());
    lp_shortcut->setContext(Qt::WindowShortcut);
    connect(lp_shortcut, &QShortcut::activated, this, [this, i_actionId] { TriggerFromAnywhere(i_actionId); });
}

// Emits directly instead of going through OnActionTriggered: no selection is checked and no column
// key is published, so receivers must work from the id alone.
void ActionSetToolBar::TriggerFromAnywhere(const QString& i_actionId)
{
    if (!m_initialised || g_showIsOver)
        return;
    QWidget* lp_widget = nullptr;
    const ItemPtr l_id = IdItem(i_actionId);
    if (l_id.IsNotNull()) {
        // An id may occur in several sets. The search stops at the first action whose set has a
        // registered widget; if none has, the signal goes out with a null widget.
        for (ItemPtr l_action : l_id.GetItems(ActionType)) {
            const ItemSet l_widgets = l_action[SetType].GetItems(WidgetType);
            if (!l_widgets.Empty()) {
                lp_widget = (*l_widgets.begin()).AsPtr<QWidget>();
                break;
            }
        }
    }
    emit ActionTriggered(lp_widget, i_actionId);
}

// Reads m_disabledWhy and m_shortcuts, so callers must update those first.
void ActionSetToolBar::ShowCaption(QAction* ip_action, const QString& i_actionId, const QString& i_text) const
{
    ip_action->setText(i_text);
    const QString l_why = m_disabledWhy.value(i_actionId);
    // A reason takes the whole tool tip and skips the keys. They are assigned when
    // SetActionDisabled clears the reason and calls this again.
    if (!l_why.isEmpty()) {
        ip_action->setToolTip(l_why);
        return;
    }
    // None set: the action's own text.
    ip_action->setToolTip(QString());
    const QKeySequence l_keys = m_shortcuts.value(i_actionId);
    if (l_keys.isEmpty())
        return;
    // The ampersand marks the mnemonic letter in a caption and has no meaning in a tool tip:
    // "&Reply" with Ctrl+R gives "Reply (Ctrl+R)".
    ip_action->setToolTip(QStringLiteral("%1 (%2)").arg(QString(i_text).remove(QLatin1Char('&')),
                                                        l_keys.toString(QKeySequence::NativeText)));
    // Keys that work anywhere already belong to a QShortcut of the window. Giving them to the
    // action too would make them ambiguous in Qt, and then neither would fire.
    if (!m_anywhere.value(i_actionId))
        ip_action->setShortcut(l_keys);
}

void ActionSetToolBar::RegisterWidget(QWidget* ip_widget, const QString& i_set)
{
    if (!ip_widget)
        return;
    ItemPtr l_set = d[SetType]->GetItem(Value(i_set));
    // The widget's item is found again by address, so a second registration changes the set of the
    // same record and keeps its keys and overrides.
    l_set += d[WidgetType]->GetItem(ObjectAddress(ip_widget));
    connect(ip_widget, &QObject::destroyed, this, &ActionSetToolBar::OnWidgetDestroyed, Qt::UniqueConnection);
}

// Does nothing unless the widget is registered and some set already has an action of that id, so
// those calls must come first.
void ActionSetToolBar::SetWidgetActionText(QWidget* ip_widget, const QString& i_actionId, const QString& i_text)
{
    if (g_showIsOver)
        return;
    ItemPtr l_widget = WidgetItem(ip_widget);
    ItemPtr l_id = IdItem(i_actionId);
    if (l_widget.IsNull() || l_id.IsNull())
        return;

    ItemPtr l_previous = d.GetItem(l_widget, l_id, TextOverrideType);
    // The text item may serve other widgets with the same wording, so only its link to this widget
    // is cut and the item stays.
    if (l_previous.IsNotNull())
        l_previous.Disconnect(l_widget);
    ItemPtr l_text = d[TextOverrideType]->GetItem(Value(i_text));
    l_text += l_widget;
    l_text += l_id;

    // The record is enough for a widget that is not shown, as ChangeSet reads it when building.
    // Only the shown widget needs its captions changed at once.
    if (ip_widget != mp_shownWidget)
        return;
    for (QAction* lp_action : ShownActionsOf(l_id))
        ShowCaption(lp_action, i_actionId, i_text);
}

QString ActionSetToolBar::WidgetActionText(QWidget* ip_widget, const QString& i_actionId) const
{
    const ItemPtr l_widget = WidgetItem(ip_widget);
    const ItemPtr l_id = IdItem(i_actionId);
    if (l_widget.IsNull() || l_id.IsNull())
        return QString();
    return d.GetItem(l_widget, l_id, TextOverrideType).AsString();
}

void ActionSetToolBar::SetWidgetActionHidden(QWidget* ip_widget, const QString& i_actionId, bool i_hidden)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    ItemPtr l_id = IdItem(i_actionId);
    if (l_widget.IsNull() || l_id.IsNull())
        return;

    ItemPtr l_marker = d.GetItem(l_widget, l_id, HiddenMarkerType);
    // The marker's presence is the hidden state. Leaving early when it already matches prevents a
    // second marker, which a single later removal would not clear.
    if (i_hidden == l_marker.IsNotNull())
        return;
    if (i_hidden) {
        l_marker = d[HiddenMarkerType]->NewItem();
        l_marker += l_widget;
        l_marker += l_id;
    } else {
        l_marker.Remove();
    }
    if (ip_widget != mp_shownWidget)
        return;
    for (QAction* lp_action : ShownActionsOf(l_id))
        lp_action->setVisible(!i_hidden);
}

// The reason is stored even when no set has the id yet; ChangeSet consults it for every action it
// builds.
void ActionSetToolBar::SetActionDisabled(const QString& i_actionId, const QString& i_why)
{
    if (i_why.isEmpty())
        m_disabledWhy.remove(i_actionId);
    else
        m_disabledWhy.insert(i_actionId, i_why);
    const ItemPtr l_id = IdItem(i_actionId);
    if (l_id.IsNull())
        return;
    for (QAction* lp_action : ShownActionsOf(l_id)) {
        lp_action->setEnabled(i_why.isEmpty());
        // Passes the caption now shown, not the set's own text, so a widget's override survives
        // the change of state.
        ShowCaption(lp_action, i_actionId, lp_action->text());
    }
}

// A fixed value is published when focus arrives, whereas a column key waits for the click, because
// the selected row can change in between.
void ActionSetToolBar::AddWidgetKey(QWidget* ip_widget, const QString& i_key, const QString& i_value)
{
    AddWidgetKeyPair(ip_widget, KeyValuePairType, i_key, ValueType, Value(i_value));
}

void ActionSetToolBar::AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column)
{
    AddWidgetKeyPair(ip_widget, KeyColumnPairType, i_key, ColumnType, Value(i_column));
}

// Each call makes a separate pair, while the key and value items are looked up by value and shared
// between pairs. A widget that is not registered gets nothing.
void ActionSetToolBar::AddWidgetKeyPair(QWidget* ip_widget, const char* ip_pairType, const QString& i_key,
                                        const char* ip_secondType, const Value& i_second)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    if (l_widget.IsNull())
        return;
    ItemPtr l_pair = d[ip_pairType]->NewItem();
    l_pair += d[KeyType]->GetItem(Value(i_key));
    l_pair += d[ip_secondType]->GetItem(i_second);
    l_pair += l_widget;
}

QString ActionSetToolBar::GetKey(const QString& i_key)
{
    return d[ActiveKeyType]->GetItem(Value(i_key))[ActiveValueType].AsString();
}

// Decides which registered widget the new focus stands for, then shows its set and publishes its
// fixed keys. A null ip_now, as when the application loses focus, leaves the bar as it was.
void ActionSetToolBar::OnApplicationFocusChanged(QWidget* /*ip_old*/, QWidget* ip_now)
{
    if (!m_initialised || g_showIsOver || m_busy || !ip_now)
        return;
    // Tab reaches the bar's own buttons, and a drop-down's menu is a window of the bar's own: they act
    // on the set shown, which stays.
    for (const QWidget* lp_above = ip_now; lp_above != nullptr; lp_above = lp_above->parentWidget()) {
        // A drop-down menu is caught here too, as ChangeSet creates it with the bar as parent.
        if (lp_above == this)
            return;
    }
    // Rebuilding the bar can itself move the focus; the flag makes such a nested call return. Each
    // way out below has to reset it, or the bar would stop following focus.
    m_busy = true;

    // A tab widget or its bar stands for the page it shows.
    QWidget* lp_page = nullptr;
    // Repeats because pages nest. Focus on an outer tab bar leads to its tab widget's current
    // page; if that page is another tab widget, the next round goes on to its current page, and so
    // on down to a plain widget. A tab widget without pages, or a tab bar outside a tab widget,
    // ends the descent where it stands.
    for (;;) {
        if (auto* lp_tabs = qobject_cast<QTabWidget*>(ip_now)) {
            if (!lp_tabs->currentWidget())
                break;
            ip_now = lp_tabs->currentWidget();
        } else if (auto* lp_bar = qobject_cast<QTabBar*>(ip_now)) {
            auto* lp_tabs = qobject_cast<QTabWidget*>(lp_bar->parentWidget());
            if (!lp_tabs || lp_tabs->tabBar() != lp_bar || !lp_tabs->currentWidget())
                break;
            ip_now = lp_tabs->currentWidget();
        } else {
            break;
        }
        lp_page = ip_now;
    }

    ItemPtr l_registeredItem;
    QWidget* lp_registered = RegisteredAbove(ip_now, l_registeredItem);
    // A page of views is rarely registered itself: stepping onto its tab must not empty the bar.
    if (!lp_registered && lp_page)
        lp_registered = RegisteredWithin(lp_page, l_registeredItem);

    if (!lp_registered) {
        ShowNoSet();
        m_busy = false;
        return;
    }

    // Must be set before ChangeSet, which reads this record for the widget's text overrides and
    // hidden markers.
    m_shownWidgetItem = l_registeredItem;
    ChangeSet(lp_registered, l_registeredItem[SetType].AsString());

    // Runs even when ChangeSet found nothing to rebuild, so returning to a widget restores fixed
    // keys that something else has overwritten since.
    for (ItemPtr l_pair : l_registeredItem.GetItems(KeyValuePairType)) {
        ItemPtr l_key = l_pair[KeyType];
        ItemPtr l_value = l_pair[ValueType];
        if (l_key.IsNull() || l_value.IsNull())
            continue;
        SetActiveKey(l_key, l_value.GetValue());
    }
    m_busy = false;
}

// Climbs the parents and has mp_rememberedTree as a side effect. Focus inside a tree remembers
// that tree; focus on a button beside it does not, since the tree is not on the way up.
QWidget* ActionSetToolBar::RegisteredAbove(QWidget* ip_widget, ItemPtr& o_item)
{
    mp_rememberedTree = nullptr;
    for (QWidget* lp_widget = ip_widget; lp_widget; lp_widget = lp_widget->parentWidget()) {
        o_item = WidgetItem(lp_widget);
        // Comes before the test for registration, so a tree that is registered itself is
        // remembered too.
        if (!mp_rememberedTree)
            mp_rememberedTree = qobject_cast<QTreeWidget*>(lp_widget);
        if (o_item.IsNotNull())
            return lp_widget;
    }
    // A tree passed on the way counts only if a registered widget was found above it.
    mp_rememberedTree = nullptr;
    return nullptr;
}

// Called only after the climb from the page found nothing. No ancestor of the page is registered,
// then, so whatever the climb below finds lies inside the page.
QWidget* ActionSetToolBar::RegisteredWithin(QWidget* ip_page, ItemPtr& o_item)
{
    // Qt keeps the child that last had focus in the page, which brings back the view the user left
    // there.
    QWidget* const lp_last = ip_page->focusWidget();
    if (lp_last != nullptr && ip_page->isAncestorOf(lp_last)) {
        if (QWidget* lp_registered = RegisteredAbove(lp_last, o_item))
            return lp_registered;
    }
    const QList<QWidget*> l_inside = ip_page->findChildren<QWidget*>();
    for (QWidget* lp_widget : l_inside) {
        // RegisteredAbove stops at this very widget; going through it also fills o_item and sets
        // the remembered tree.
        if (lp_widget->isVisible() && WidgetItem(lp_widget).IsNotNull())
            return RegisteredAbove(lp_widget, o_item);
    }
    return nullptr;
}

void ActionSetToolBar::ChangeSet(QWidget* ip_widget, const QString& i_set)
{
    // Both must match: two widgets may share a set and still differ in captions and hidden
    // actions.
    if (i_set == m_shownSetName && ip_widget == mp_shownWidget)
        return;
    Clear();
    m_shownSetName = i_set;
    mp_shownWidget = ip_widget;

    ItemPtr l_set = d[SetType]->GetItem(Value(i_set));
    // Sorted as numbers, because as text 10 would come before 9.
    const ItemSet::ItemList l_actions = l_set.GetItems(ActionType).SortNumericBy(OrderType, true);
    QHash<QString, QMenu*> l_menus;
    for (ItemPtr l_action : l_actions) {
        QString l_text = l_action[TextType].AsString();
        ItemPtr l_id = l_action[IdType];
        bool l_hidden = false;
        if (m_shownWidgetItem.IsNotNull() && l_id.IsNotNull()) {
            ItemPtr l_override = d.GetItem(m_shownWidgetItem, l_id, TextOverrideType);
            if (l_override.IsNotNull())
                l_text = l_override.AsString();
            // The marker hides a single action. Inside a drop-down that is the entry, while the
            // button that opens the menu is left alone.
            l_hidden = d.GetItem(m_shownWidgetItem, l_id, HiddenMarkerType).IsNotNull();
        }
        const QIcon l_icon(l_action[IconType].AsString());
        const QString l_menuTitle = m_menus.value(l_id.AsString());
        QAction* lp_action = nullptr;
        if (l_menuTitle.isEmpty()) {
            lp_action = addAction(l_icon, l_text);
        } else {
            // The first action of a title creates the menu and lends it its icon; later ones join
            // it. For actions A, B, C, D with B and D under "View", the bar reads A, View, C, and
            // the menu holds B and D.
            QMenu*& rp_menu = l_menus[l_menuTitle];
            if (rp_menu == nullptr) {
                rp_menu = new QMenu(l_menuTitle, this);
                m_shownMenus.append(rp_menu);
                rp_menu->menuAction()->setIcon(l_icon);
                addAction(rp_menu->menuAction());
                // Opens on a click, as a menu button does; it has no action of its own.
                if (auto* lp_opener = qobject_cast<QToolButton*>(widgetForAction(rp_menu->menuAction())))
                    lp_opener->setPopupMode(QToolButton::InstantPopup);
            }
            lp_action = rp_menu->addAction(l_icon, l_text);
        }
        ShowCaption(lp_action, l_id.AsString(), l_text);
        // Reached by Tab, not taken by a click: a click leaves the focus, and so the set, where it was.
        QAction* const lp_shown = l_menuTitle.isEmpty() ? lp_action : l_menus.value(l_menuTitle)->menuAction();
        if (QWidget* lp_button = widgetForAction(lp_shown))
            lp_button->setFocusPolicy(Qt::TabFocus);
        if (l_hidden)
            lp_action->setVisible(false);
        lp_action->setEnabled(!m_disabledWhy.contains(l_id.AsString()));
        connect(lp_action, &QAction::triggered, this, &ActionSetToolBar::OnActionTriggered);
        // Ties the button to its record by address. OnActionTriggered and ShownActionsOf find
        // their way back through this link.
        l_action += d[ObjectType]->GetItem(ObjectAddress(lp_action));
    }

    // Comes last because a tool bar appends: the spacer and supporter button have to follow the
    // set's actions.
    AddSupportQuillfenButton();
}

// Leaves the bar with the status group alone. Callers add the rest, and those replacing a shown
// set go through Clear so that the address records go as well.
void ActionSetToolBar::ClearAndDeleteActions()
{
    // The rebuild may run inside a click on one of these actions: delete later.
    const QList<QAction*> l_actions = actions();
    for (QAction* lp_action : l_actions) {
        // Taken off at once so the old buttons vanish now, though they are deleted only when
        // control is back in the event loop. The status and supporter buttons go with the widget
        // actions that hold them.
        removeAction(lp_action);
        lp_action->deleteLater();
    }
    // A drop-down's entries go with its menu.
    for (const QPointer<QMenu>& lp_menu : qAsConst(m_shownMenus)) {
        if (lp_menu != nullptr)
            lp_menu->deleteLater();
    }
    m_shownMenus.clear();

    // Status group. Built with the rest of the bar, so every rebuild reads the
    // status anew.
    auto* lp_status = new QPushButton;
    // A click must leave keyboard focus in the form the user was working in.
    lp_status->setFocusPolicy(Qt::NoFocus);
    ApplyStatusLook(lp_status);
    addWidget(lp_status);
    addWidget(new QLabel(" "));
    connect(lp_status, &QPushButton::clicked, this, &ActionSetToolBar::OnStatusButtonClicked);
    // From here on updates reach the new button; the old one may still be waiting for its
    // deletion.
    mp_statusButton = lp_status;
}

void ActionSetToolBar::Clear()
{
    // With the name empty, ChangeSet does not take its early exit when focus returns to the same
    // widget, and so builds the set again.
    m_shownSetName.clear();
    ClearAndDeleteActions();
    // The old actions still await deletion. Without a record, a late trigger from one of them is
    // ignored, and a new action at a reused address cannot be mistaken for it.
    d[ObjectType]->GetItems().Remove();
}

void ActionSetToolBar::ShowNoSet()
{
    Clear();
    AddSupportQuillfenButton();
}

// The expanding spacer takes up the free width and so pushes the supporter button to the far end.
void ActionSetToolBar::AddSupportQuillfenButton()
{
    addAction(QString());
    auto* lp_spacer = new QWidget;
    lp_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addWidget(lp_spacer);
    auto* lp_supporter = new QPushButton;
    lp_supporter->setFocusPolicy(Qt::NoFocus);
    ApplySupporterLook(lp_supporter);
    addWidget(lp_supporter);
    connect(lp_supporter, &QPushButton::clicked, this, &ActionSetToolBar::OnSupportQuillfenButtonClicked);
    mp_supporterButton = lp_supporter;
}

void ActionSetToolBar::ApplyStatusLook(QPushButton* ip_button) const
{
    // Before the settings exist the user counts as available.
    const bool l_available =
        !d.HasType(Settings::KeyType) || Settings::Read(SettingKey::AvailabilityStatus) == QLatin1String("available");
    // While disconnected, a stored "away" reads "Offline · Away at login"; once connected the same
    // setting reads just "Away". With no server object at all, the plain status is shown.
    const QString l_status = QString::fromLatin1(l_available ? kAvailableText : kAwayText);
    // Nobody sees a status while we are not logged in; the one chosen is sent at the next login, so
    // the button shows both, and a click visibly changes the second.
    if (gp_server != nullptr && !gp_server->IsConnected()) {
        ip_button->setIcon(QIcon(":/icons/offline_icon"));
        ip_button->setText(QStringLiteral("%1 %2 %3 at login").arg(kOfflineText).arg(QChar(0x00B7)).arg(l_status));
        ip_button->setToolTip(QStringLiteral("Not connected. Once connected you will show as %1; click to change. To "
                                             "connect, click Connect on the tool bar of the Login page in the "
                                             "Options tab.")
                                  .arg(l_status));
        return;
    }
    ip_button->setIcon(QIcon(l_available ? ":/icons/online_icon" : ":/icons/away_icon"));
    ip_button->setText(l_status);
    ip_button->setToolTip(QString());
}

void ActionSetToolBar::OnConnectionChanged()
{
    if (mp_statusButton)
        ApplyStatusLook(mp_statusButton);
}

void ActionSetToolBar::ApplySupporterLook(QPushButton* ip_button) const
{
    // The bar is built before the settings are declared: stay blank.
    if (!d.HasType(Settings::KeyType))
        return;
    // The whole look is set every time, so a supporter whose privileges ran
    // out loses the star and no count of days outlives its seconds.
    if (Settings::IsYes(SettingKey::IsSupporter)) {
        ip_button->setIcon(QIcon(":/icons/gold_star_icon"));
        ip_button->setToolTip("Thank you for supporting Quillfen!");
        ip_button->setText(QString());
    } else {
        ip_button->setIcon(QIcon());
        ip_button->setToolTip(QString());
        ip_button->setText("Support Quillfen!");
    }
    // The count replaces whichever text was set above, for both kinds of user. A supporter with
    // 172800 seconds left sees the star with "2 Days Left"; with no time left, the star stands
    // alone.
    const qint64 l_daysLeft = SupporterDaysLeft(Settings::ReadInt(SettingKey::PrivilegesTimeLeft));
    if (l_daysLeft >= 0)
        ip_button->setText(QString("%1 Days Left").arg(l_daysLeft));
}

// Adding half a day before the division rounds to the nearest day: 43199 seconds give 0, 43200
// give 1 and 129600 give 2. Zero days is thus a real answer, shown as such, and differs from the
// -1 for no time at all.
qint64 ActionSetToolBar::SupporterDaysLeft(qint64 i_seconds)
{
    if (i_seconds <= 0)
        return -1;
    // 64 bits: a count near the 32-bit limit plus half a day must not wrap.
    return (i_seconds + SecondsPerDay / 2) / SecondsPerDay;
}

// The encoded name is plain ASCII, so fromLatin1 loses nothing: "a&b" becomes "a%26b" and stays a
// single query value.
QUrl ActionSetToolBar::SupporterPageUrl(const QString& i_username)
{
    // Blanks, "&", "#" and letters beyond ASCII in a name must not break the
    // address or change its query.
    return WebHost::PageUrl(QString(SupporterPagePath) + QString::fromLatin1(QUrl::toPercentEncoding(i_username)));
}

void ActionSetToolBar::OnStatusButtonClicked()
{
    if (!d.HasType(Settings::KeyType))
        return;
    // Any stored value other than "available" counts as away, so the first click on an unexpected
    // one makes the user available.
    const bool l_becomesAvailable = Settings::Read(SettingKey::AvailabilityStatus) != QLatin1String("available");
    // The server connection stores the new status and tells the server while
    // logged in; the login sends a stored "away" itself.
    if (gp_server)
        gp_server->SetAvailabilityStatus(l_becomesAvailable);
    else
        Settings::Write(SettingKey::AvailabilityStatus, Value(l_becomesAvailable ? "available" : "away"));
    // Has to follow the change above, because the look is read back from the settings.
    if (mp_statusButton)
        ApplyStatusLook(mp_statusButton);

    // The application icon follows a click only while connected. Going away changes it only if the
    // setting asks for that; coming back restores the online icon regardless.
    if (!gp_server || !gp_server->IsConnected())
        return;
    if (l_becomesAvailable)
        shellHooks.SetApplicationIcon(":/icons/online_icon");
    else if (Settings::IsYes(SettingKey::ShowAwayStatusInApplicationIcon))
        shellHooks.SetApplicationIcon(":/icons/away_icon");
}

void ActionSetToolBar::OnSupportQuillfenButtonClicked()
{
    if (!d.HasType(Settings::KeyType))
        return;
    const QUrl l_page = SupporterPageUrl(Settings::Read(SettingKey::Username));
    // Without a browser nothing would appear: the user can open the page himself.
    if (!QDesktopServices::openUrl(l_page))
        UserPrompt::Information(window(), QStringLiteral("Support Quillfen!"),
                                QStringLiteral("No web browser could be opened. To support Quillfen, open this "
                                               "address in a web browser:\n\n%1")
                                    .arg(l_page.toString()));
}

// The seconds passed are ignored: the look comes from the settings, so they must hold the new
// values before this runs.
void ActionSetToolBar::OnReceivedOwnPrivilegesStatus(int /*i_seconds*/)
{
    if (mp_supporterButton)
        ApplySupporterLook(mp_supporterButton);
}

void ActionSetToolBar::OnActionTriggered(bool /*i_checked*/)
{
    if (g_showIsOver)
        return;
    auto* lp_sender = qobject_cast<QAction*>(sender());
    if (!lp_sender)
        return;
    // The sender's address leads to its object record and from there to the action. A null result
    // means the bar has been rebuilt since, and the trigger is dropped.
    ItemPtr l_action = d[ObjectType]->HasItem(ObjectAddress(lp_sender))[ActionType];
    if (l_action.IsNull())
        return;

    if (mp_rememberedTree) {
        const QList<QTreeWidgetItem*> l_selected = mp_rememberedTree->selectedItems();
        // Only actions marked as needing a selection stop here. Others go on without a row, and
        // the column keys then keep their earlier values.
        if (l_selected.isEmpty() && l_action.IsConnected(NeedsSelectionType))
            return;
        if (!l_selected.isEmpty() && m_shownWidgetItem.IsNotNull()) {
            // With several rows selected, the keys describe the first one Qt returns.
            QTreeWidgetItem* lp_row = l_selected.first();
            for (ItemPtr l_pair : m_shownWidgetItem.GetItems(KeyColumnPairType)) {
                ItemPtr l_key = l_pair[KeyType];
                ItemPtr l_column = l_pair[ColumnType];
                if (l_key.IsNull() || l_column.IsNull())
                    continue;
                SetActiveKey(l_key, Value(lp_row->text(l_column.AsInt())));
            }
        }
    }

    // Emitted last: receivers read the keys just published through GetKey, and may move the focus
    // and rebuild the bar, after which nothing here is used again.
    emit ActionTriggered(mp_shownWidget, l_action[IdType].AsString());
}

// The widget is being torn down, so only its address is used, both to find its record and to
// compare it with the shown widget.
void ActionSetToolBar::OnWidgetDestroyed(QObject* ip_object)
{
    if (g_showIsOver)
        return;
    ItemPtr l_widget = WidgetItem(ip_object);
    if (ip_object == static_cast<QObject*>(mp_shownWidget)) {
        ShowNoSet();
        mp_shownWidget = nullptr;
    }
    // The bar's own handle to the record is dropped before the record itself is removed.
    if (l_widget == m_shownWidgetItem)
        m_shownWidgetItem = ItemPtr();
    // A widget made later at the same address must start with nothing.
    RemoveWidgetRecords(l_widget);
}

// Pairs and markers are reached through the widget's item, so they must go before it. Shared key
// and value items stay, as other widgets may use them.
void ActionSetToolBar::RemoveWidgetRecords(ItemPtr i_widgetItem)
{
    if (i_widgetItem.IsNull())
        return;
    i_widgetItem.GetItems(KeyValuePairType).Remove();
    i_widgetItem.GetItems(KeyColumnPairType).Remove();
    i_widgetItem.GetItems(HiddenMarkerType).Remove();
    i_widgetItem.Remove();
}

// Goes through the shown actions' records and compares ids. The list is empty when the shown set
// lacks the id, and has several entries when the set holds it more than once.
QList<QAction*> ActionSetToolBar::ShownActionsOf(ItemPtr i_idItem) const
{
    QList<QAction*> l_actions;
    for (ItemPtr l_object : d[ObjectType]->GetItems()) {
        if (l_object[ActionType][IdType] == i_idItem)
            l_actions.append(l_object.AsPtr<QAction>());
    }
    return l_actions;
}
