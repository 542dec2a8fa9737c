#include "ui/users/SharesForm.h"

#include "ui_SharesForm.h"

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/GeneralFunctions.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatLine.h"
#include "ui/users/ShareForm.h"
#include "ui/users/UploadForm.h"

SharesForm* sharesForm = nullptr;

namespace {

constexpr char kBrowseIcon[] = ":/icons/browse_icon";
constexpr char kTransferIcon[] = ":/icons/transfer_icon";

enum AttributeCode : quint32
{
    kBitrateAttribute = 0,
    kLengthAttribute = 1,
    kVbrAttribute = 2
};

}

SharesForm::SharesForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SharesForm)
{
    mp_ui->setupUi(this);
    sharesForm = this;
    mp_ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
}

SharesForm::~SharesForm()
{
    if (sharesForm == this)
        sharesForm = nullptr;
    delete mp_ui;
}

void SharesForm::Init()
{
    d.NewType("user_share_tab", PrimacyRoot, false, true);
    d.NewType("upload_share_tab", PrimacyRoot, false, true);
    d["user"]->RelateToType(d["user_share_tab"], One, One);
    d["user"]->RelateToType(d["upload_share_tab"], One, One);
    d.NewType("user_share_folder_node", PrimacyPassing, false, true)->RelateToType(d["user_share_folder"], One, One);
    d.NewType("user_share_file_node", PrimacyPassing, false, true)->RelateToType(d["user_share_file"], One, One);

    connect(mp_ui->tabControl, &QTabWidget::tabCloseRequested, this, &SharesForm::OnTabCloseRequested);

    if (actionBar != nullptr) {
        actionBar->AddSetAction("share_folders", "expand_level", "Expand Level", kBrowseIcon, false);
        actionBar->AddSetAction("share_folders", "collapse_all", "Collapse All", kBrowseIcon, false);
        actionBar->AddSetAction("share_folders", "expand_all", "Expand All", kBrowseIcon, false);
        actionBar->AddSetAction("upload_folders", "upload_share_folder", "Upload Folder", kTransferIcon, true);
        actionBar->AddSetAction("upload_folders", "expand_level", "Expand Level", kBrowseIcon, false);
        actionBar->AddSetAction("upload_folders", "collapse_all", "Collapse All", kBrowseIcon, false);
        actionBar->AddSetAction("upload_folders", "expand_all", "Expand All", kBrowseIcon, false);
        actionBar->AddSetAction("upload_files", "upload_share_file", "Upload File", kTransferIcon, true);
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &SharesForm::OnToolBarActionTriggered);
    }
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::UserShare, this, &SharesForm::OnUserShare);
}

ShareForm* SharesForm::OpenShareBrowse(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_tab = l_user["user_share_tab"];
    ShareForm* lp_view = nullptr;
    if (l_tab.IsNotNull())
        lp_view = l_tab.AsPtr<ShareForm>();
    else {
        lp_view = new ShareForm(i_user, this);
        mp_ui->tabControl->addTab(lp_view, ChatLine::TabTitle(i_user));
        if (peerMessenger != nullptr)
            peerMessenger->GetUserSharedFiles(i_user);
    }
    FocusWidgetAndParents(lp_view);
    return lp_view;
}

UploadForm* SharesForm::OpenUploadBrowse(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_tab = l_user["upload_share_tab"];
    UploadForm* lp_view = nullptr;
    if (l_tab.IsNotNull())
        lp_view = l_tab.AsPtr<UploadForm>();
    else {
        lp_view = new UploadForm(i_user, this);
        mp_ui->tabControl->addTab(lp_view, QStringLiteral("Upload to ") + ChatLine::TabTitle(i_user));
        FileInfoMap l_folders;
        AttributeTranslationTable l_table;
        if (sharedFoldersManager != nullptr)
            sharedFoldersManager->GetSharedFilesAsUserShare(i_user, l_folders, l_table);
        lp_view->SetShare(CreateUserShareData(l_folders, l_table));
    }
    FocusWidgetAndParents(lp_view);
    return lp_view;
}

void SharesForm::OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_tab = l_user["user_share_tab"];
    if (l_tab.IsNull())
        return;
    ShareForm* lp_view = l_tab.AsPtr<ShareForm>();
    // A newer list replaces the share the view shows.
    if (l_user.IsConnected("user_share") && sharedFoldersManager != nullptr)
        sharedFoldersManager->RemoveUserShare(i_user);
    const ItemPtr l_share = CreateUserShareData(i_share, i_translationTable);
    l_share += l_user;
    lp_view->SetShare(l_share);
}

ItemPtr SharesForm::CreateUserShareData(FileInfoMap& i_share, AttributeTranslationTable& i_table)
{
    Q_UNUSED(i_table);
    const ItemPtr l_share = d["user_share"]->NewItem();
    for (const auto& l_entry : i_share) {
        const std::string& l_path = l_entry.first;
        const ItemPtr l_folder = d["user_share_folder"]->NewItem();
        l_share += l_folder;
        l_folder += d["user_share_folder_name"]->GetItem(Value(l_path));
        const std::string l_parentPath = GetParentFolder(l_path);
        if (l_parentPath != l_path) {
            const ItemPtr l_parentName = d["user_share_folder_name"]->HasItem(Value(l_parentPath));
            const ItemPtr l_parent =
                l_parentName.IsNull() ? ItemPtr() : d.GetItem(l_share, l_parentName, "user_share_folder");
            if (l_parent.IsNotNull()) {
                const ItemPtr l_parentRecord = d["user_share_folder_parent"]->NewItem();
                const ItemPtr l_childRecord = d["user_share_folder_child"]->NewItem();
                l_folder += l_parentRecord;
                l_parent += l_childRecord;
                l_childRecord += l_parentRecord;
            }
        }
        for (const FileInfo& l_info : l_entry.second) {
            const ItemPtr l_file = d["user_share_file"]->NewItem();
            l_folder += l_file;
            l_file += d["user_share_file_name"]->GetItem(Value(l_info.m_fileName));
            l_file += d["file_size"]->GetItem(Value(static_cast<long long>(l_info.m_size)));
            for (const auto& l_attribute : l_info.m_attributes.m_attributes) {
                const int l_value = static_cast<qint32>(l_attribute.second);
                switch (l_attribute.first) {
                case kBitrateAttribute: l_file += d["bitrate"]->GetItem(Value(l_value)); break;
                case kLengthAttribute: l_file += d["length_seconds"]->GetItem(Value(l_value)); break;
                case kVbrAttribute: l_file += d["bitrate_mode"]->GetItem(Value(l_value != 0 ? "vbr" : "cbr")); break;
                default: break;
                }
            }
        }
    }
    return l_share;
}

void SharesForm::OnToolBarActionTriggered(QWidget* ip_widget, QString i_action)
{
    Q_UNUSED(ip_widget);
    QWidget* lp_page = mp_ui->tabControl->currentWidget();
    ShareForm* lp_browse = qobject_cast<ShareForm*>(lp_page);
    UploadForm* lp_upload = qobject_cast<UploadForm*>(lp_page);
    if (lp_browse == nullptr && lp_upload == nullptr)
        return;
    if (i_action == QLatin1String("expand_level"))
        lp_browse != nullptr ? lp_browse->ExpandLevel() : lp_upload->ExpandLevel();
    else if (i_action == QLatin1String("collapse_all"))
        lp_browse != nullptr ? lp_browse->CollapseAll() : lp_upload->CollapseAll();
    else if (i_action == QLatin1String("expand_all"))
        lp_browse != nullptr ? lp_browse->ExpandAll() : lp_upload->ExpandAll();
}

void SharesForm::OnTabCloseRequested(int i_tabIndex)
{
    QWidget* lp_page = mp_ui->tabControl->widget(i_tabIndex);
    if (ShareForm* lp_browse = qobject_cast<ShareForm*>(lp_page)) {
        mp_ui->tabControl->removeTab(i_tabIndex);
        lp_browse->Delete();
    } else if (UploadForm* lp_upload = qobject_cast<UploadForm*>(lp_page)) {
        mp_ui->tabControl->removeTab(i_tabIndex);
        lp_upload->Delete();
    }
}
