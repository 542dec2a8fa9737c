#pragma once

#include <QtGlobal>

#include <unordered_set>

class EventHandlerRoot;

// The base of every class that subscribes to store events. The events own the handlers; a
// subscriber only marks its handlers removed when it goes, and each event releases the marked
// handlers it meets the next time it is told.
class DataHandler
{
    Q_DISABLE_COPY(DataHandler)

public:
    DataHandler() = default;
    virtual ~DataHandler();

    // Marks every handler made for this subscriber removed: none of them is called again.
    void RemoveDataHandlers();

    // Bookkeeping of EventHandler: a handler records itself when it is made for this subscriber,
    // and forgets itself when its event destroys it first (a store that goes before a subscriber).
    void RecordHandler(EventHandlerRoot* ip_handler);
    void ForgetHandler(EventHandlerRoot* ip_handler);

private:
    std::unordered_set<EventHandlerRoot*> m_handlers;
};
