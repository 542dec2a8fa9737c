#pragma once

// What the search view tests share: the managers a running client has around the Search tab, and
// answers written into the store the way the peer messenger stores a received one.

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "server/ServerReach.h"
#include "tests/support/ViewManagers.h"
#include "ui/search/SearchForm.h"
#include "ui/search/SearchResultsForm.h"

#include <QObject>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace SearchTesting {

struct File
{
    const char* mp_folder;
    const char* mp_name;
    qint64 m_size = 1000;
    int m_bitrate = 0;
    const char* mp_mode = nullptr;
};

struct Answer
{
    QString m_user;
    bool m_freeSlot = true;
    int m_speed = 0;
    int m_queue = 0;
    std::vector<File> m_files;
};

class Client final
{
public:
    Client()
    {
        // Logged in, unless a test says otherwise: searches go out.
        ServerReach::SetProbe([] { return true; });
        mp_form = std::make_unique<SearchForm>(nullptr);
        mp_form->Init();
    }

    ~Client()
    {
        mp_form.reset();
        ServerReach::SetProbe({});
    }

    SearchForm& Form() { return *mp_form; }

    // A global search's tab, as the user starts one.
    SearchResultsForm* OpenSearch(const QString& i_text, unsigned int* op_token = nullptr)
    {
        const unsigned int l_token = gp_server->FileSearch(i_text, false);
        if (op_token != nullptr)
            *op_token = l_token;
        mp_form->CreateSearchForm(l_token, i_text, GlobalSearch);
        const ItemPtr l_view = d["search_request"]->HasItem(Value(l_token))["search_results_widget"];
        return l_view.AsPtr<SearchResultsForm>();
    }

    // Stores one answer to the search of the token and hands it to the Search tab.
    static ItemPtr Receive(unsigned int i_token, const Answer& i_answer)
    {
        const ItemPtr l_response = Store(i_token, i_answer);
        emit peerMessenger->SearchResults(l_response);
        return l_response;
    }

    static ItemPtr Store(unsigned int i_token, const Answer& i_answer)
    {
        const ItemPtr l_response = d["search_results"]->NewItem();
        l_response += d["search_request"]->HasItem(Value(i_token));
        l_response += d["user"]->NewItem(Value(i_answer.m_user));
        l_response += d["search_results_user_available"]->GetItem(Value(i_answer.m_freeSlot ? "yes" : "no"));
        l_response += d["search_results_user_speed"]->GetItem(Value(i_answer.m_speed));
        l_response += d["search_results_uploads_in_queue"]->GetItem(Value(i_answer.m_queue));
        for (const File& l_file : i_answer.m_files) {
            const ItemPtr l_result = d["search_result"]->NewItem();
            l_response += l_result;
            l_result += d["search_result_file_name"]->GetItem(Value(l_file.mp_name));
            l_result += d["search_result_file_folder"]->GetItem(Value(l_file.mp_folder));
            l_result += d["file_size"]->GetItem(Value(static_cast<long long>(l_file.m_size)));
            if (l_file.m_bitrate != 0)
                l_result += d["bitrate"]->GetItem(Value(l_file.m_bitrate));
            if (l_file.mp_mode != nullptr)
                l_result += d["bitrate_mode"]->GetItem(Value(l_file.mp_mode));
        }
        return l_response;
    }

    // The queued downloads, oldest first, as "folder\name" of "user".
    static QStringList QueuedDownloads()
    {
        QStringList l_names;
        for (const ItemPtr& l_entry : d["download_entry"]->GetItems().SortNumericBy("download_order", true))
            l_names << l_entry["user"].AsString() + QLatin1Char(':') + l_entry["remote_folder"].AsString() +
                           QLatin1Char('\\') + l_entry["file_name"].AsString();
        return l_names;
    }

    static void RemoveDownloads() { d["download_entry"]->GetItems().Remove(); }

    // Closes every result tab, which removes their searches and answers.
    void CloseAllTabs()
    {
        auto* lp_tabs = mp_form->findChild<QTabWidget*>(QStringLiteral("searchTabControl"));
        while (lp_tabs->count() > 0)
            mp_form->OnTabCloseRequested(0);
        auto* lp_wishTabs = mp_form->findChild<QTabWidget*>(QStringLiteral("wishListTabControl"));
        while (lp_wishTabs->count() > 0)
            mp_form->OnWishTabCloseRequested(0);
    }

private:
    TestSupport::ViewManagers m_managers;
    std::unique_ptr<SearchForm> mp_form;
};

// The texts of a column down a list of rows.
inline QStringList Texts(const QList<QTreeWidgetItem*>& i_rows, int i_column)
{
    QStringList l_texts;
    for (QTreeWidgetItem* lp_row : i_rows)
        l_texts << lp_row->text(i_column);
    return l_texts;
}

inline QList<QTreeWidgetItem*> TopLevelRows(QTreeWidget* ip_tree)
{
    QList<QTreeWidgetItem*> l_rows;
    for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index)
        l_rows << ip_tree->topLevelItem(l_index);
    return l_rows;
}

inline QList<QTreeWidgetItem*> Children(QTreeWidgetItem* ip_row)
{
    QList<QTreeWidgetItem*> l_rows;
    for (int l_index = 0; l_index < ip_row->childCount(); ++l_index)
        l_rows << ip_row->child(l_index);
    return l_rows;
}

}
