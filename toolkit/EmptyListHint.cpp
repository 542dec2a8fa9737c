#include "toolkit/EmptyListHint.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>

void EmptyListHint::Follow(QAbstractItemView* ip_list, QLabel* ip_hint, ScrollBar i_scrollBar)
{
    auto* lp_follower = new EmptyListHint(ip_list->viewport(), ip_hint);
    lp_follower->mp_list = ip_list;
    lp_follower->m_scrollBar = i_scrollBar;
    const QAbstractItemModel* lp_rows = ip_list->model();
    connect(lp_rows, &QAbstractItemModel::rowsInserted, lp_follower, &EmptyListHint::Update);
    connect(lp_rows, &QAbstractItemModel::rowsRemoved, lp_follower, &EmptyListHint::Update);
    connect(lp_rows, &QAbstractItemModel::modelReset, lp_follower, &EmptyListHint::Update);
    lp_follower->Update();
}

void EmptyListHint::Follow(QTabWidget* ip_tabs, QLabel* ip_hint)
{
    // In the pages' area, which goes before the tab bar whose changes it follows.
    auto* lp_follower =
        new EmptyListHint(ip_tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly), ip_hint);
    lp_follower->mp_tabs = ip_tabs;
    // A page added makes its tab current; the last page removed leaves none.
    connect(ip_tabs, &QTabWidget::currentChanged, lp_follower, &EmptyListHint::Update);
    lp_follower->Update();
}

EmptyListHint::EmptyListHint(QWidget* ip_area, QLabel* ip_hint)
    : QObject(ip_hint)
    , mp_area(ip_area)
    , mp_hint(ip_hint)
{
    // Inside the area, out of every layout: the label's parent changes, so its layout lets it go. The
    // follower lives with the label, which the area deletes before the rows it empties as it goes.
    mp_hint->setParent(mp_area);
    mp_hint->setWordWrap(true);
    mp_hint->setTextFormat(Qt::PlainText);
    mp_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mp_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    mp_area->installEventFilter(this);
    Place();
}

bool EmptyListHint::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_watched == mp_area && ip_event->type() == QEvent::Resize)
        Place();
    return QObject::eventFilter(ip_watched, ip_event);
}

void EmptyListHint::Place()
{
    mp_hint->setGeometry(mp_area->rect());
}

void EmptyListHint::Update()
{
    if (mp_tabs != nullptr) {
        mp_hint->setVisible(mp_tabs->count() == 0);
        mp_hint->raise();
        return;
    }
    // The root's rows only: a model that empties a branch still has a list to show.
    const bool l_empty = mp_list->model()->rowCount(mp_list->rootIndex()) == 0;
    mp_hint->setVisible(l_empty);
    if (m_scrollBar == ScrollBar::HiddenWhileEmpty)
        mp_list->setHorizontalScrollBarPolicy(l_empty ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}
