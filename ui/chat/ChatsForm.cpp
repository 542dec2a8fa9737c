/*
 * Keeps the private chat tabs and finds them through the store, where a user's item is linked to
 * its ChatForm under "user_chat_widget". GetChatForm makes that link and SetTabIcon follows it.
 * Init ties changes of a user's "is_online" link to the two handlers, which only swap the tab's
 * icon.
 */
#include "ui/chat/ChatsForm.h"

#include "server/Server.h"
#include "store/Store.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatLine.h"
#include "ui_ChatsForm.h"

ChatsForm* chatsForm = nullptr;

namespace {

const char kOnlineIcon[] = ":/icons/online_icon";
const char kOfflineIcon[] = ":/icons/offline_icon";

}

ChatsForm::ChatsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_ChatsForm)
{
    mp_ui->setupUi(this);
    chatsForm = this;
    mp_ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // An empty page says how to fill it; the current tab changes whenever the first tab comes or
    // the last one goes.
    connect(mp_ui->chatTabControl, &QTabWidget::currentChanged, this,
            [this] { mp_ui->chatHintLabel->setVisible(mp_ui->chatTabControl->count() == 0); });
}

ChatsForm::~ChatsForm()
{
    // Only its own pointer is cleared, since a form made later would have replaced it.
    if (chatsForm == this)
        chatsForm = nullptr;
    delete mp_ui;
}

void ChatsForm::Init()
{
    // Two paths over the same users, one for each trigger, as each path has its own handler.
    PathNode* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", ConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_online, new EventHandler<ChatsForm, ItemPtr>(this, &ChatsForm::OnUserOnline));
    PathNode* lp_offline = new PathNode(&d, "user");
    new PathNode(lp_offline, "is_online", NotConnectedTrigger);
    d.AddPathEventHandler(lp_offline, new EventHandler<ChatsForm, ItemPtr>(this, &ChatsForm::OnUserOffline));
}

ChatForm* ChatsForm::GetChatForm(QString i_user)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    if (ChatForm* lp_open = l_user["user_chat_widget"].AsPtr<ChatForm>())
        return lp_open;

    ChatForm* lp_chat = new ChatForm(i_user, mp_ui->chatTabControl, this);
    // Appending to a page with other tabs leaves the current one current.
    const int l_index = mp_ui->chatTabControl->addTab(
        lp_chat, QIcon(l_user.IsConnected("is_online") ? kOnlineIcon : kOfflineIcon), ChatLine::TabTitle(i_user));
    mp_ui->chatTabControl->setTabToolTip(l_index, i_user);
    // Without this link the next call for the user would make a second tab, and SetTabIcon would
    // not find this one.
    l_user += d["user_chat_widget"]->GetItem(Value(lp_chat));
    if (gp_server != nullptr)
        gp_server->TrackUser(i_user);
    return lp_chat;
}

void ChatsForm::OpenChatForm(QString i_user)
{
    ChatForm* lp_chat = GetChatForm(i_user);
    FocusWidgetAndParents(lp_chat);
    lp_chat->Focus();
}

// A user without a tab is passed over; GetChatForm reads the online state itself when it makes
// one.
void ChatsForm::SetTabIcon(ItemPtr i_user, const QString& i_icon)
{
    ChatForm* lp_chat = i_user["user_chat_widget"].AsPtr<ChatForm>();
    if (lp_chat == nullptr)
        return;
    const int l_index = mp_ui->chatTabControl->indexOf(lp_chat);
    if (l_index >= 0)
        mp_ui->chatTabControl->setTabIcon(l_index, QIcon(i_icon));
}

void ChatsForm::OnUserOnline(ItemPtr i_user)
{
    SetTabIcon(i_user, kOnlineIcon);
}

void ChatsForm::OnUserOffline(ItemPtr i_user)
{
    SetTabIcon(i_user, kOfflineIcon);
}

void ChatsForm::OnChatTabClosed(int i_index)
{
    // Deleting the page also takes its tab out of the control, while removeTab would leave the
    // page alive. An index out of range gives null, which delete ignores.
    delete mp_ui->chatTabControl->widget(i_index);
}
