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
    // The server's wait is kept within these bounds (seconds); a wait of 0 stops the searches.
    static constexpr quint32 kMinWaitSeconds = 60;
    static constexpr quint32 kMaxWaitSeconds = 24 * 60 * 60;

    // The timer interval, in milliseconds, for a wait other than 0.
    static int IntervalFor(uint i_waitPeriod);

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
    // The server's wait between wish-list searches, in seconds; restarts the count. 0 stops them.
    void OnWishListWait(uint i_waitPeriod);
    // Searches the next enabled term; nothing while logged out.
    void OnSearchTimerTimeout();

private:
    // Stopped until the server names the interval.
    QTimer m_searchTimer;
};

// The one WishListSearcher, null while none exists.
extern WishListSearcher* wishListSearcher;
