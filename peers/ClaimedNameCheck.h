#pragma once

#include <QtGlobal>

#include <optional>

// Whether a connection may act for the user it names. A name costs a stranger nothing; the address
// a connection comes from does, and the server says where each user is. So a connection speaks for
// a user's transfers and messages only when it comes from the address the server gives for that
// user, and while the server has given none yet, it waits for the answer.
class ClaimedNameCheck final
{
public:
    ClaimedNameCheck() = delete;

    enum class Verdict
    {
        Trusted,
        AskServer,
        Refused
    };

    // i_remoteAddress: the IPv4 address the connection comes from (0 when it has none).
    // i_serverAddress: the address the server gave for the named user, none while it has given none.
    // i_serverReachable: whether there is a server to ask at all; without one nobody can vouch for a
    // name, and the messenger runs alone (tools, tests of its own).
    static Verdict Check(quint32 i_remoteAddress, std::optional<quint32> i_serverAddress, bool i_serverReachable);
};
