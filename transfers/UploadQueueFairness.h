#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// Whose queued upload gives way when the upload queue is full. Names cost a stranger nothing and
// addresses do, so the address holding the most queued entries gives way first, then, within it, the
// user holding the most, with its newest entry; a newcomer from another address can then always
// queue up to the per-user limit, however the queue was filled.
class UploadQueueFairness final
{
public:
    // One queued upload.
    struct Entry
    {
        // The address of the connection that asked for it; empty when it was not asked for over a
        // connection we know (a local upload), and such an entry never gives way.
        QString m_address;
        QString m_user;
        // Arrival: a higher number came later.
        qint64 m_order = 0;
    };

    UploadQueueFairness() = delete;

    // The index in i_queued of the entry that gives way to a request from i_address, or -1 when the
    // request is refused instead: when its address already holds about as many entries as any other
    // (swapping would only move the imbalance), or when its address is unknown.
    static int EntryToGiveWay(const std::vector<Entry>& i_queued, const QString& i_address);
};
