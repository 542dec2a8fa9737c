#pragma once

#include <QCoreApplication>
#include <QThread>

// The store and the log belong to the interface thread: workers hand their results back by queued
// signals. Before the application object exists (the static store is declared before main runs)
// there is no other thread to tell apart.
inline bool IsStoreThread()
{
    const QCoreApplication* const lp_application = QCoreApplication::instance();
    return lp_application == nullptr || QThread::currentThread() == lp_application->thread();
}

// Active in debug builds only: a store write or a log line from a worker thread is a programming error.
#define QUILLFEN_ASSERT_STORE_THREAD(i_what)                                                                           \
    Q_ASSERT_X(IsStoreThread(), i_what, "called from a thread other than the interface thread")
