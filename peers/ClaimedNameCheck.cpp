#include "peers/ClaimedNameCheck.h"

ClaimedNameCheck::Verdict ClaimedNameCheck::Check(quint32 i_remoteAddress, std::optional<quint32> i_serverAddress,
                                                  bool i_serverReachable)
{
    if (!i_serverAddress.has_value())
        return i_serverReachable ? Verdict::AskServer : Verdict::Trusted;
    // An offline user is given the address 0, which no connection comes from.
    if (*i_serverAddress == 0 || i_remoteAddress != *i_serverAddress)
        return Verdict::Refused;
    return Verdict::Trusted;
}
