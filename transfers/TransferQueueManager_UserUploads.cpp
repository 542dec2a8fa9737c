#include "transfers/TransferQueueManager.h"

#include "store/Log.h"

bool TransferQueueManager::AddUpload(QString i_user, QString i_path)
{
    // Whether a file is shared with a user is not known here yet, so nothing is queued on request.
    Q_UNUSED(i_path);
    Log(kLogArea, 2,
        QStringLiteral("Can't upload, file is either not shared or not shared with that particular user."),
        d["user"]->GetItem(Value(i_user)));
    return false;
}

void TransferQueueManager::UnshareUser(QString i_user)
{
    d["user"]->GetItem(Value(i_user)).NewItem("unshared");
}

void TransferQueueManager::ReshareUser(QString i_user)
{
    d["user"]->GetItem(Value(i_user)).Disconnect("unshared");
}
