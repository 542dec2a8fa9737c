#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <set>
#include <utility>
#include <vector>

// The queue requests that came faster than the window takes them in, in the order they came, and
// which of them gives way when there are too many. They are bounded all together, in count and in
// bytes; a bound per address or per name would fall on every well-behaved user behind it while the
// total still had room. At a full total the address holding the most bytes gives way, then, within
// the requester's own address, the name holding the most: a neighbour behind a flooder's address
// still waits his turn, and the flooder is refused his own newest requests.
class WaitingQueueRequests final
{
public:
    enum class Kind
    {
        // Asks to queue the file.
        Queue,
        // Asks for the file's place in the queue: answered once the requests before it are taken.
        PlaceInLine
    };
    struct Request
    {
        QString m_user;
        QString m_file;
        QString m_address;
        Kind m_kind = Kind::Queue;
    };

    // What a waiting request weighs: its texts and the bookkeeping around them.
    static qint64 WeightOf(const Request& i_request);
    static constexpr qint64 kBookkeepingBytes = 256;

    WaitingQueueRequests(int i_maxCount, qint64 i_maxBytes);

    // Adds the request at the end of the line, making room as the bounds say. Returns the requests
    // refused: the new one alone when nobody holds more than its sender, else those that gave way.
    std::vector<Request> Add(Request i_request);
    // The oldest request, taken out; the line must not be empty.
    Request TakeFirst();
    bool Empty() const { return m_requests.empty(); }
    int Count() const { return static_cast<int>(m_requests.size()); }
    qint64 Bytes() const { return m_bytes; }
    int CountFrom(const QString& i_address) const;
    qint64 BytesFrom(const QString& i_address) const;
    // Tests lower the bounds.
    void SetLimits(int i_maxCount, qint64 i_maxBytes)
    {
        m_maxCount = i_maxCount;
        m_maxBytes = i_maxBytes;
    }

private:
    using Rank = std::pair<qint64, QString>;
    struct Holder
    {
        qint64 m_bytes = 0;
        std::set<quint64> m_sequence;
    };
    struct Address
    {
        Holder m_all;
        std::map<QString, Holder> m_users;
        std::set<Rank> m_usersByBytes;
    };
    struct Held
    {
        Request m_request;
        qint64 m_weight = 0;
    };

    bool IsFull(qint64 i_weight) const;
    // The name whose newest request gives way to one of i_weight bytes from the user at the address;
    // null when the new request is the one refused.
    const Holder* HolderToGiveWay(const QString& i_address, const QString& i_user, qint64 i_weight) const;
    void Remove(quint64 i_sequence);
    static void Change(std::map<QString, Holder>& io_holders, std::set<Rank>& io_ranking, const QString& i_key,
                       quint64 i_sequence, qint64 i_weight, bool i_add);

    int m_maxCount = 0;
    qint64 m_maxBytes = 0;
    qint64 m_bytes = 0;
    quint64 m_next = 0;
    std::map<quint64, Held> m_requests;
    std::map<QString, Address> m_addresses;
    std::set<Rank> m_addressesByBytes;
};
