#include "shares/AnswerCompressor.h"

#include <QMetaObject>
#include <QRunnable>

#include <memory>

namespace {

class BuildTask final : public QRunnable
{
public:
    BuildTask(AnswerCompressor* ip_owner, AnswerCompressor::Build i_build, std::function<void(MemStream)> i_done)
        : mp_owner(ip_owner)
        , m_build(std::move(i_build))
        , m_done(std::move(i_done))
    {}

    void run() override
    {
        // Made here, read there only after the queued call: the stream is never shared between threads.
        auto lp_message = std::make_shared<MemStream>(m_build());
        auto l_done = std::move(m_done);
        QMetaObject::invokeMethod(
            mp_owner, [lp_message, l_done] { l_done(*lp_message); }, Qt::QueuedConnection);
    }

private:
    AnswerCompressor* mp_owner;
    AnswerCompressor::Build m_build;
    std::function<void(MemStream)> m_done;
};

}

AnswerCompressor::AnswerCompressor(QObject* ip_parent)
    : QObject(ip_parent)
{
    // One thread: answers leave in the order they were asked for, and a burst of searches takes one
    // core, not all.
    m_pool.setMaxThreadCount(1);
}

AnswerCompressor::~AnswerCompressor()
{
    m_pool.clear();
    m_pool.waitForDone();
    // Deliveries already queued to this object go with it.
}

void AnswerCompressor::Run(Build i_build, Deliver i_deliver)
{
    ++m_pending;
    m_pool.start(new BuildTask(this, std::move(i_build), [this, l_deliver = std::move(i_deliver)](MemStream i_message) {
        --m_pending;
        l_deliver(i_message);
    }));
}
