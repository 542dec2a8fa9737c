#pragma once

#include "store/MemStream.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

// Builds large answers to other users (a body compressed at level 9 takes milliseconds) on a thread
// of its own, and hands each finished message back on the thread the compressor lives in, in the
// order they were asked for. What is still being built when the compressor goes is never handed
// back.
class AnswerCompressor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AnswerCompressor)

public:
    // i_build runs on the worker thread and must touch nothing but what it holds; i_deliver then runs
    // on this object's thread with what i_build made.
    using Build = std::function<MemStream()>;
    using Deliver = std::function<void(MemStream&)>;

    explicit AnswerCompressor(QObject* ip_parent = nullptr);
    // Waits for the message being built; none is delivered after this.
    ~AnswerCompressor() override;

    void Run(Build i_build, Deliver i_deliver);
    // Messages asked for and not yet delivered.
    int Pending() const { return m_pending; }

private:
    QThreadPool m_pool;
    int m_pending = 0;
};
