#pragma once

#include "store/streams/MemStream.h"
#include "store/Store.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace TestSupport {

// The whole bytes (code and fields) of the messages waiting in the store's unsent-message queue for
// the user, in sending order. With no peer connection in a test, everything sent to a user waits
// there. Header-only: the test support library does not link the store.
inline QList<QByteArray> UnsentPeerMessages(const QString& i_user)
{
    QList<QByteArray> l_messages;
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    if (l_user.IsNull())
        return l_messages;
    for (const ItemPtr& l_unsent : l_user.GetItems("unsent_message").SortNumericBy("send_order", true)) {
        const MemStream* const lp_message = l_unsent.AsPtr<MemStream>();
        l_messages.append(QByteArray(lp_message->GetBuffer(), static_cast<int>(lp_message->GetBufferLength())));
    }
    return l_messages;
}

}
