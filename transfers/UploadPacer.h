#pragma once

#include <QtGlobal>

#include <functional>

class UploadSpeedLimit;

// One upload worker's side of the shared speed limit: before each piece it charges what the worker sent
// since its last step to the shared credit, sleeps off what the credit did not cover at the worker's own
// rate, and adds to the credit what that rate earned meanwhile. It also measures the worker's speed,
// starting again whenever the limit changes. The clock and the sleep come from outside, so that the
// pacing can be followed in virtual time.
class UploadPacer final
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    // Sleeps the milliseconds given; false when the worker was asked to stop meanwhile.
    using Sleep = std::function<bool(qint64)>;

    // Without a limit a worker sends in pieces of the largest size: fewer reads, writes and wake-ups.
    // Under a limit a piece carries about 1/kPiecesPerSecond of a second's worth, so that sending
    // stays smooth, but never less than the smallest size.
    static constexpr qint64 kMinPieceBytes = 8192;
    static constexpr qint64 kMaxPieceBytes = 1024 * 1024;
    static constexpr qint64 kPiecesPerSecond = 20;

    UploadPacer(UploadSpeedLimit& io_limit, Clock i_clock, Sleep i_sleep);

    // Before each piece: false when the worker was asked to stop during a sleep.
    bool BeforePiece();
    // After each piece: the bytes that went out.
    void Sent(qint64 i_bytes);
    // Bytes per second since the measurement started; 0 before the first millisecond.
    qint32 Speed() const;
    // How many bytes the next piece may carry, for the limit BeforePiece last read.
    qint64 PieceBytes() const;

private:
    UploadSpeedLimit& m_limit;
    Clock m_clock;
    Sleep m_sleep;
    qint32 m_previousLimit = 0;
    qint64 m_stepStart = 0;
    qint64 m_measureStart = 0;
    qint64 m_measuredBytes = 0;
    qint64 m_unaccountedBytes = 0;
};
