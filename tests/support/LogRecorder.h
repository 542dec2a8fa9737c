#pragma once

#include "store/Log.h"

#include <QStringList>

// Keeps every logged line as "area: text", in order. Header-only: the test
// support library does not link the store.
class LogRecorder final : public LogSink
{
public:
    void Log(const QString& i_area, int, const QString& i_text, ItemPtr) override
    {
        m_lines.append(i_area + QLatin1String(": ") + i_text);
    }

    QStringList m_lines;
};
