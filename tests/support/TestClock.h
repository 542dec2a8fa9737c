#pragma once

#include <QDateTime>

#include "store/base/Clock.h"

// Sets the program's clock to a fixed time for one test and gives the system clock back after it.
// Header-only: the test support library does not link the store.
class TestClock final
{
public:
    explicit TestClock(const QDateTime& i_start = QDateTime(QDate(2026, 1, 15), QTime(12, 0, 0)))
    {
        Clock::Set(i_start);
    }
    ~TestClock() { Clock::Set(QDateTime()); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void AdvanceSeconds(qint64 i_seconds) { Clock::Advance(i_seconds * 1000); }
    void AdvanceMilliseconds(qint64 i_milliseconds) { Clock::Advance(i_milliseconds); }
};
