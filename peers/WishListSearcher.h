#pragma once

#include <QObject>
#include <QTimer>

// Sends the enabled wish-list terms to the server as wish-list searches, one term per tick and the
// terms in turn, at the interval the server prescribes. One instance, wishListSearcher, a child of the
// main window.
class WishListSearcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WishListSearcher)

public:
    static constexpr char kLogArea[] = "Wish List";

    // Declares "wish_list_item" and "wish_list_item_enabled" in d and has dataSaver save both. Once,
    // before the first searcher; needs dataSaver.
    static void DeclareTypes();

    // Needs the configuration types and the wish-list types declared; listens to gp_server when
    // there is one.
    explicit WishListSearcher(QObject* ip_parent);
    ~WishListSearcher() override;

    bool IsTimerRunning() const { return m_searchTimer.isActive(); }
    int TimerInterval() const { return m_searchTimer.interval(); }

public slots:
    // The server's wait between wish-list searches, in seconds; restarts the count.
    void OnWishListWait(uint i_waitPeriod);
    // Searches the next enabled term.
    void OnSearchTimerTimeout();

private:
    // Stopped until the server names the interval.
    QTimer m_searchTimer;
};

// The one WishListSearcher, null while none exists.
extern WishListSearcher* wishListSearcher;
