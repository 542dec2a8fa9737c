#pragma once

#include "store/Store.h"

#include <QString>
#include <QWidget>

class QTabWidget;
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

    // Opens the result tab of a search, or joins a wish-list search to its term's tab.
    void CreateSearchForm(unsigned int i_token, QString i_text, SearchType i_type);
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
