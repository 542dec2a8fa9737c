#pragma once

#include "store/Store.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class FilterParser;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QPushButton;
class SearchResultListItem;

namespace Ui {
class SearchResultsForm;
}

// The result view of one search, or of every search made for one wish-list term: answers grouped by
// user and folder (or one flat row per file), sorted a second after a burst of answers and filtered
// with the filter language. Every row has one store node whose value is the row's address.
class SearchResultsForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(SearchResultsForm)

public:
    static constexpr char kWidgetType[] = "search_results_widget";
    static constexpr char kAlertedType[] = "search_results_widget_alerted";
    static constexpr char kUserNodeType[] = "search_results_user_node";
    static constexpr char kFolderNodeType[] = "search_results_folder_node";
    static constexpr char kFileNodeType[] = "search_result_node";
    static constexpr char kSavedFilterType[] = "saved_filter";
    static constexpr char kGroupedActionSet[] = "search_results";
    static constexpr char kFlatActionSet[] = "search_results_old";
    static constexpr char kSaveFilterText[] = "Save Filter";
    static constexpr char kRemoveFilterText[] = "Remove Filter";
    static constexpr char kDownloadIcon[] = ":/icons/download_icon";
    // One sort covers every answer that arrives within this time of the first.
    static constexpr int kSortDelayMilliseconds = 1000;
    static constexpr int kCorrelationsWidth = 150;
    // With no answer this long after the search, the view says none came.
    static constexpr int kAnswerWaitMilliseconds = 20000;

    SearchResultsForm(QString i_searchText, bool i_isWishList, QWidget* ip_parent);
    ~SearchResultsForm() override;

    // Fills the saved-filters box and follows the saved filters; once, after the constructor.
    void Init();

    QTreeWidget* searchResults() const;
    QLineEdit* filterEdit() const;
    QTreeWidget* CorrelationsWidget() const;
    // The line above the results: how many came from how many users, or why none did.
    QLabel* StatusLabel() const;

    // The search was made while not logged in: nothing went out, and the view says what to do.
    void ShowNotSent();
    // The view's own Re-enter and Stop buttons, beside its status line: the tool bar may have no room
    // for them. A stopped search's button says so; a wish-list view has no Stop.
    QPushButton* ReenterButton() const;
    QPushButton* StopButton() const;
    void ShowStopped();

signals:
    // One of the view's buttons asks for the tool bar action of that id.
    void ActionRequested(QWidget* ip_view, QString i_action);

public:
    bool IsOldStyle() const { return m_useOldStyle; }

    // One user's answer: its rows are built apart from the tree and inserted at once, filtered, and
    // a sort is asked for one second later.
    void AddUserSearchResults(ItemPtr i_searchResults);
    // Adds one file to the rows being built; the user row in the grouped tree, null in the flat list.
    QTreeWidgetItem* AddSearchResult(ItemPtr i_result);
    // The user row of a row of the grouped tree, or null.
    QTreeWidgetItem* GetNodeUserNode(QTreeWidgetItem* ip_row) const;
    void PopulateCorrelations();

    // The column and order of the next sort; nothing is sorted now.
    void SetSortingParamters(int i_column, Qt::SortOrder i_order);
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }
    // Folder, then file name, as the store holds them.
    static bool CompareSearchResults(ItemPtr i_a, ItemPtr i_b);

    // A row's records, found through the node whose value is the row's address (never created).
    static ItemPtr FileNodeOf(const QTreeWidgetItem* ip_row);
    static ItemPtr FolderNodeOf(const QTreeWidgetItem* ip_row);
    static ItemPtr UserNodeOf(const QTreeWidgetItem* ip_row);
    // The row a node stands for.
    static QTreeWidgetItem* RowOf(ItemPtr i_node);

    // The download entry of one result, linked to the search that found it; the row shows the
    // download icon. Null when the queue refused it.
    static ItemPtr QueueDownload(ItemPtr i_result, bool i_singleDownload, ItemPtr i_searchText);
    // The download entry of the result's file from its user, when there is one.
    static ItemPtr ExistingDownloadOf(ItemPtr i_result);

public slots:
    void Sort();
    void OnFilterHelpClicked();
    void OnSearchCorrelations(QString i_searchText);
    void OnFilterTextChanged(QString i_text);
    void OnSaveFilterClicked();
    void OnSavedFiltersBoxIndexChanged(int i_index);
    void OnClearFilterClicked();
    void OnDefaultFilterBoxToggled(bool i_checked);
    void OnContextMenuRequested(QPoint i_point);
    void OnSectionClicked(int i_column);
    void OnResultDoubleClicked(QTreeWidgetItem* ip_result, int i_column);
    // The time for first answers has passed.
    void OnAnswerWaitOver();

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    void OnSavedFilterAdded(ItemPtr i_filter);
    void OnSavedFilterRemoved(ItemPtr i_filter);

    ItemPtr WidgetItem() const;
    static ItemPtr NewNode(const char* ip_type, QTreeWidgetItem* ip_row);
    QTreeWidgetItem* AddGroupedResult(ItemPtr i_result);
    QTreeWidgetItem* AddFlatResult(ItemPtr i_result);
    // Puts the rows built by AddSearchResult into the tree, one insertion per parent.
    void InsertPendingRows();
    void FilterUserRow(QTreeWidgetItem* ip_userRow, FilterParser& i_filter);
    void FilterFlatRow(QTreeWidgetItem* ip_row, FilterParser& i_filter);
    void RaiseWishListAlertIfDue();
    static QString FreeSlotText(ItemPtr i_searchResults);
    void UpdateStatusText();
    // What a double-click found: a file already in the transfers, or already downloaded.
    void NoteExistingDownload(ItemPtr i_download, bool i_existed);
    static QString SpeedText(ItemPtr i_searchResults);

    Ui::SearchResultsForm* mp_ui = nullptr;
    int m_sortColumn = 1;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    QString m_searchText;
    bool m_isWishList = false;
    bool m_useOldStyle = false;

    // Rows of the answer being added: new top-level rows, and new children of rows already in the
    // tree, by parent; and the rows to expand once inserted.
    QList<QTreeWidgetItem*> m_pendingTopLevelRows;
    QHash<QTreeWidgetItem*, QList<QTreeWidgetItem*>> m_pendingChildRows;
    QList<QTreeWidgetItem*> m_pendingParents;
    QList<QTreeWidgetItem*> m_rowsToExpand;

    // The results shown, in all and by user; whether the first answers' time has passed; whether
    // the search went out; and the last word on a double-click.
    int m_resultCount = 0;
    QHash<QString, int> m_userResultCounts;
    bool m_answerWaitOver = false;
    bool m_notSent = false;
    QString m_notice;
};
