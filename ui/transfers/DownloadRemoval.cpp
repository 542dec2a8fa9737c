#include "ui/transfers/DownloadRemoval.h"

#include "store/SlicedLoop.h"
#include "store/Store.h"
#include "toolkit/UserPrompt.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferText.h"

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kComplete[] = "complete";

struct Measure
{
    int m_count = 0;
    // The downloads with a partial file, and its bytes.
    int m_withBytes = 0;
    qint64 m_partialBytes = 0;
    qint64 m_size = 0;
    // The partial files' bytes and the complete files' sizes.
    qint64 m_done = 0;
    QStringList m_users;
};

Measure MeasureOf(const ItemSet& i_downloads)
{
    Measure l_measure;
    for (const ItemPtr& l_download : i_downloads) {
        ++l_measure.m_count;
        const QString l_user = l_download["user"].AsString();
        if (!l_measure.m_users.contains(l_user))
            l_measure.m_users << l_user;
        const qint64 l_size = l_download["file_size"].AsInt64();
        l_measure.m_size += l_size;
        // A complete file was downloaded whole, though it has no partial file any more.
        if (l_download["download_entry_status"].AsStdString() == kComplete) {
            l_measure.m_done += l_size;
            continue;
        }
        const qint64 l_partial = transferQueueManager->DownloadedBytesOf(l_download);
        l_measure.m_done += l_partial;
        l_measure.m_partialBytes += l_partial;
        if (l_partial > 0)
            ++l_measure.m_withBytes;
    }
    return l_measure;
}

// A download as its names tell it, which stay true while the entry itself may go.
struct DownloadKey
{
    QString m_user;
    std::string m_fileName;
    std::string m_remoteFolder;

    ItemPtr Find() const
    {
        const ItemPtr l_user = d["user"]->HasItem(Value(m_user));
        const ItemPtr l_fileName = d["file_name"]->HasItem(Value(m_fileName));
        const ItemPtr l_remoteFolder = d["remote_folder"]->HasItem(Value(m_remoteFolder));
        if (l_user.IsNull() || l_fileName.IsNull() || l_remoteFolder.IsNull())
            return ItemPtr();
        // From the name, which few entries share, rather than the user, who may hold thousands.
        return l_fileName.GetItems("download_entry").Connected(l_user).Connected(l_remoteFolder);
    }
};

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
    // Removing one row loses work only when it has a partial file: a complete file stays on disk.
    if (l_measure.m_count == 0 || (l_measure.m_count == 1 && l_measure.m_partialBytes == 0))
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
                .arg(SizeOrNothing(l_measure.m_partialBytes), transferQueueManager->PartialFilesFolder()),
            false);
    // Thousands of rows take a quarter of a second to go, so they go a slice per turn. An entry may go
    // meanwhile by other ways, so each is found again by its names when its turn comes.
    auto l_keys = std::make_shared<std::vector<DownloadKey>>();
    for (const ItemPtr& l_download : i_downloads)
        l_keys->push_back({l_download["user"].AsString(), l_download["file_name"].AsStdString(),
                           l_download["remote_folder"].AsStdString()});
    SlicedLoop::Run(transferQueueManager, static_cast<int>(l_keys->size()), [l_keys, l_deletePartials](int i_key) {
        const ItemPtr l_download = (*l_keys)[i_key].Find();
        if (transferQueueManager != nullptr && l_download.IsNotNull())
            transferQueueManager->RemoveDownload(l_download, l_deletePartials);
    });
    return true;
}
