// Lines of a few areas and levels with many openings, and time passing, from the input, through the
// throttle the diagnostics window asks: every line is written or counted in exactly one left-out line
// of its area and level, which the window writes with its count; no end is overdue once the due ones
// are taken, and nothing is left once all intervals have ended.
//
// Input: steps of three bytes: an operation (below 32: time passes by the next byte times 8 ms and the
// due lines are taken; else a line), the area (low two bits) and level (next two bits), and the line's
// opening.
#include "store/LogThrottle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const QString s_areas[] = {QStringLiteral("Peer Messenger"), QStringLiteral("Transfer Queue"),
                                      QStringLiteral("Search"), QStringLiteral("Peer Messenger ")};
    LogThrottle l_throttle;
    // Lines of each area and level not yet written nor said left out.
    std::map<std::pair<QString, int>, qint64> l_unaccounted;
    qint64 l_now = 0;
    const auto Take = [&]() {
        for (const LogThrottle::LeftOut& l_leftOut : l_throttle.Due(l_now)) {
            qint64& l_open = l_unaccounted[{l_leftOut.m_area, l_leftOut.m_level}];
            if (l_leftOut.m_count <= 0 || l_leftOut.m_count > l_open)
                std::abort();
            l_open -= l_leftOut.m_count;
            // The line the diagnostics window writes for it: its count first, then what was left out.
            const QString l_line = LogThrottle::LeftOutLine(l_leftOut);
            if (!l_line.startsWith(QString::number(l_leftOut.m_count) + QStringLiteral(" more lines ")) ||
                !l_line.endsWith(QStringLiteral(" left out")) || !l_line.contains(l_leftOut.m_opening))
                std::abort();
        }
        const qint64 l_next = l_throttle.DueAt();
        if (l_next >= 0 && l_next <= l_now)
            std::abort();
    };
    for (size_t l_offset = 0; l_offset + 3 <= i_size; l_offset += 3) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_where = ip_data[l_offset + 1];
        const uint8_t l_opening = ip_data[l_offset + 2];
        if (l_operation < 32) {
            l_now += 8 * qint64(l_where);
            Take();
            continue;
        }
        Take();
        const QString& l_area = s_areas[l_where & 3];
        const int l_level = 1 + ((l_where >> 2) & 3);
        // Openings differ in their first characters, as a crowd's names at the front make them.
        const QString l_text = QString::number(l_opening) + QStringLiteral(" says it is user someone, asking");
        if (!l_throttle.Admit(l_area, l_level, l_text, l_now))
            ++l_unaccounted[{l_area, l_level}];
    }
    l_now += 10 * LogThrottle::kIntervalMs;
    Take();
    if (l_throttle.DueAt() != -1)
        std::abort();
    for (const auto& l_open : l_unaccounted)
        if (l_open.second != 0)
            std::abort();
    return 0;
}
