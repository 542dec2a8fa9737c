#pragma once

#include "peers/admission/ReadingHold.h"
#include "peers/admission/WorkBudget.h"
#include "store/streams/MemStream.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <utility>

// Builds large answers to other users (a large body takes milliseconds to compress) on a thread
// of its own, one at a time, and hands each finished message back on the thread the compressor lives
// in. What waits and is made is counted and taken in turns by a WorkBudget: the user's own and his
// friends' first, then one of each address in turn; an asker who would stand above his share is told
// to wait (HasRoomFor) and asks again when RoomMade says an answer left. What is still being built
// when the compressor goes is never handed back. As a reading hold it holds no reading (the line of
// answers waiting for room does) but says whose answers it still owes: their connections wait for
// us, not we for them, and are not idle however long the worker takes.
class AnswerCompressor final : public QObject, public ReadingHold
{
    Q_OBJECT
    Q_DISABLE_COPY(AnswerCompressor)

public:
    // i_build runs on the worker thread and must touch nothing but what it holds; i_deliver then runs
    // on this object's thread with what i_build made.
    using Build = std::function<MemStream()>;
    using Deliver = std::function<void(MemStream&)>;

    using Asker = WorkBudget::Asker;

    // Answers waiting or being made, and the bytes they hold, for all askers together.
    static constexpr qint64 kMaxAnswers = 64;
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

    explicit AnswerCompressor(QObject* ip_parent = nullptr);
    // Waits for the message being built; none is delivered after this.
    ~AnswerCompressor() override;

    // The user's own work: goes first, never waits for room.
    void Run(Build i_build, Deliver i_deliver);
    // i_bytes: what the answer holds while it waits and is made (its records, its body, its message).
    void Run(const Asker& i_asker, qint64 i_bytes, Build i_build, Deliver i_deliver);
    // False: at the bound the asker would stand above his share; he waits for RoomMade.
    bool HasRoomFor(const Asker& i_asker, qint64 i_bytes) const;
    bool HoldsReading(const QHostAddress&, const QString&) const override { return false; }
    // An answer for the user waits here or is being made, asked from the address or relayed by the
    // server (no address), or is still being gathered for the worker (OwedBeforeTheWorker).
    bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const override;
    // Answers owed before they reach the worker, by address key (0: any address) and name: a folder
    // read a slice a turn, and the askers waiting for a folder already being written.
    using OwedBeforeTheWorker = std::function<bool(quint32 i_address, const QString& i_user)>;
    void SetOwedBeforeTheWorker(OwedBeforeTheWorker i_owed) { m_owedBeforeTheWorker = std::move(i_owed); }
    // Messages asked for and not yet delivered.
    int Pending() const { return m_pending; }
    // Tests: what the answers waiting or being made hold.
    qint64 HeldBytes() const { return m_budget.Held(FairShare::Measure::Bytes); }
    qint64 HeldBy(quint32 i_address) const { return m_budget.HeldBy(i_address, FairShare::Measure::Count); }

signals:
    // An answer was delivered: askers told to wait may ask again.
    void RoomMade();

private:
    struct Task
    {
        Build m_build;
        Deliver m_deliver;
    };

    // Hands the next task to the worker, unless one is being made.
    void StartNext();
    void Finished(WorkBudget::Work i_work, Deliver i_deliver, MemStream& io_message);

    QThreadPool m_pool;
    WorkBudget m_budget{kMaxAnswers, kMaxBytes};
    std::map<WorkBudget::Work, Task> m_waiting;
    bool m_building = false;
    WorkBudget::Work m_serial = 0;
    int m_pending = 0;
    OwedBeforeTheWorker m_owedBeforeTheWorker;
};
