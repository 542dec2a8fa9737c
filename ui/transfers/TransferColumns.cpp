#include "ui/transfers/TransferColumns.h"

#include "transfers/TransferQueueManager.h"
#include "ui/transfers/DownloadStatusText.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferStatusWords.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransferValueColumns.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/transfers/UploadStatusText.h"

#include <QHeaderView>
#include <QTreeWidget>

using namespace TransferStatusWord;

namespace {

constexpr const char* kColumnTitles[] = {"User",   "Folder", "File", "Status", "Progress",
                                         "   ETA", "K/s",    "Size", "Place"};

}

QVector<ColumnFit::Column> TransferColumns::Fits()
{
    using Content = ColumnFit::Content;
    ColumnFit::Column l_status{100, Content::Sample};
    for (const char* lp_word :
         {kQueued, kDownloading, kUploading, kConnecting, kRequesting, kComplete, kAborted, kDenied, kLocalError})
        l_status.m_samples.append(QString::fromLatin1(lp_word));
    for (const char* lp_word : {kQueued, kAborted}) {
        for (const bool l_loggedIn : {true, false})
            l_status.m_samples.append(
                DownloadStatusText::Of(QString::fromLatin1(lp_word), QString(), QString(), false, l_loggedIn));
    }
    // What the client says of an upload that failed here, and of a file its uploader no longer has.
    l_status.m_samples.append(
        UploadStatusText::Of(QString::fromLatin1(kLocalError), QString(), QStringLiteral("/nonexistent"), QString()));
    l_status.m_samples.append(UploadStatusText::Of(QString::fromLatin1(kLocalError), QString(), QStringLiteral("/"),
                                                   QStringLiteral("nonexistent")));
    l_status.m_samples.append(DownloadStatusText::Of(QString::fromLatin1(kDenied), QStringLiteral("File read error."),
                                                     QString(), true, true));
    // What the client itself says of a download it stopped is read whole; a peer's refusal may be cut.
    l_status.m_samples.append(DownloadStatusText::Of(QString::fromLatin1(kLocalError), QString(),
                                                     QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason),
                                                     true, true));
    ColumnFit::Column l_progress{140, Content::Sample, {TransferText::WidestProgress()}};
    // The bar is drawn inside the cell and its text inside the bar.
    l_progress.m_ownMargins = 2 + 2 * TransferProgressDelegate::kTextMargin;
    return {{100, Content::UserName, {}, true},
            {125, Content::Text, {}, true},
            {125, Content::Text, {}, true},
            l_status,
            l_progress,
            {80, Content::Sample, {TransferText::WidestTimeLeft()}},
            {40, Content::Speed},
            {90, Content::Sample, {TransferText::WidestSize()}},
            {40, Content::Count}};
}

void TransferColumns::SetUp(QTreeWidget* ip_tree, bool i_downloads, TransferValueColumns& io_values)
{
    const int l_count = i_downloads ? kDownloadColumnCount : kUploadColumnCount;
    QStringList l_titles;
    for (int l_column = 0; l_column < l_count; ++l_column)
        l_titles << QString::fromLatin1(kColumnTitles[l_column]);
    ip_tree->setColumnCount(l_count);
    ip_tree->setHeaderLabels(l_titles);
    const QVector<ColumnFit::Column> l_fits = Fits();
    ColumnFit::SetDefaultWidths(ip_tree, l_fits.mid(0, l_count));
    ip_tree->header()->setSectionsMovable(false);
    if (!i_downloads)
        ip_tree->header()->setStretchLastSection(false);
    ip_tree->setItemDelegateForColumn(TransfersForm::ColumnProgress, new TransferProgressDelegate(ip_tree));
    // The values take the width they need, and the file's name what they leave: the tracks of an
    // album differ in the middle of their names.
    io_values.Attach(i_downloads, ip_tree, l_fits);
    ColumnFit::SetNameColumns(ip_tree, TransfersForm::ColumnFile,
                              {TransfersForm::ColumnUser, TransfersForm::ColumnFile},
                              {TransfersForm::ColumnUser, TransfersForm::ColumnFolder});
    ColumnFit::SetReversedPathColumns(ip_tree, {TransfersForm::ColumnFolder});
}
