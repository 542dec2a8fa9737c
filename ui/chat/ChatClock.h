#pragma once

#include <QDateTime>

#include <functional>

// The time the chat views stamp lines with and measure chat periods by. Tests
// replace the source so that a five-minute period passes without waiting.
class ChatClock final
{
public:
    ChatClock() = delete;

    // The local current time, or the installed source's.
    static QDateTime Now();
    // An empty function puts the system clock back.
    static void SetSource(std::function<QDateTime()> i_source);

private:
    static std::function<QDateTime()> s_source;
};
