/*
 * Links a subscriber and its handlers so that whichever goes first is dropped by the other.
 */
#include "store/graph/DataHandler.h"

#include "store/graph/Events.h"

DataHandler::~DataHandler()
{
    RemoveDataHandlers();
}

void DataHandler::RemoveDataHandlers()
{
    // Detaching never calls ForgetHandler, so the set stays unchanged during this walk.
    for (EventHandlerRoot* const lp_handler : m_handlers)
        lp_handler->DetachFromSubscriber();
    m_handlers.clear();
}

void DataHandler::RecordHandler(EventHandlerRoot* ip_handler)
{
    m_handlers.insert(ip_handler);
}

void DataHandler::ForgetHandler(EventHandlerRoot* ip_handler)
{
    m_handlers.erase(ip_handler);
}
