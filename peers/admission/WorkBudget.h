#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

// The work peers ask of us (answers to write, compress and send) counted while it waits and while it
// is done, in a count and in bytes, shared max-min among addresses, then names (FairShare), and taken
// in turns. A stranger who would stand above his share at the bound waits (HasRoomFor is false) until
// some of his work is done; everyone else goes on. Turns go first to the user's own work and his
// friends' in the order asked, then to one of each address in turn, each address's in the order
// asked. The well-behaved peers each rule could delay: a friend asking his share list waits for the
// work being done, never for a stranger's line; a neighbour at the stranger's address shares the
// address's turns and its share, but his own name's part of it stays his; a peer asking twice waits
// for his first answer before his second. No threads, no sockets: the owner says what is asked, what
// starts and what is done.
class WorkBudget final
{
    Q_DISABLE_COPY(WorkBudget)

public:
    // Any value that tells pieces of work apart, never 0.
    using Work = quint64;

    // Who the work is for. An address of 0 stands for none known (an answer to a search the server
    // relayed): such askers share one address, told apart by their names.
    struct Asker
    {
        quint32 m_address = 0;
        QString m_name;
        // The user's own work or a friend's: before every stranger's, and never counted against them.
        bool m_first = false;
    };

    WorkBudget(qint64 i_maxCount, qint64 i_maxBytes);

    // False: at the bound the asker would stand above his share, and waits for some of his work to be
    // done. An address's first piece always has room.
    bool HasRoomFor(const Asker& i_asker, qint64 i_bytes) const;
    // Counted from now until Done, whether or not there was room.
    void Add(Work i_work, const Asker& i_asker, qint64 i_bytes);
    // The work whose turn it is, taken off the line (it stays counted until Done); 0 when none waits.
    Work TakeNext();
    // Done, or no longer wanted (waiting or taken): no longer counted.
    void Done(Work i_work);

    // Whether work for the name at the address waits or is being done: what he asked is owed him, and
    // his connection waits for it (a search the server relayed from him is owed under address 0).
    bool Owes(quint32 i_address, const QString& i_name) const;

    int Waiting() const { return m_waiting; }
    qint64 Held(FairShare::Measure i_measure) const { return m_share.Held(i_measure); }
    qint64 HeldBy(quint32 i_address, FairShare::Measure i_measure) const
    {
        return m_share.HeldBy(i_address, i_measure);
    }

private:
    FairShare m_share;
    std::deque<Work> m_firstLine;
    std::map<quint32, std::deque<Work>> m_byAddress;
    // Where each piece waits: its address, or none for the first line; gone once taken.
    std::unordered_map<Work, std::pair<bool, quint32>> m_line;
    // The user's own and his friends' work is not in the share: who each piece is for, and how many
    // pieces each is owed.
    using Owner = std::pair<quint32, QString>;
    std::unordered_map<Work, Owner> m_firstOwners;
    std::map<Owner, int> m_firstOwed;
    // The address served last: the next turn goes to the one after it.
    quint32 m_lastServed = 0;
    bool m_servedAny = false;
    int m_waiting = 0;
};
