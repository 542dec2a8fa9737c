#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <vector>

// One giving back of the memory the allocator keeps free, done a slice at a time on the thread whose
// heap holds it (the window's: only the thread that owns a stretch of the allocator's memory may
// give it back). Done at once it held the window 225 to 650 ms on a busy machine, most of it in the
// system's unmapping and the other cores' interrupts it asks for: each Step stops once a slice's
// time is spent, between two calls of the allocator, and the allocator's delay for giving freed
// pages back is lifted only within a Step, so that the other threads' pages freed meanwhile are
// kept for their reuse as usual. Does nothing with an allocator that cannot be asked (the C
// library's, the sanitizers').
class FreeMemoryReturn final
{
    Q_DISABLE_COPY(FreeMemoryReturn)

public:
    // A slice's time, well within what a turn of the window's loop may take.
    static constexpr qint64 kSliceNanoseconds = 4 * 1000 * 1000;

    FreeMemoryReturn() = default;
    // A return left part-way is finished at once.
    ~FreeMemoryReturn();

    // Gives back the next part, for about i_sliceNanoseconds; true once all is given back.
    bool Step(qint64 i_sliceNanoseconds = kSliceNanoseconds);
    bool Done() const { return m_phase == Phase::kDone; }
    // The slices taken so far.
    int Steps() const { return m_steps; }

private:
    enum class Phase
    {
        kFirstCollect,
        kSmallProbes,
        kLargeProbes,
        kFreeProbes,
        kLastCollect,
        kDone
    };
    // Whether another call is due: false once the slice's time is spent.
    bool Due(qint64 i_elapsed, qint64 i_slice) const;
    // One call of the allocator, or the move to the next phase.
    void Next();

    Phase m_phase = Phase::kFirstCollect;
    int m_steps = 0;
    // The small pages' heap of our own, and the probes taken and not freed yet.
    void* mp_heap = nullptr;
    std::vector<void*> m_small;
    std::vector<void*> m_large;
    uintptr_t m_lastPage = 0;
    int m_pages = 0;
    int m_following = 0;
};
