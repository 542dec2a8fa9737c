#pragma once

#include <QHostAddress>
#include <QString>

// What the connections ask of whoever keeps what a peer's messages make us hold for a later turn (the
// line of queue requests): whether the user at the address holds its share of it, so that reading
// more of its connection would only have the next refused. Such a connection is left unread, its bytes
// with its peer, until the owner says there may be room again (PeerConnections::ResumeHeldReading).
// Also whether requests of the user at the address still wait there: his connection then waits for
// our answers, not we for him, and is not idle. Declared on this side so that the connections build
// without the owner.
class ReadingHold
{
public:
    virtual bool HoldsReading(const QHostAddress& i_address, const QString& i_user) const = 0;
    virtual bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const = 0;

protected:
    ~ReadingHold() = default;
};
