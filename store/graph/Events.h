#pragma once

#include "store/graph/DataHandler.h"

#include <QScopedValueRollback>
#include <QtGlobal>

#include <algorithm>
#include <type_traits>
#include <vector>

// The root of every store event handler: the removed mark and the handler's identity, which fixes
// the order in which the handlers of one event are called.
class EventHandlerRoot
{
    Q_DISABLE_COPY(EventHandlerRoot)

public:
    EventHandlerRoot();
    virtual ~EventHandlerRoot();

    bool IsRemoved() const { return m_removed; }
    // Makes the handler inert; its event releases it at its next telling. Also how the store
    // withdraws a handler of its own.
    void MarkRemoved() { m_removed = true; }
    quint64 Serial() const { return m_serial; }

    // Store-internal bookkeeping.
    void AttachToSubscriber(DataHandler* ip_subscriber) { mp_subscriber = ip_subscriber; }
    void DetachFromSubscriber();
    bool IsOwnedByEvent() const { return m_ownedByEvent; }
    void SetOwnedByEvent() { m_ownedByEvent = true; }

private:
    bool m_removed = false;
    bool m_ownedByEvent = false;
    quint64 m_serial = 0;
    DataHandler* mp_subscriber = nullptr;
};

template <typename T>
class EventHandlerBase : public EventHandlerRoot
{
public:
    ~EventHandlerBase() override = default;
    virtual void Handle(T i_argument) = 0;
};

// Calls a member function of a subscriber. Making one records it in the subscriber, so that the
// subscriber's destruction marks it removed.
template <class C, typename T>
class EventHandler final : public EventHandlerBase<T>
{
public:
    using Function = void (C::*)(T);

    EventHandler(C* ip_subscriber, Function ip_function)
        : mp_subscriber(ip_subscriber)
        , mp_function(ip_function)
    {
        static_assert(std::is_base_of<DataHandler, C>::value, "a store subscriber derives from DataHandler");
        DataHandler* const lp_base = ip_subscriber;
        lp_base->RecordHandler(this);
        this->AttachToSubscriber(lp_base);
    }

    void Handle(T i_argument) override { (mp_subscriber->*mp_function)(i_argument); }

private:
    C* mp_subscriber;
    Function mp_function;
};

// One store event: the handlers, called in identity order. The event owns them.
template <typename T>
class Event final
{
    Q_DISABLE_COPY(Event)

public:
    Event() = default;
    ~Event()
    {
        for (EventHandlerBase<T>* const lp_handler : m_handlers)
            delete lp_handler;
    }

    // Adds the handler for good. A handler already held by this (or any other) event is not added
    // again: one owner only.
    void AddHandler(EventHandlerBase<T>* ip_handler)
    {
        if (!ip_handler || ip_handler->IsOwnedByEvent())
            return;
        ip_handler->SetOwnedByEvent();
        const auto l_position = std::upper_bound(m_handlers.begin(), m_handlers.end(), ip_handler, SerialLess);
        m_handlers.insert(l_position, ip_handler);
    }

    bool HasHandlers() const { return !m_handlers.empty(); }
    size_t HandlerCount() const { return m_handlers.size(); }

    // Tells the handlers present when the telling starts, in identity order. A handler added meanwhile
    // waits for the next telling; a handler marked removed meanwhile is not called. Marked handlers are
    // released only by a telling that runs inside no other telling of this event, so an outer walk
    // never meets a handler that an inner one freed.
    void Notify(T i_argument)
    {
        if (m_handlers.empty())
            return;
        const std::vector<EventHandlerBase<T>*> l_copy = m_handlers;
        const QScopedValueRollback<int> l_depth(m_tellingDepth, m_tellingDepth + 1);
        for (EventHandlerBase<T>* const lp_handler : l_copy) {
            if (!lp_handler->IsRemoved()) {
                lp_handler->Handle(i_argument);
                continue;
            }
            if (m_tellingDepth != 1)
                continue;
            m_handlers.erase(std::find(m_handlers.begin(), m_handlers.end(), lp_handler));
            delete lp_handler;
        }
    }

private:
    static bool SerialLess(const EventHandlerBase<T>* ip_left, const EventHandlerBase<T>* ip_right)
    {
        return ip_left->Serial() < ip_right->Serial();
    }

    std::vector<EventHandlerBase<T>*> m_handlers;
    int m_tellingDepth = 0;
};
