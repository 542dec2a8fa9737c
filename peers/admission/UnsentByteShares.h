#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <vector>

// Which connections go when the bytes we wrote and their peers have not taken pass the bound in all.
// The bound is shared max-min among the addresses holding some, an address's part among its names, as
// what strangers make us hold is (FairShare): the address furthest above its share gives way, of it
// the name furthest above, of that name the connection holding the most, until what stays is within
// the bound. A holder at or below its share never goes, however many connections strangers fill, and
// one kept (the user's own work waits on it) is never chosen. No sockets: the owner says what each
// holds and closes those named.
//
// Who it could delay: a friend whose share list is large gives way only when his address holds more
// than any stranger's; a neighbour at a stranger's address shares that address's part, and gives way
// only when his name holds more than his share of it; a second connection of one user counts with his
// first, so the user's largest goes, not the connection that happened to write last.
class UnsentByteShares final
{
public:
    using Holder = FairShare::Holder;

    struct Holding
    {
        Holder m_holder = 0;
        quint32 m_address = 0;
        QString m_name;
        qint64 m_bytes = 0;
        bool m_kept = false;
    };

    // Those to close, in the order chosen; empty while the holdings are within the bound. When kept
    // ones leave too little to close, those that may go still go.
    static std::vector<Holder> GiveWay(const std::vector<Holding>& i_holdings, qint64 i_bound);
};
