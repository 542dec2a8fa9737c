#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Runs the steps of a long piece of work for the window's thread a slice per turn of the event loop:
// queueing the thousands of files of a folder, removing thousands of downloads. The first slice runs at
// once, so that small work ends in the call; the loop ends with its owner, which should be what the
// steps work on (a manager), not a view that may close meanwhile.
class SlicedLoop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SlicedLoop)

public:
    // Half the store's slice: the turn that runs a slice also lays out and repaints the views its steps
    // changed, and on a busy machine a slice's wall time stretches to twice its processor time.
    static constexpr qint64 kSliceNanoseconds = 12 * 1000 * 1000;

    using Step = std::function<void(int)>;
    using Done = std::function<void()>;

    // Calls i_step for 0 … i_count - 1 in order, each once, then i_done; the loop deletes itself after.
    // Returns the loop while it still has steps to do, else null. i_spentNanoseconds is what the turn
    // that starts the loop spent before it (choosing and measuring the work), which the first slice
    // leaves out of its time, so that the turn as a whole keeps to the slice.
    static SlicedLoop* Run(QObject* ip_owner, int i_count, Step i_step, Done i_done = Done(),
                           qint64 i_spentNanoseconds = 0);

    // The slice that loops made from now on get: tests make it a few steps, to see the turns.
    static void SetSliceForTesting(qint64 i_sliceNanoseconds, int i_unitsBeforeTiming);
    static void ResetSliceForTesting();

    int NextStep() const { return m_next; }

private:
    SlicedLoop(QObject* ip_owner, int i_count, Step i_step, Done i_done);
    // Runs a slice of the time given; true once every step is done.
    bool RunSlice(qint64 i_sliceNanoseconds);
    void OnTurn();

    const int m_count;
    int m_next = 0;
    Step m_step;
    Done m_done;
    qint64 m_sliceNanoseconds;
    int m_unitsBeforeTiming;
    QTimer m_turn;
};
