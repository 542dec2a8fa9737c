// The least of sending to a user: without messaging connections yet, every message waits in the
// unsent-message queue of the store, in order, for the connection that will send it.
#include "peers/PeerMessenger.h"

#include "store/Log.h"
#include "store/MemStream.h"

#include <QDateTime>
#include <QtEndian>

#include <list>

namespace {

// The messenger's copies of the queued messages; each shares the bytes handed in.
std::list<MemStream>& QueuedStreams()
{
    static std::list<MemStream> s_streams;
    return s_streams;
}

qint32 g_sendCounter = 0;

}

void PeerMessenger::SendMessage(QString i_user, MemStream& i_message)
{
    const ItemPtr l_user = d["user"]->NewItem(Value(i_user));
    const quint32 l_code =
        i_message.GetBufferLength() >= 4 ? qFromLittleEndian<quint32>(i_message.GetBuffer()) : 0;
    Log(kLogArea, 1, QStringLiteral("Send %1 message to user %2").arg(l_code).arg(i_user), l_user);
    Log(kLogArea, 2, QStringLiteral("Did not find messaging connection to user, queueing unsent message"), l_user);

    QueuedStreams().push_back(i_message);
    const ItemPtr l_unsent = d["unsent_message"]->NewItem(Value(&QueuedStreams().back()));
    l_unsent += l_user;
    l_unsent += d["send_order"]->NewItem(Value(g_sendCounter++));
    l_unsent += d["send_time"]->NewItem(Value(QDateTime::currentDateTime().toString(Qt::TextDate)));
}
