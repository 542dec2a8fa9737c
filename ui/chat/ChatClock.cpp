/*
 * Answers with the system's local time unless SetSource has installed another function to ask.
 */
#include "ui/chat/ChatClock.h"

#include <utility>

std::function<QDateTime()> ChatClock::s_source;

QDateTime ChatClock::Now()
{
    return s_source ? s_source() : QDateTime::currentDateTime();
}

void ChatClock::SetSource(std::function<QDateTime()> i_source)
{
    s_source = std::move(i_source);
}
