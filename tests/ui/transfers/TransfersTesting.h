#pragma once

// What the Transfers tab tests share: the managers a running client has around the tab, the two
// tool bars (alerts recorded), the tab inside a tab widget of its own as the main window holds it,
// and download and upload entries written into the store the way the transfer queue writes them.

#include "server/ServerReach.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/CutNames.h"
#include "tests/support/RecordingAlerts.h"
#include "tests/support/ViewManagers.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/EventToolBar.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransfersForm.h"
#include "ui_TransfersForm.h"

#include <QDesktopServices>
#include <QObject>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <QUrl>

#include <memory>

namespace TransfersTesting {

class Client final
{
public:
    Client()
    {
        qRegisterMetaType<ItemPtr>("ItemPtr");
        // Logged in, unless a test says otherwise: users come and go on their own.
        ServerReach::SetProbe([] { return true; });
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_actionBar->Init();
        mp_eventBar = std::make_unique<EventToolBar>();
        mp_eventBar->SetEnvironment(std::make_unique<TestSupport::RecordingAlerts>(&m_popups));
        mp_search = std::make_unique<SearchForm>(nullptr);
        mp_search->Init();
        mp_tabs = std::make_unique<QTabWidget>();
        mp_form = new TransfersForm(nullptr);
        mp_tabs->addTab(mp_form, QStringLiteral("Transfers"));
        mp_form->Init();
        for (const auto& l_color : {std::make_pair(SettingKey::ColorTransferComplete, "#006400"),
                                    std::make_pair(SettingKey::ColorTransferInProgress, "#0000ff"),
                                    std::make_pair(SettingKey::ColorTransferQueued, "#3366ff"),
                                    std::make_pair(SettingKey::ColorTransferFailed, "#ff0a47"),
                                    std::make_pair(SettingKey::ColorTransferOther, "#000000")})
            Settings::Write(l_color.first, Value(l_color.second));
        mp_form->DataLoaded();
    }

    ~Client()
    {
        Clear();
        mp_tabs.reset();
        mp_search.reset();
        mp_eventBar.reset();
        mp_actionBar.reset();
        ServerReach::SetProbe({});
    }

    TransfersForm& Form() { return *mp_form; }
    Ui_TransfersForm& Ui() { return *mp_form->Ui(); }
    QTabWidget& Tabs() { return *mp_tabs; }
    QStringList& Popups() { return m_popups; }
    QString DownloadFolder() const { return m_managers.DownloadFolder(); }

    // Every entry removed through the queue, which also frees their runtime records.
    void Clear()
    {
        while (!d["download_entry"]->GetItems().Empty())
            m_managers.Queue().RemoveDownload(d["download_entry"]->GetItems());
        while (!d["upload_entry"]->GetItems().Empty())
            m_managers.Queue().RemoveUpload(d["upload_entry"]->GetItems());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_popups.clear();
    }

    // A download entry linked as the queue links a new one: the file size last of the four that
    // announce it, then its order and its status.
    ItemPtr Download(const QString& i_user, const char* ip_folder, const char* ip_file, qint64 i_size,
                     const char* ip_status)
    {
        const ItemPtr l_entry = d["download_entry"]->NewItem();
        l_entry += d["user"]->GetItem(Value(i_user));
        l_entry += d["file_name"]->GetItem(Value(ip_file));
        l_entry += d["remote_folder"]->GetItem(Value(ip_folder));
        l_entry += d["file_size"]->GetItem(Value(static_cast<long long>(i_size)));
        l_entry += d["download_order"]->GetItem(Value(static_cast<long long>(++m_order)));
        if (ip_status != nullptr)
            SetStatus(l_entry, ip_status);
        return l_entry;
    }

    static void SetStatus(ItemPtr i_entry, const char* ip_status)
    {
        const bool l_download = i_entry.GetType()->Name() == "download_entry";
        i_entry += d[l_download ? "download_entry_status" : "upload_entry_status"]->GetItem(Value(ip_status));
    }

    // An upload of a shared file under the local folder.
    ItemPtr Upload(const QString& i_user, const char* ip_folder, const char* ip_file, qint64 i_size,
                   const char* ip_status)
    {
        const ItemPtr l_file = d["shared_file"]->NewItem();
        l_file += d["shared_file_name"]->GetItem(Value(ip_file));
        l_file += d["shared_file_folder"]->GetItem(Value(ip_folder));
        l_file += d["shared_file_size"]->GetItem(Value(static_cast<long long>(i_size)));
        const ItemPtr l_entry = d["upload_entry"]->NewItem();
        l_entry += d["user"]->GetItem(Value(i_user));
        l_entry += l_file;
        if (ip_status != nullptr)
            SetStatus(l_entry, ip_status);
        return l_entry;
    }

    // One progress report of a running transfer, as the queue stores and signals it.
    void Progress(ItemPtr i_entry, qint64 i_done, qint32 i_bytesPerSecond)
    {
        const bool l_download = i_entry.GetType()->Name() == "download_entry";
        const char* const lp_position = l_download ? "write_position" : "read_position";
        if (i_entry[lp_position].IsNull())
            i_entry += d[lp_position]->GetItem(Value(new qint64(0)));
        if (i_entry["bytes_per_second"].IsNull())
            i_entry += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
        *i_entry[lp_position].AsPtr<qint64>() = i_done;
        *i_entry["bytes_per_second"].AsPtr<qint32>() = i_bytesPerSecond;
        if (l_download)
            emit m_managers.Queue().DownloadProgressed(i_entry);
        else
            emit m_managers.Queue().UploadProgressed(i_entry);
    }

private:
    TestSupport::ViewManagers m_managers;
    QStringList m_popups;
    long long m_order = 0;
    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<EventToolBar> mp_eventBar;
    std::unique_ptr<SearchForm> mp_search;
    std::unique_ptr<QTabWidget> mp_tabs;
    TransfersForm* mp_form = nullptr;
};

inline QTreeWidgetItem* RowOf(ItemPtr i_entry, const char* ip_nodeType)
{
    return i_entry[ip_nodeType].AsPtr<QTreeWidgetItem>();
}

inline QTreeWidgetItem* DownloadRow(ItemPtr i_entry)
{
    return RowOf(i_entry, "download_list_node");
}

inline QTreeWidgetItem* UploadRow(ItemPtr i_entry)
{
    return RowOf(i_entry, "upload_list_node");
}

// The text of the bar painted in a row's Progress cell.
inline QString BarText(QTreeWidget*, QTreeWidgetItem* ip_row)
{
    const QVariant l_text = ip_row->data(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressTextRole);
    return l_text.isValid() ? l_text.toString() : QStringLiteral("<no bar>");
}

inline int BarValue(QTreeWidgetItem* ip_row)
{
    return ip_row->data(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressValueRole).toInt();
}

// Top-level rows as "user", folder rows as "  folder", file rows as "    file".
inline QStringList Outline(QTreeWidget* ip_tree)
{
    QStringList l_lines;
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_user);
        l_lines << lp_user->text(TransfersForm::ColumnUser);
        for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder) {
            QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
            l_lines << QStringLiteral("  ") + lp_folder->text(TransfersForm::ColumnFolder);
            for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file)
                l_lines << QStringLiteral("    ") + lp_folder->child(l_file)->text(TransfersForm::ColumnFile);
        }
    }
    return l_lines;
}

// The Transfers tab's trees in the client's window, for the form's tests. A test class inherits it
// after QObject and calls StartClient() from initTestCase(), mp_client->Clear() from cleanup() and
// mp_client.reset() from cleanupTestCase(). The client's transfers are loaded there unless asked
// not to (one client a program: the store's types are declared once), so that each test function
// stands alone rather than on whichever test did the load first.
class TransfersFormPage
{
protected:
    std::unique_ptr<Client> mp_client;

    QTreeWidget* Downloads() { return mp_client->Ui().downloadsList; }
    QTreeWidget* Uploads() { return mp_client->Ui().uploadsList; }

    // Shows the client's window at the size with every download row expanded; whether it showed.
    bool ShowDownloadsAt(const QSize& i_window)
    {
        QTabWidget& l_window = mp_client->Tabs();
        l_window.resize(i_window);
        l_window.show();
        if (!QTest::qWaitForWindowExposed(&l_window))
            return false;
        Downloads()->expandAll();
        QTest::qWait(20);
        return true;
    }

    void StartClient(bool i_loaded = true)
    {
        CutNames::UseDesktopFont();
        mp_client = std::make_unique<Client>();
        if (i_loaded)
            emit transferQueueManager->TransfersLoaded();
    }
};

}
