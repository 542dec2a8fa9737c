#include "shares/AnswerCompressor.h"

#include "peers/admission/WaitingAnswers.h"

#include <QMetaObject>
#include <QPointer>
#include <QRunnable>

#include <memory>

namespace {

class BuildTask final : public QRunnable
{
public:
    BuildTask(AnswerCompressor* ip_owner, AnswerCompressor::Build i_build, std::function<void(MemStream&)> i_done)
        : mp_owner(ip_owner)
        , m_build(std::move(i_build))
        , m_done(std::move(i_done))
    {}

    void run() override
    {
        // Made here, read there only after the queued call: the stream is never shared between threads.
        auto lp_message = std::make_shared<MemStream>(m_build());
        // What the build held is freed here, not on the window's thread.
        m_build = nullptr;
        auto l_done = std::move(m_done);
        QMetaObject::invokeMethod(
            mp_owner, [lp_message, l_done] { l_done(*lp_message); }, Qt::QueuedConnection);
    }

private:
    AnswerCompressor* mp_owner;
    AnswerCompressor::Build m_build;
    std::function<void(MemStream&)> m_done;
};

}

AnswerCompressor::AnswerCompressor(QObject* ip_parent)
    : QObject(ip_parent)
{
    // One thread: a burst of answers takes one core, not all, and the next answer is chosen when the
    // last is done.
    m_pool.setMaxThreadCount(1);
}

AnswerCompressor::~AnswerCompressor()
{
    m_waiting.clear();
    m_pool.clear();
    m_pool.waitForDone();
    // Deliveries already queued to this object go with it.
}

void AnswerCompressor::Run(Build i_build, Deliver i_deliver)
{
    Asker l_own;
    l_own.m_first = true;
    Run(l_own, 0, std::move(i_build), std::move(i_deliver));
}

void AnswerCompressor::Run(const Asker& i_asker, qint64 i_bytes, Build i_build, Deliver i_deliver)
{
    ++m_pending;
    const WorkBudget::Work l_work = ++m_serial;
    m_waiting.emplace(l_work, Task{std::move(i_build), std::move(i_deliver)});
    m_budget.Add(l_work, i_asker, i_bytes);
    StartNext();
}

bool AnswerCompressor::HasRoomFor(const Asker& i_asker, qint64 i_bytes) const
{
    return m_budget.HasRoomFor(i_asker, i_bytes);
}

bool AnswerCompressor::HasWaiting(const QHostAddress& i_address, const QString& i_user) const
{
    const quint32 l_address = WaitingAnswers::AddressKey(i_address);
    if (m_owedBeforeTheWorker && m_owedBeforeTheWorker(l_address, i_user))
        return true;
    return m_pending > 0 && (m_budget.Owes(l_address, i_user) || m_budget.Owes(0, i_user));
}

void AnswerCompressor::StartNext()
{
    if (m_building)
        return;
    const WorkBudget::Work l_work = m_budget.TakeNext();
    const auto l_found = m_waiting.find(l_work);
    if (l_found == m_waiting.end())
        return;
    Task l_task = std::move(l_found->second);
    m_waiting.erase(l_found);
    m_building = true;
    m_pool.start(new BuildTask(this, std::move(l_task.m_build),
                               [this, l_work, l_deliver = std::move(l_task.m_deliver)](MemStream& io_message) {
                                   Finished(l_work, l_deliver, io_message);
                               }));
}

void AnswerCompressor::Finished(WorkBudget::Work i_work, Deliver i_deliver, MemStream& io_message)
{
    --m_pending;
    m_building = false;
    m_budget.Done(i_work);
    // The worker goes on with the next while this one is sent.
    StartNext();
    const QPointer<AnswerCompressor> l_alive(this);
    i_deliver(io_message);
    if (l_alive)
        emit RoomMade();
}
