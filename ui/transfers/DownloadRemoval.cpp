#include "ui/transfers/DownloadRemoval.h"

#include "store/base/SlicedLoop.h"
#include "store/Store.h"
#include "toolkit/UserPrompt.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferStatusWords.h"
#include "ui/transfers/TransferText.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Measure
{
    int m_count = 0;
    // The downloads with a partial file, and its bytes.
    int m_withBytes = 0;
    qint64 m_partialBytes = 0;
    qint64 m_size = 0;
    // The partial files' bytes and the complete files' sizes.
    qint64 m_done = 0;
    QSet<QString> m_users;
    QString m_firstUser;
};

// Reads each download's partial file on disk: once per removal, since it is most of the time the
// removal's first turn takes before its rows start to go.
Measure MeasureOf(const ItemSet& i_downloads)
{
    Measure l_measure;
    for (const ItemPtr& l_download : i_downloads) {
        ++l_measure.m_count;
        const QString l_user = l_download["user"].AsString();
        if (l_measure.m_users.isEmpty())
            l_measure.m_firstUser = l_user;
        l_measure.m_users.insert(l_user);
        const qint64 l_size = l_download["file_size"].AsInt64();
        l_measure.m_size += l_size;
        // A complete file was downloaded whole, though it has no partial file any more.
        if (l_download["download_entry_status"].AsStdString() == TransferStatusWord::kComplete) {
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

QString QuestionTextOf(const Measure& i_measure)
{
    // Removing one row loses work only when it has a partial file: a complete file stays on disk.
    if (i_measure.m_count == 0 || (i_measure.m_count == 1 && i_measure.m_partialBytes == 0))
        return QString();
    const QString l_from = i_measure.m_users.size() == 1
                               ? QStringLiteral("from %1").arg(i_measure.m_firstUser)
                               : QStringLiteral("from %1 users").arg(i_measure.m_users.size());
    const QString l_what = i_measure.m_count == 1 ? QStringLiteral("this download")
                                                  : QStringLiteral("%1 downloads").arg(i_measure.m_count);
    QString l_text = QStringLiteral("Remove %1 %2 (%3 in all, %4 of it downloaded)?")
                         .arg(l_what, l_from, SizeOrNothing(i_measure.m_size), SizeOrNothing(i_measure.m_done));
    if (i_measure.m_withBytes > 0)
        l_text += QStringLiteral("\n\nPartial files stay in %1, so that queueing the same files again resumes "
                                 "them; you will be asked next whether to delete them instead.")
                      .arg(transferQueueManager->PartialFilesFolder());
    return l_text;
}

}

QString DownloadRemoval::QuestionText(const ItemSet& i_downloads)
{
    if (transferQueueManager == nullptr)
        return QString();
    return QuestionTextOf(MeasureOf(i_downloads));
}

bool DownloadRemoval::Remove(QWidget* ip_parent, const ItemSet& i_downloads)
{
    if (transferQueueManager == nullptr || i_downloads.Empty())
        return false;
    // The rows go a slice per turn, and this turn has spent some of its slice measuring them.
    QElapsedTimer l_turn;
    l_turn.start();
    const Measure l_measure = MeasureOf(i_downloads);
    const QString l_question = QuestionTextOf(l_measure);
    if (!l_question.isEmpty() &&
        !UserPrompt::Question(ip_parent, QStringLiteral("Remove downloads?"), l_question, false))
        return false;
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
    SlicedLoop::Run(
        transferQueueManager, static_cast<int>(l_keys->size()),
        [l_keys, l_deletePartials](int i_key) {
            const ItemPtr l_download = (*l_keys)[i_key].Find();
            if (transferQueueManager != nullptr && l_download.IsNotNull())
                transferQueueManager->RemoveDownload(l_download, l_deletePartials);
        },
        SlicedLoop::Done(), l_turn.nsecsElapsed());
    return true;
}
