#pragma once

#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

// The max-min level of holdings sharing a bound, for the models of the random tests: a fraction room /
// ways that a holding is above when holding * ways > room; ways 0 when the holdings fit the bound and
// none is above.
inline std::pair<qint64, qint64> MaxMinLevelOf(std::vector<qint64> i_held, qint64 i_bound)
{
    std::sort(i_held.begin(), i_held.end());
    qint64 l_sum = 0;
    for (const qint64 l_held : i_held)
        l_sum += l_held;
    if (l_sum <= i_bound)
        return {0, 0};
    qint64 l_room = i_bound;
    for (size_t l_index = 0; l_index < i_held.size(); ++l_index) {
        const qint64 l_ways = qint64(i_held.size() - l_index);
        if (i_held[l_index] * l_ways >= l_room)
            return {l_room, l_ways};
        l_room -= i_held[l_index];
    }
    return {l_room, 1};
}
