#include "store/graph/Events.h"

namespace {

// Handler identity: creation order, the same from run to run.
quint64 g_nextHandlerSerial = 1;

}  // namespace

EventHandlerRoot::EventHandlerRoot()
    : m_serial(g_nextHandlerSerial++)
{}

EventHandlerRoot::~EventHandlerRoot()
{
    if (mp_subscriber)
        mp_subscriber->ForgetHandler(this);
}

void EventHandlerRoot::DetachFromSubscriber()
{
    mp_subscriber = nullptr;
    m_removed = true;
}
