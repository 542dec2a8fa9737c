/*
 * Asks a user for his share list with a message that holds only a code.
 */
#include "peers/PeerMessenger.h"

#include "store/MemStream.h"

namespace {
constexpr quint32 kGetSharedFileList = 4;
}

void PeerMessenger::GetUserSharedFiles(QString i_user)
{
    MemStream l_message;
    l_message.Write(kGetSharedFileList);
    SendMessage(i_user, l_message);
}
