#pragma once

#include "store/graph/ItemPtr.h"

#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

class QAction;
class QMenu;

// The main window's tool bar, whose buttons follow keyboard focus. Forms
// declare named action sets and register their widgets with a set; while the
// focus is in a registered widget (or below it) the bar shows that set, and a
// click is broadcast as ActionTriggered(widget, action id). Keys such as the
// user name of the selected row are collected for the receiving form, which
// reads them with GetKey. The bar's state lives in store types that are never
// saved.
class ActionSetToolBar final : public QToolBar
{
    Q_OBJECT
    Q_DISABLE_COPY(ActionSetToolBar)

public:
    // Where an action's keys work: while its set is on the bar, or anywhere in the bar's window (for
    // the main actions, whose receivers act on the id whatever widget shows it).
    enum class ShortcutReach
    {
        WhileShown,
        Anywhere
    };

    explicit ActionSetToolBar(QWidget* ip_parent = nullptr);
    ~ActionSetToolBar() override;

    // Starts following focus. Called once the settings exist.
    void Init();
    // The status and supporter buttons read the settings again: the bar is built before they are
    // loaded, and is otherwise rebuilt only when the focus moves.
    void ShowLoadedSettings();

    // Appends an action to the set (created when missing); actions of a set
    // show in the order of these calls.
    void AddSetAction(const QString& i_set, const QString& i_actionId, const QString& i_text, const QString& i_iconPath,
                      bool i_needsListSelection);
    // Shows the action of that id, in every set, as an entry of a drop-down button of that title,
    // put where the set's first such action would be: a few switches of how a list is shown take one
    // button's width, and the bar keeps every button in view at the default window.
    void SetActionMenu(const QString& i_actionId, const QString& i_menu);
    // Keys for every action of that id, named in its tool tip too.
    void SetActionShortcut(const QString& i_actionId, const QKeySequence& i_keys,
                           ShortcutReach i_reach = ShortcutReach::WhileShown);
    QKeySequence ActionShortcut(const QString& i_actionId) const { return m_shortcuts.value(i_actionId); }
    // Shows the set while the widget or a descendant has focus; registering
    // again moves the widget to the other set.
    void RegisterWidget(QWidget* ip_widget, const QString& i_set);
    // A text of the action for this widget only.
    void SetWidgetActionText(QWidget* ip_widget, const QString& i_actionId, const QString& i_text);
    // That text; empty while the widget shows the set's own caption.
    QString WidgetActionText(QWidget* ip_widget, const QString& i_actionId) const;
    void SetWidgetActionHidden(QWidget* ip_widget, const QString& i_actionId, bool i_hidden);
    // Every action of that id greyed out, whichever widget shows its set, its tool tip saying why; an
    // empty reason enables them again.
    void SetActionDisabled(const QString& i_actionId, const QString& i_why);
    // A key set to a fixed value whenever the widget gets focus.
    void AddWidgetKey(QWidget* ip_widget, const QString& i_key, const QString& i_value);
    // A key set to the selected row's text in the column when an action fires.
    void AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column);
    // The key's present value; empty when it has none.
    QString GetKey(const QString& i_key);

    // What is shown now, for the forms and for checks.
    QString ShownSetName() const { return m_shownSetName; }
    QWidget* ShownWidget() const { return mp_shownWidget; }
    QTreeWidget* RememberedTree() const { return mp_rememberedTree; }
    QPushButton* StatusButton() const { return mp_statusButton; }
    QPushButton* SupporterButton() const { return mp_supporterButton; }

    // Whole days of supporter privileges, half a day rounding up; -1 when
    // none are left.
    static qint64 SupporterDaysLeft(qint64 i_seconds);
    // The supporter login page for the user name, on the web host.
    static QUrl SupporterPageUrl(const QString& i_username);

signals:
    void ActionTriggered(QWidget* ip_widget, QString i_action);

public slots:
    void OnApplicationFocusChanged(QWidget* ip_old, QWidget* ip_now);
    void OnActionTriggered(bool i_checked);
    void OnWidgetDestroyed(QObject* ip_object);
    void OnStatusButtonClicked();
    void OnSupportQuillfenButtonClicked();
    void OnReceivedOwnPrivilegesStatus(int i_seconds);
    // The status button shows whether we are logged in at all.
    void OnConnectionChanged();

private:
    static void DeclareTypes();
    static ItemPtr WidgetItem(const QObject* ip_widget);
    static ItemPtr IdItem(const QString& i_actionId);

    void ChangeSet(QWidget* ip_widget, const QString& i_set);
    void ClearAndDeleteActions();
    void Clear();
    // The bar of no set: the status and supporter groups alone.
    void ShowNoSet();
    void AddSupportQuillfenButton();
    void ApplySupporterLook(QPushButton* ip_button) const;
    void ApplyStatusLook(QPushButton* ip_button) const;
    void RemoveWidgetRecords(ItemPtr i_widgetItem);
    // A key pair of the widget: the key and its value or column (i_second of ip_secondType).
    static void AddWidgetKeyPair(QWidget* ip_widget, const char* ip_pairType, const QString& i_key,
                                 const char* ip_secondType, const Value& i_second);
    // Every shown tool-bar action showing an action of that id.
    QList<QAction*> ShownActionsOf(ItemPtr i_idItem) const;
    // The registered widget at or above ip_widget, its record in o_item; the first tree met on the
    // way becomes the remembered tree.
    QWidget* RegisteredAbove(QWidget* ip_widget, ItemPtr& o_item);
    // A registered widget inside a page that is not registered itself: the one that had focus
    // last, else the first one shown.
    QWidget* RegisteredWithin(QWidget* ip_page, ItemPtr& o_item);
    // Text, tool tip and keys of a shown tool-bar action of that id.
    void ShowCaption(QAction* ip_action, const QString& i_actionId, const QString& i_text) const;
    // An action whose keys work anywhere: sent as if clicked on the first widget showing its set.
    void TriggerFromAnywhere(const QString& i_actionId);

    QString m_shownSetName;
    ItemPtr m_shownWidgetItem;
    // A tree may go while it is remembered; the guard makes it read as null.
    QPointer<QTreeWidget> mp_rememberedTree;
    // Compared and emitted only; reset when the widget is destroyed.
    QWidget* mp_shownWidget = nullptr;
    quint64 m_nextOrder = 0;
    bool m_busy = false;
    QPointer<QPushButton> mp_supporterButton;
    QPointer<QPushButton> mp_statusButton;
    bool m_initialised = false;
    QHash<QString, QKeySequence> m_shortcuts;
    // Ids whose keys belong to the window, not to the shown tool-bar action.
    QHash<QString, bool> m_anywhere;
    // The drop-down button's title of each id shown in one.
    QHash<QString, QString> m_menus;
    // The ids greyed out, and why.
    QHash<QString, QString> m_disabledWhy;
    // The drop-down menus of the set shown, deleted with its buttons.
    QList<QPointer<QMenu>> m_shownMenus;
};

// The one context tool bar, set by its constructor.
extern ActionSetToolBar* actionBar;
