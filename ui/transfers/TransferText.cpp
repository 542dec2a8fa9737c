/*
 * Formats the numbers of the value columns as short texts: SizeUnit picks the unit, SizeText and
 * through it ProgressText print in it, and the other functions handle times, speeds and
 * percentages. All of them work from their arguments alone. The Widest texts have to be kept in
 * step with the formats and limits used here, since columns are measured by them.
 */
#include "ui/transfers/TransferText.h"

#include <cmath>
#include <iterator>

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kLongestDays = 1000;
// Unit 1 is the first entry, so the index is the unit minus one; sizes past the last unit stay in
// PB.
constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};

}

int TransferText::SizeUnit(qint64 i_bytes)
{
    if (i_bytes < 1024)
        return 0;
    double l_value = static_cast<double>(i_bytes) / 1024.0;
    int l_unit = 1;
    // Rounded as shown: 1,048,575 bytes read "1.0 MB", not "1024.0 KB".
    while (l_value >= 1023.95 && l_unit < int(std::size(kUnits))) {
        l_value /= 1024.0;
        ++l_unit;
    }
    return l_unit;
}

QString TransferText::SizeText(qint64 i_bytes)
{
    // Zero gives an empty text, so ProgressText(0, 0.0) has nothing before its bracket but the
    // blank.
    if (i_bytes <= 0)
        return QString();
    const int l_unit = SizeUnit(i_bytes);
    if (l_unit == 0)
        return QStringLiteral("%1 B").arg(i_bytes);
    const double l_value = static_cast<double>(i_bytes) / std::pow(1024.0, l_unit);
    return QStringLiteral("%1 %2").arg(l_value, 0, 'f', 1).arg(QLatin1String(kUnits[l_unit - 1]));
}

QString TransferText::ProgressText(qint64 i_done, double i_percent)
{
    return QStringLiteral("%1 (%2%)").arg(SizeText(i_done)).arg(i_percent, 0, 'f', 1);
}

QString TransferText::TimeLeftText(qint64 i_seconds)
{
    // Beyond a thousand days the exact figure tells nothing more, and would take the names' room.
    if (i_seconds >= kLongestDays * kSecondsPerDay)
        return QStringLiteral("   >%1d").arg(kLongestDays - 1);
    // Lesser units are dropped, not rounded: 93,784 seconds read 1d:2h.
    if (i_seconds >= kSecondsPerDay)
        return QStringLiteral("   %1d:%2h").arg(i_seconds / kSecondsPerDay).arg((i_seconds % kSecondsPerDay) / 3600);
    if (i_seconds >= 3600)
        return QStringLiteral("   %1h:%2m").arg(i_seconds / 3600).arg((i_seconds % 3600) / 60);
    if (i_seconds >= 60)
        return QStringLiteral("   %1m:%2s").arg(i_seconds / 60).arg(i_seconds % 60);
    return QStringLiteral("   %1s").arg(i_seconds);
}

QString TransferText::SpeedText(qint64 i_bytesPerSecond)
{
    return QStringLiteral("%1").arg(static_cast<double>(i_bytesPerSecond) / 1024.0, 0, 'f', 1);
}

double TransferText::PercentDone(qint64 i_done, qint64 i_size)
{
    if (i_size <= 0)
        return 100.0;
    return static_cast<double>(i_done) * 100.0 / static_cast<double>(i_size);
}

QString TransferText::WidestSize()
{
    // 1023.9 is the highest figure printed before SizeUnit steps to the next unit at 1023.95.
    return QStringLiteral("1023.9 MB");
}

QString TransferText::WidestProgress()
{
    return WidestSize() + QStringLiteral(" (100.0%)");
}

QString TransferText::WidestTimeLeft()
{
    return QStringLiteral("   999d:23h");
}
