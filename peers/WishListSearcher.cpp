/*
 * Turns the server's wait period into a repeating timer and sends one enabled term per timeout.
 * OnWishListWait starts or stops the timer; OnSearchTimerTimeout gathers and sorts the terms,
 * sends the one at the stored index and stores the next index. The index lives in the run-only
 * settings, so it carries over when a new wait restarts the timer.
 */
#include "peers/WishListSearcher.h"

#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <algorithm>
#include <vector>

WishListSearcher* wishListSearcher = nullptr;

namespace {

constexpr Settings::Scope kRunOnly = Settings::Scope::RunOnly;

}

void WishListSearcher::DeclareTypes()
{
    Type* lp_wishListItem = d.NewType("wish_list_item", PrimacyRoot, false, true);
    Type* lp_wishListItemEnabled = d.NewType("wish_list_item_enabled", PrimacyLeaf, true, true);
    lp_wishListItem->RelateToType(lp_wishListItemEnabled, Many, One);
    dataSaver->AddSavedType("wish_list_item");
    dataSaver->AddSavedType("wish_list_item_enabled");
}

WishListSearcher::WishListSearcher(QObject* ip_parent)
    : QObject(ip_parent)
{
    wishListSearcher = this;
    // The server is looked for only here: without one at construction, no wait arrives by signal
    // and the timer stays stopped.
    if (gp_server)
        connect(gp_server, &Server::WishListWait, this, &WishListSearcher::OnWishListWait);
    // Every run starts the turn at the first term.
    Settings::Write(SettingKey::WishListSearchIndex, Value("0"), kRunOnly);
    connect(&m_searchTimer, &QTimer::timeout, this, &WishListSearcher::OnSearchTimerTimeout);
}

WishListSearcher::~WishListSearcher()
{
    // Cleared only if it still points here, so a later instance keeps its place.
    if (wishListSearcher == this)
        wishListSearcher = nullptr;
}

void WishListSearcher::OnWishListWait(uint i_waitPeriod)
{
    Settings::Write(SettingKey::WishListWait, Value(i_waitPeriod), kRunOnly);
    m_searchTimer.stop();
    // No wait at all would search on every turn of the event loop: it stops the searches instead.
    if (i_waitPeriod == 0) {
        Log(kLogArea, 1, QStringLiteral("Wish list wait period of 0, wish list searches stopped"));
        return;
    }
    const int l_milliseconds = IntervalFor(i_waitPeriod);
    Log(kLogArea, 1, QStringLiteral("Wish list wait period set to %1 milliseconds").arg(l_milliseconds));
    m_searchTimer.setInterval(l_milliseconds);
    m_searchTimer.setSingleShot(false);
    m_searchTimer.start();
}

int WishListSearcher::IntervalFor(uint i_waitPeriod)
{
    // Clamped before multiplying: 30 becomes 60 and gives 60000, and the largest wait gives
    // 86400000, which fits an int.
    return static_cast<int>(std::clamp<quint32>(i_waitPeriod, kMinWaitSeconds, kMaxWaitSeconds)) * 1000;
}

void WishListSearcher::OnSearchTimerTimeout()
{
    // A search the server never receives would still use up its term's turn.
    if (!gp_server || !gp_server->IsConnected())
        return;
    const qint32 l_index = Settings::ReadInt(SettingKey::WishListSearchIndex, kRunOnly);

    std::vector<QString> l_terms;
    // Gathered anew on each timeout, so terms added, removed or disabled since the last one are
    // taken into account.
    for (const ItemPtr l_flag : g("wish_list_item_enabled")) {
        for (const ItemPtr l_term : l_flag.GetItems("wish_list_item"))
            l_terms.push_back(l_term.AsString());
    }
    if (l_terms.empty())
        return;
    // Case-sensitive order of the texts.
    std::sort(l_terms.begin(), l_terms.end());

    const size_t l_count = l_terms.size();
    // The list may have shrunk since the index was stored, so it is wrapped: index 5 with 3 terms
    // gives position 2.
    const size_t l_position = l_index <= 0 ? 0 : static_cast<size_t>(l_index) % l_count;
    const QString& l_term = l_terms[l_position];
    gp_server->FileSearch(l_term, true);
    Log(kLogArea, 1, QStringLiteral("Sent wish list search: %1").arg(l_term));

    const quint32 l_next = static_cast<quint32>(l_index) + 1;
    // With 3 terms, index 1 stores 2, and index 2 stores 0 to begin again.
    Settings::Write(SettingKey::WishListSearchIndex, Value(l_next < l_count ? l_next : 0u), kRunOnly);
}
