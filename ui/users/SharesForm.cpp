/*
 * Hosts one tab per user for browsing that user's share and one for uploading to that user.
 * Opening either kind first looks for a tab recorded under the user in the store and makes a view
 * only when there is none. A new browse tab asks peerMessenger for the list, which arrives later
 * through OnUserShare, while an upload tab gets its graph within the same call. Closing a browse
 * tab hands the received share to a queue of removals that a timer works off between other events.
 * Init declares the store types these lookups use, so it has to run before the first tab is
 * opened.
 */
#include "ui/users/SharesForm.h"

#include "ui_SharesForm.h"

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "shares/UserShareRemoval.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatLine.h"
#include "ui/users/ShareForm.h"
#include "ui/users/ShareGraphBuilder.h"
#include "store/base/SliceBudget.h"
#include "ui/users/UploadForm.h"

// Set by the constructor and cleared by the destructor; other code has to check it for null.
SharesForm* sharesForm = nullptr;

namespace {

constexpr char kBrowseIcon[] = ":/icons/browse_icon";
constexpr char kTransferIcon[] = ":/icons/transfer_icon";

}

SharesForm::SharesForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SharesForm)
{
    mp_ui->setupUi(this);
    sharesForm = this;
    mp_ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    // With a zero interval the timeout comes once the waiting events have been handled. Being
    // single-shot, it gives one slice per start, and OnRemovalSlice starts it again while work is
    // left.
    m_removalTimer.setSingleShot(true);
    m_removalTimer.setInterval(0);
    connect(&m_removalTimer, &QTimer::timeout, this, &SharesForm::OnRemovalSlice);
    // An empty page says how to fill it; the current tab changes whenever the first tab comes or
    // the last one goes.
    connect(mp_ui->tabControl, &QTabWidget::currentChanged, this,
            [this] { mp_ui->browseHintLabel->setVisible(mp_ui->tabControl->count() == 0); });
}

SharesForm::~SharesForm()
{
    // Cleared only when it still points here, so that destroying an older form leaves a newer one
    // reachable.
    if (sharesForm == this)
        sharesForm = nullptr;
    delete mp_ui;
}

void SharesForm::Init()
{
    // The relations to "user" let OpenShareBrowse, OpenUploadBrowse and OnUserShare read a user's
    // open tab straight from the user's item.
    d.NewType("user_share_tab", PrimacyRoot, false, true);
    d.NewType("upload_share_tab", PrimacyRoot, false, true);
    d["user"]->RelateToType(d["user_share_tab"], One, One);
    d["user"]->RelateToType(d["upload_share_tab"], One, One);
    d.NewType("user_share_folder_node", PrimacyPassing, false, true)->RelateToType(d["user_share_folder"], One, One);
    d.NewType("user_share_file_node", PrimacyPassing, false, true)->RelateToType(d["user_share_file"], One, One);

    connect(mp_ui->tabControl, &QTabWidget::tabCloseRequested, this, &SharesForm::OnTabCloseRequested);

    // Both folder sets use the same three names for the expand actions, so one comparison in
    // OnToolBarActionTriggered serves both views. The two upload actions are handled by
    // UploadForm::OnActionBarTriggered instead.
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

// A second call for the same user only brings the recorded tab to the front; the list is not asked
// for again.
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
        // The view is made before the request goes out, because OnUserShare drops a list whose
        // user has no tab.
        if (peerMessenger != nullptr)
            peerMessenger->GetUserSharedFiles(i_user);
    }
    FocusWidgetAndParents(lp_view);
    return lp_view;
}

void SharesForm::OnBrowseUserClicked()
{
    // A name pasted from a chat line often carries a blank at an end; no user name has one there.
    const QString l_user = mp_ui->browseUserEdit->text().trimmed();
    if (l_user.isEmpty()) {
        mp_ui->browseUserEdit->setFocus();
        return;
    }
    mp_ui->browseUserEdit->clear();
    OpenShareBrowse(l_user);
}

// Unlike a browse tab, this one waits for no answer: the own folders are collected for this user,
// turned into a graph and shown before the call returns. If sharedFoldersManager is null, the map
// stays empty and the view gets a graph built from nothing.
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

// A list may come in after its tab was closed. With no tab recorded under the user it is dropped
// here, before any graph is made of it.
void SharesForm::OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable)
{
    Q_UNUSED(i_translationTable);
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    const ItemPtr l_tab = l_user["user_share_tab"];
    if (l_tab.IsNull())
        return;
    ShareForm* lp_view = l_tab.AsPtr<ShareForm>();
    lp_view->ReceiveList(i_share);
}

void SharesForm::RemoveShareInSlices(ItemPtr i_share)
{
    if (i_share.IsNull())
        return;
    // From here on the user no longer leads to this share, although its items may stay in the
    // store for several more slices.
    i_share.Disconnect("user");
    auto lp_removal = std::make_unique<UserShareRemoval>(i_share);
    SliceBudget l_budget;
    // Remove returns true once nothing is left to do. A small share is finished here and never
    // enters the queue; a larger one is queued with its progress kept in the UserShareRemoval
    // object.
    if (lp_removal->Remove(l_budget))
        return;
    m_removals.push_back(std::move(lp_removal));
    m_removalTimer.start();
}

void SharesForm::OnRemovalSlice()
{
    SliceBudget l_budget;
    // One budget covers the whole turn, so several small removals can finish in it. With three
    // queued, where the first two finish and the third runs out of budget, the two are erased, the
    // loop stops at the third and the timer is started for it. The empty check has to come first,
    // since front() on an empty vector is undefined.
    while (!m_removals.empty() && m_removals.front()->Remove(l_budget))
        m_removals.erase(m_removals.begin());
    if (!m_removals.empty())
        m_removalTimer.start();
}

// Runs the builder in a single call with an unlimited budget, so no later slice is scheduled and
// the caller gets the share right away. The null item passed to the builder stands where a user
// would go.
ItemPtr SharesForm::CreateUserShareData(FileInfoMap& i_share, AttributeTranslationTable& i_table)
{
    Q_UNUSED(i_table);
    ShareGraphBuilder l_builder(i_share, ItemPtr());
    SliceBudget l_budget = SliceBudget::Unlimited();
    l_builder.Build(l_budget);
    return l_builder.Share();
}

void SharesForm::OnToolBarActionTriggered(QWidget* ip_widget, QString i_action)
{
    Q_UNUSED(ip_widget);
    // The page in front decides who gets the action, not the widget that sent it. At most one of
    // the two casts succeeds, and with no tab open both give null and the action is ignored.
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
    // removeTab only takes the page out of the tab bar and does not delete it, so the view can
    // still be used in the steps that follow.
    if (ShareForm* lp_browse = qobject_cast<ShareForm*>(lp_page)) {
        mp_ui->tabControl->removeTab(i_tabIndex);
        // Building stops before the share is taken apart, so that no half-built graph grows while
        // it is being removed. The user's name is read from the view, so this also comes before
        // Delete.
        lp_browse->StopBuilding();
        RemoveShareInSlices(d["user"]->GetItem(Value(lp_browse->UserName()))["user_share"]);
        lp_browse->Delete();
    } else if (UploadForm* lp_upload = qobject_cast<UploadForm*>(lp_page)) {
        // An upload view removes its own share inside Delete, in one go, so nothing is queued for
        // slices here.
        mp_ui->tabControl->removeTab(i_tabIndex);
        lp_upload->Delete();
    }
}
