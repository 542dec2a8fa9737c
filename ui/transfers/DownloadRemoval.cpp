#include "ui/transfers/DownloadRemoval.h"

#include "store/Store.h"
#include "toolkit/UserPrompt.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferText.h"

#include <QStringList>

namespace {

struct Measure
{
    int m_count = 0;
    int m_withBytes = 0;
    qint64 m_size = 0;
    qint64 m_done = 0;
    QStringList m_users;
};

Measure MeasureOf(const ItemSet& i_downloads)
{
    Measure l_measure;
    for (const ItemPtr& l_download : i_downloads) {
        ++l_measure.m_count;
        l_measure.m_size += l_download["file_size"].AsInt64();
        const qint64 l_done = transferQueueManager->DownloadedBytesOf(l_download);
        l_measure.m_done += l_done;
        if (l_done > 0)
            ++l_measure.m_withBytes;
        const QString l_user = l_download["user"].AsString();
        if (!l_measure.m_users.contains(l_user))
            l_measure.m_users << l_user;
    }
    return l_measure;
}

QString SizeOrNothing(qint64 i_bytes)
{
    return i_bytes > 0 ? TransferText::SizeText(i_bytes) : QStringLiteral("0 B");
}

}

QString DownloadRemoval::QuestionText(const ItemSet& i_downloads)
{
    if (transferQueueManager == nullptr)
        return QString();
    const Measure l_measure = MeasureOf(i_downloads);
    if (l_measure.m_count == 0 || (l_measure.m_count == 1 && l_measure.m_done == 0))
        return QString();
    const QString l_from = l_measure.m_users.size() == 1
                               ? QStringLiteral("from %1").arg(l_measure.m_users.first())
                               : QStringLiteral("from %1 users").arg(l_measure.m_users.size());
    const QString l_what = l_measure.m_count == 1 ? QStringLiteral("this download")
                                                  : QStringLiteral("%1 downloads").arg(l_measure.m_count);
    QString l_text = QStringLiteral("Remove %1 %2 (%3 in all, %4 of it downloaded)?")
                         .arg(l_what, l_from, SizeOrNothing(l_measure.m_size), SizeOrNothing(l_measure.m_done));
    if (l_measure.m_withBytes > 0)
        l_text += QStringLiteral("\n\nPartial files stay in %1, so that queueing the same files again resumes "
                                 "them; you will be asked next whether to delete them instead.")
                      .arg(transferQueueManager->PartialFilesFolder());
    return l_text;
}

bool DownloadRemoval::Remove(QWidget* ip_parent, const ItemSet& i_downloads)
{
    if (transferQueueManager == nullptr || i_downloads.Empty())
        return false;
    const QString l_question = QuestionText(i_downloads);
    if (!l_question.isEmpty() &&
        !UserPrompt::Question(ip_parent, QStringLiteral("Remove downloads?"), l_question, false))
        return false;
    const Measure l_measure = MeasureOf(i_downloads);
    bool l_deletePartials = false;
    if (l_measure.m_withBytes > 0)
        l_deletePartials = UserPrompt::Question(
            ip_parent, QStringLiteral("Delete partial files?"),
            QStringLiteral("Also delete the %1 partial file(s) (%2) from %3?\n\nNo keeps them: queueing the same "
                           "files again resumes them.")
                .arg(l_measure.m_withBytes)
                .arg(SizeOrNothing(l_measure.m_done), transferQueueManager->PartialFilesFolder()),
            false);
    // Each removal changes the store; work from a copy.
    const ItemSet l_downloads = i_downloads;
    for (const ItemPtr& l_download : l_downloads) {
        if (transferQueueManager != nullptr && l_download.IsNotNull())
            transferQueueManager->RemoveDownload(l_download, l_deletePartials);
    }
    return true;
}
