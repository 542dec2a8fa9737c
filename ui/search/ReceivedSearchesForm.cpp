/*
 * Shows searches handled by the local shares in a two-column list and lets one tool-bar action
 * pause it. Init ties the form to the shares manager and the action bar; from then on a processed
 * search passes the pause flag, becomes a row at the top and, once the list is full, pushes the
 * last row out. The pause flag is what links the two slots: the action flips it and the search
 * slot reads it.
 */
#include "ui/search/ReceivedSearchesForm.h"

#include "shares/SharedFoldersManager.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EmptyListHint.h"
#include "ui_ReceivedSearchesForm.h"

#include <QColor>
#include <QTreeWidgetItem>

ReceivedSearchesForm* receivedSearchesForm = nullptr;

namespace {

constexpr int kSearchColumnWidth = 320;
constexpr int kMatchColumnWidth = 50;
constexpr char kMatchColor[] = "#005500";
constexpr char kPauseIcon[] = ":/icons/pause_icon";

}

ReceivedSearchesForm::ReceivedSearchesForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_ReceivedSearchesForm)
{
    receivedSearchesForm = this;
    mp_ui->setupUi(this);
    ColumnFit::SetDefaultWidths(mp_ui->searchList, {{kSearchColumnWidth, ColumnFit::Content::Text},
                                                    {kMatchColumnWidth, ColumnFit::Content::Text}});
    // The searches take the width the match marks leave: long searches, alike but for their end, read
    // whole where the window has the room.
    ColumnFit::SetNameColumns(mp_ui->searchList, 0, {0});
    EmptyListHint::Follow(mp_ui->searchList, mp_ui->receivedSearchesHintLabel);
}

ReceivedSearchesForm::~ReceivedSearchesForm()
{
    delete mp_ui;
    // Cleared only while it still names this form, so destroying an older instance leaves a newer
    // one registered.
    if (receivedSearchesForm == this)
        receivedSearchesForm = nullptr;
}

// Either half is skipped when its global is null. Qt::UniqueConnection keeps a repeated call from
// adding a search twice or flipping the pause twice per click.
void ReceivedSearchesForm::Init()
{
    if (sharedFoldersManager != nullptr)
        connect(sharedFoldersManager, &SharedFoldersManager::SearchProcessed, this,
                &ReceivedSearchesForm::OnSearchProcessed, Qt::UniqueConnection);
    if (actionBar == nullptr)
        return;
    actionBar->AddSetAction(QString::fromLatin1(kActionSet), QString::fromLatin1(kPauseAction), QStringLiteral("Pause"),
                            QString::fromLatin1(kPauseIcon), false);
    actionBar->RegisterWidget(this, QString::fromLatin1(kActionSet));
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ReceivedSearchesForm::OnActionTriggered,
            Qt::UniqueConnection);
}

void ReceivedSearchesForm::OnSearchProcessed(QString i_search, bool i_match)
{
    if (m_paused)
        return;
    QTreeWidget* const lp_list = mp_ui->searchList;
    lp_list->setCurrentItem(nullptr);
    auto* const lp_row = new QTreeWidgetItem;
    lp_row->setText(0, i_search);
    if (i_match) {
        lp_row->setForeground(1, QColor(QString::fromLatin1(kMatchColor)));
        lp_row->setText(1, QStringLiteral("Match"));
    }
    lp_list->insertTopLevelItem(0, lp_row);
    // One row goes in per call, so taking one out restores the limit: with 501 rows the oldest
    // sits at index 500. takeTopLevelItem gives up ownership, hence the delete.
    if (lp_list->topLevelItemCount() > kMaximumRows)
        delete lp_list->takeTopLevelItem(kMaximumRows);
}

void ReceivedSearchesForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    if (ip_widget != this || i_action != QLatin1String(kPauseAction))
        return;
    m_paused = !m_paused;
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(this, QString::fromLatin1(kPauseAction),
                                       m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}
