/*
 * Turns store events into text lines, so that a test can compare a whole sequence of events with a
 * list of strings. The recorder hears nothing until one of the ListenTo methods registers its
 * handlers, for the store, for one type or for a pair of types. All handlers append to the same
 * list, so the lines also show the order in which events of different levels arrive. Names are
 * looked up when an event arrives, so an item has to be named before the event that should show
 * its name.
 */
#pragma once

#include "store/Store.h"

#include <QString>
#include <QStringList>

// Writes down every store event it hears, one line each, in the order told:
//   "<type>.added(a)"  "<type>.removed(a)"  "<type>.connected(a,b)"  "<type>.disconnected(a,b)"
//   "store.added(a)" ...  "pair(<T>,<U>)(a,b)"  "unpair(<T>,<U>)(a,b)"
// Items are named by their value, or by a name given with Name() for value-less items.
class EventRecorder final : public DataHandler
{
public:
    // Keeps the pointer without owning the store, and registers no handlers yet.
    explicit EventRecorder(Data* ip_store)
        : mp_store(ip_store)
    {}

    void ListenToStore()
    {
        mp_store->ItemAddedEvent().AddHandler(
            new EventHandler<EventRecorder, ItemPtr>(this, &EventRecorder::OnStoreAdded));
        mp_store->ItemRemovedEvent().AddHandler(
            new EventHandler<EventRecorder, ItemPtr>(this, &EventRecorder::OnStoreRemoved));
        mp_store->ConnectedEvent().AddHandler(
            new EventHandler<EventRecorder, ConnectionInfo>(this, &EventRecorder::OnStoreConnected));
        mp_store->DisconnectedEvent().AddHandler(
            new EventHandler<EventRecorder, ConnectionInfo>(this, &EventRecorder::OnStoreDisconnected));
    }

    void ListenToType(Type* ip_type)
    {
        ip_type->ItemAddedEvent().AddHandler(
            new EventHandler<EventRecorder, ItemPtr>(this, &EventRecorder::OnTypeAdded));
        ip_type->ItemRemovedEvent().AddHandler(
            new EventHandler<EventRecorder, ItemPtr>(this, &EventRecorder::OnTypeRemoved));
        ip_type->ConnectedEvent().AddHandler(
            new EventHandler<EventRecorder, ConnectionInfo>(this, &EventRecorder::OnTypeConnected));
        ip_type->DisconnectedEvent().AddHandler(
            new EventHandler<EventRecorder, ConnectionInfo>(this, &EventRecorder::OnTypeDisconnected));
    }

    // Pair handlers are registered at the store, not at either type, and take the ConnectionInfo
    // by reference where the others take a copy; the template argument and the handler's signature
    // have to agree on that.
    void ListenToPair(Type* ip_first, Type* ip_second)
    {
        mp_store->AddConnectionEventHandler(
            ip_first, ip_second,
            new EventHandler<EventRecorder, ConnectionInfo&>(this, &EventRecorder::OnPairConnected));
        mp_store->AddDisconnectionEventHandler(
            ip_first, ip_second,
            new EventHandler<EventRecorder, ConnectionInfo&>(this, &EventRecorder::OnPairDisconnected));
    }

    // Naming an item twice has no effect, because NameOf() returns the first match. Lines already
    // written keep the text they had.
    void Name(ItemPtr i_item, const QString& i_name) { m_names.append(qMakePair(i_item, i_name)); }

    // A given name wins over the item's value, so valued items can be renamed too. The search is
    // linear and needs nothing of ItemPtr but comparison.
    QString NameOf(ItemPtr i_item) const
    {
        for (const QPair<ItemPtr, QString>& l_name : m_names) {
            if (l_name.first == i_item)
                return l_name.second;
        }
        return i_item.AsString();
    }

    // Grows with each event and is not cleared here; a test that wants only the events of one step
    // has to clear it first.
    QStringList m_lines;

private:
    // Asks the item itself at the time of the event, so the removal handlers rely on a removed
    // item still knowing its type.
    QString TypeName(ItemPtr i_item) const { return QString::fromStdString(i_item.GetType()->Name()); }
    QString Pair(const ConnectionInfo& i_connection) const
    {
        return NameOf(i_connection.m_item) + "," + NameOf(i_connection.m_connectedItem);
    }

    void OnStoreAdded(ItemPtr i_item) { m_lines << "store.added(" + NameOf(i_item) + ")"; }
    void OnStoreRemoved(ItemPtr i_item) { m_lines << "store.removed(" + NameOf(i_item) + ")"; }
    void OnStoreConnected(ConnectionInfo i_connection) { m_lines << "store.connected(" + Pair(i_connection) + ")"; }
    void OnStoreDisconnected(ConnectionInfo i_connection)
    {
        m_lines << "store.disconnected(" + Pair(i_connection) + ")";
    }
    void OnTypeAdded(ItemPtr i_item) { m_lines << TypeName(i_item) + ".added(" + NameOf(i_item) + ")"; }
    void OnTypeRemoved(ItemPtr i_item) { m_lines << TypeName(i_item) + ".removed(" + NameOf(i_item) + ")"; }
    void OnTypeConnected(ConnectionInfo i_connection)
    {
        // The prefix is the type of m_item, not the type that was listened to. With several types
        // registered, it tells which end the event was reported from.
        m_lines << TypeName(i_connection.m_item) + ".connected(" + Pair(i_connection) + ")";
    }
    void OnTypeDisconnected(ConnectionInfo i_connection)
    {
        m_lines << TypeName(i_connection.m_item) + ".disconnected(" + Pair(i_connection) + ")";
    }
    void OnPairConnected(ConnectionInfo& i_connection)
    {
        // Both types come from the connection's ends, in the order the store reports them. An
        // a_key item named k connected to a b_value item named v gives "pair(a_key,b_value)(k,v)".
        m_lines << "pair(" + TypeName(i_connection.m_item) + "," + TypeName(i_connection.m_connectedItem) + ")(" +
                       Pair(i_connection) + ")";
    }
    void OnPairDisconnected(ConnectionInfo& i_connection)
    {
        m_lines << "unpair(" + TypeName(i_connection.m_item) + "," + TypeName(i_connection.m_connectedItem) + ")(" +
                       Pair(i_connection) + ")";
    }

    Data* mp_store;
    QList<QPair<ItemPtr, QString>> m_names;
};
