#pragma once

#include <QMutex>
#include <QtGlobal>

// The upload speed limit that every upload worker shares: the total and the per-upload limit in KiB per
// second (0: no limit) and the byte credit that workers draw from. The manager sets it in the GUI
// thread; the workers read and change it from theirs. Every member takes the lock, and only for itself.
class UploadSpeedLimit final
{
    Q_DISABLE_COPY(UploadSpeedLimit)

public:
    UploadSpeedLimit() = default;

    // New limits; the credit starts again from 0.
    void Set(qint32 i_totalKiBPerSecond, qint32 i_perUploadKiBPerSecond);
    // No limit; the credit stays as it is.
    void Clear();

    qint32 Total() const;
    qint32 PerUpload() const;
    qint64 Credit() const;

    // Takes the bytes sent from the credit; returns the part the credit did not cover.
    qint64 Charge(qint64 i_bytes);
    // Adds bytes earned to the credit, which never holds more than one second's worth of the total
    // limit: workers that could not send for a while do not burst far above the limit later.
    void Earn(qint64 i_bytes);

private:
    mutable QMutex m_mutex;
    qint32 m_total = 0;
    qint32 m_perUpload = 0;
    qint64 m_credit = 0;
};
