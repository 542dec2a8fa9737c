#pragma once

#include "store/graph/ItemPtr.h"

#include <QString>

// The program's one log sink: the diagnostics window registers itself here,
// so that managers can log without knowing any widget.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item) = 0;
};

// Installs the sink (null removes it). Lines logged while there is none are dropped.
void SetLogSink(LogSink* ip_sink);
LogSink* CurrentLogSink();

// Level 1 is a main event, 2 a detail, 3 fine detail. i_item is the user the line
// concerns, or null.
void Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item = ItemPtr());
