#pragma once

#include <QString>

// The line above the downloads that says what holds many of them back at once and what to do: the
// client not logged in, or downloads stopped for want of disk space (how much more they need, what
// is free where, and the room always kept free). Empty when nothing does.
class DownloadsNotice final
{
public:
    DownloadsNotice() = delete;

    static QString Text(bool i_loggedIn);
};
