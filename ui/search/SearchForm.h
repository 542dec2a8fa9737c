#pragma once

#include "store/Store.h"

#include <QPoint>
#include <QSet>
#include <QString>
#include <QWidget>

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SearchResultsForm;

namespace Ui {
class SearchForm;
}

// The kind of a result tab.
enum SearchType
{
    GlobalSearch = 0,
    WishListSearch = 1,
    UserListSearch = 2,
    RoomSearch = 3,
};

// The Search tab: starts searches of the network, the user list or a room, keeps the history of the
// last searches, and shows each search's answers in a result tab of its own. One instance, searchForm.
class SearchForm final : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(SearchForm)

public:
    static constexpr int kHistoryLength = 20;
    static constexpr char kAllTarget[] = "All";
    static constexpr char kUserListTarget[] = "User List";
    static constexpr char kRoomTargetPrefix[] = "Room: ";

    explicit SearchForm(QWidget* ip_parent);
    ~SearchForm() override;

    // Declares the search schema and makes the connections; once, before the data file is loaded.
    void Init();
    void DataLoaded() override;

    // Opens the result tab of a search and returns it, or joins a wish-list search to its term's tab
    // and returns null.
    SearchResultsForm* CreateSearchForm(unsigned int i_token, QString i_text, SearchType i_type);
    SearchResultsForm* GetCurrentSearchResultsForm() const;
    // Puts a text at the top of the history.
    void RecordSearch(QString i_text);

public slots:
    void OnSearchEntered();
    void OnTabCloseRequested(int i_tabIndex);
    void OnWishTabCloseRequested(int i_tabIndex);
    void OnUserSearchResults(ItemPtr i_searchResults);
    void OnCorrelationClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnCorrelationDoubleClicked(QTreeWidgetItem* ip_item, int i_column);

    // ---- The wish list and the tab's tool-bar actions (SearchForm_WishList.cpp, SearchForm_Actions.cpp)
public:
    // Builds the row of a term: after the load for every term, and for a term added from a result tab.
    void OnWishListItemAdded(ItemPtr i_term);
    // Store handler: a term removed, by whatever removed it.
    void OnWishListItemRemoved(ItemPtr i_term);
    QTreeWidget* WishList() const;

public slots:
    void OnWishListItemCheckStateChanged(int i_state);
    void OnWishListItemChanged(QTreeWidgetItem* ip_item, int i_column);
    // Only ever reached as a queued call by name.
    void DeleteNode(QTreeWidgetItem* ip_item);
    void OnWishListContextMenuRequested(QPoint i_point);
    void OnRemoveWishListItemRequested();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);

private:
    void InitWishList();
    void LoadWishList();
    void DeclareActionSets();
    // Posts one deletion of the row; a row already waiting for its deletion is not posted again.
    void PostRowDeletion(QTreeWidgetItem* ip_row);
    void DeleteRow(QTreeWidgetItem* ip_row);
    void SetAllWishListItemsEnabled(bool i_enabled);
    // Enable All and Disable All greyed out while the wish list is empty, saying why.
    void ShowWishListActionsEnabled();
    void ToggleViewExpansion(QWidget* ip_view, const char* ip_type, const QString& i_text, bool i_users);

    // Rows whose deletion has been posted and not yet done. A row deleted meanwhile by a removal
    // leaves this set, so its posted deletion finds nothing to do.
    QSet<QTreeWidgetItem*> m_rowsAwaitingDeletion;
    // ---- end of the wish list and actions

private:
    void OnEnteredRoom(ItemPtr i_room);
    void OnLeftRoom(ItemPtr i_room);
    void DeclareSchema();
    void CloseResultTab(QTabWidget* ip_tabs, int i_tabIndex);
    // Strictly later than every time already in the history, so that the order of the entries never
    // rests on ties or on a clock set back.
    static qint64 NextHistoryTime();

    Ui::SearchForm* mp_ui = nullptr;
    bool m_addingWishListItem = false;
};

// The one SearchForm, null while none exists.
extern SearchForm* searchForm;
