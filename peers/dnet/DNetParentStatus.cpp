/*
 * Works out how many children the client may take from two server parameters and its upload speed,
 * and tells the server whether it can parent. Either parameter's setter stores its value and
 * reruns the decision, which sends only a changed answer; while an input is unknown the status
 * stays as it was. Nothing in this class watches the children or the upload speed, so its owner
 * must call DetermineCanParent when they change. Child-depth reports go separately, through a
 * throttle and one single-shot timer.
 */
#include "peers/dnet/DNetParentStatus.h"

#include "server/Server.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <algorithm>
#include <limits>

namespace {

void LogLine(int i_level, const QString& i_text)
{
    Log(DNetParentStatus::kLogArea, i_level, i_text);
}

}

DNetParentStatus::DNetParentStatus(std::function<bool()> i_hasChildDepth, std::function<qint64()> i_now)
    : m_hasChildDepth(std::move(i_hasChildDepth))
    , m_now(std::move(i_now))
{
    m_sinceStart.start();
    m_childDepthReportTimer.setSingleShot(true);
    connect(&m_childDepthReportTimer, &QTimer::timeout, this, &DNetParentStatus::OnChildDepthReportDue);
}

void DNetParentStatus::SetParentMinSpeed(int i_speed)
{
    LogLine(1, QStringLiteral("Received parent min speed %1, currently not processing").arg(i_speed));
    m_parentMinSpeed = i_speed;
    DetermineCanParent();
}

void DNetParentStatus::SetParentSpeedConnectionRatio(int i_ratio)
{
    LogLine(1, QStringLiteral("Received parent speed connection ratio %1, currently not processing").arg(i_ratio));
    m_parentSpeedConnectionRatio = i_ratio;
    DetermineCanParent();
}

int DNetParentStatus::ChildCapacity() const
{
    if (m_parentMinSpeed == -1 || m_parentSpeedConnectionRatio == -1 || !Settings::HasValue(SettingKey::UploadSpeed))
        return kMaxChildren;
    // Computed in 64 bits: neither a large speed nor a large minimum may overflow, and a ratio
    // of 0 or below allows no child rather than dividing by it.
    const qint64 l_speed = Settings::ReadInt(SettingKey::UploadSpeed);
    const qint64 l_minimum = qint64(m_parentMinSpeed) * 1024;
    // A minimum of 2097152 or more becomes at least 2^31 once multiplied, and allows no child.
    if (l_minimum > std::numeric_limits<qint32>::max() || m_parentSpeedConnectionRatio <= 0 || l_speed < l_minimum)
        return 0;
    // A speed of 51200 and a ratio of 50 give 51200 * 10 / 1024 = 500, then 500 / 50 = 10
    // children.
    const qint64 l_capacity = (l_speed * 10 / 1024) / m_parentSpeedConnectionRatio;
    return static_cast<int>(std::clamp<qint64>(l_capacity, 0, kMaxChildren));
}

void DNetParentStatus::DetermineCanParent()
{
    if (m_parentMinSpeed == -1 || m_parentSpeedConnectionRatio == -1)
        return;
    if (!Settings::HasValue(SettingKey::UploadSpeed))
        return;
    const qint64 l_speed = Settings::ReadInt(SettingKey::UploadSpeed);
    LogLine(1, QStringLiteral("Determining whether we can accept child connections."));

    bool l_result = false;
    const qint64 l_minimum = qint64(m_parentMinSpeed) * 1024;
    if (l_minimum > std::numeric_limits<qint32>::max()) {
        LogLine(2, QStringLiteral("Minimum parent speed %1 out of range, so no.").arg(m_parentMinSpeed));
    } else if (l_speed < l_minimum) {
        LogLine(2, QStringLiteral("Below minimum parent speed, so no."));
    } else if (m_parentSpeedConnectionRatio <= 0) {
        LogLine(2, QStringLiteral("Parent speed connection ratio %1 allows no child, so no.")
                       .arg(m_parentSpeedConnectionRatio));
    } else {
        const qint64 l_capacity = (l_speed * 10 / 1024) / m_parentSpeedConnectionRatio;
        const qint64 l_children = static_cast<qint64>(d["dnet_child"]->ItemCount());
        LogLine(2,
                QStringLiteral("Currently have %1 child connections, max capacity %2").arg(l_children).arg(l_capacity));
        // Strictly greater, so there must be room for one more child: a capacity of 10 gives yes
        // at 9 children and no at 10.
        l_result = std::min<qint64>(l_capacity, kMaxChildren) > l_children;
    }

    // The status starts as false and ForgetStatus returns it there, so a first no is not sent,
    // while a yes goes out again after a new login.
    if (l_result == m_canParent) {
        LogLine(2, QStringLiteral("No status change, not notifying."));
        return;
    }
    m_canParent = l_result;
    LogLine(2, QStringLiteral("Status changed, sending notification."));
    if (gp_server)
        gp_server->SendDNetCanParent(l_result);
}

void DNetParentStatus::ReportChildDepth()
{
    if (m_childDepthReports.Change(Now())) {
        SendChildDepth();
        return;
    }
    // A timer already running is left alone, so later changes share its one report. With DueAt at
    // 4000 and Now at 2500 it waits 1500 ms; a due time already past gives 0, not a negative
    // interval.
    if (!m_childDepthReportTimer.isActive())
        m_childDepthReportTimer.start(static_cast<int>(std::max<qint64>(0, m_childDepthReports.DueAt() - Now())));
}

void DNetParentStatus::OnChildDepthReportDue()
{
    if (m_childDepthReports.Due(Now())) {
        SendChildDepth();
        return;
    }
    // Woken before the report is due, the timer is set again for the remaining time; a negative
    // DueAt sets nothing.
    if (m_childDepthReports.DueAt() >= 0)
        m_childDepthReportTimer.start(static_cast<int>(std::max<qint64>(0, m_childDepthReports.DueAt() - Now())));
}

void DNetParentStatus::SendChildDepth()
{
    // Read when the report goes, not when it was asked for: the last value wins.
    const bool l_hasChildDepth = m_hasChildDepth();
    if (gp_server)
        gp_server->SendChildDepth(l_hasChildDepth);
}
