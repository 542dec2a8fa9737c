#pragma once

#include "peers/admission/ReportThrottle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Whether the client can take children in the distributed search tree, by the server's parameters
// and the user's upload speed, and the reports of its child depth to the server, at most one per
// interval, the last value winning.
class DNetParentStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DNetParentStatus)

public:
    static constexpr char kLogArea[] = "Distributed Network";
    // Children taken however large the computed capacity.
    static constexpr int kMaxChildren = 100;
    // A child may change its depth with every message: the server hears of a changed depth of ours
    // at most once per this interval, the last value winning.
    static constexpr qint64 kChildDepthReportIntervalMs = 3000;

    // i_hasChildDepth says, when a report goes, whether we have a child depth then. i_now gives the
    // pacing's milliseconds; without it, a monotonic clock started here.
    explicit DNetParentStatus(std::function<bool()> i_hasChildDepth, std::function<qint64()> i_now = {});

    // The server's parameters; each may change the status.
    void SetParentMinSpeed(int i_speed);
    void SetParentSpeedConnectionRatio(int i_ratio);
    bool CanParent() const { return m_canParent; }
    // A new login: the server knows nothing of our status.
    void ForgetStatus() { m_canParent = false; }
    // The number of children the client takes now: kMaxChildren while the server's parameters or
    // the own upload speed are unknown, else the can-parent capacity (0 when it cannot parent).
    int ChildCapacity() const;
    // Works the status out from the parameters, the upload speed and the children; the server hears
    // of a change.
    void DetermineCanParent();
    // Tells the server whether we have a child depth, now or when the interval allows.
    void ReportChildDepth();

private:
    void OnChildDepthReportDue();
    void SendChildDepth();

    qint64 Now() const { return m_now ? m_now() : m_sinceStart.elapsed(); }

    std::function<bool()> m_hasChildDepth;
    std::function<qint64()> m_now;
    qint32 m_parentMinSpeed = -1;
    qint32 m_parentSpeedConnectionRatio = -1;
    bool m_canParent = false;
    ReportThrottle m_childDepthReports{kChildDepthReportIntervalMs};
    // A child, so that a test can wake it once it has moved the pacing's clock.
    QTimer m_childDepthReportTimer{this};
    // The throttle's clock: monotonic, whatever the program's clock is set to.
    QElapsedTimer m_sinceStart;
};
