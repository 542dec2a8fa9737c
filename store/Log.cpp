/*
 * Passes log lines to the one installed sink through a plain global pointer, which Log reads only
 * after asserting the store thread.
 */
#include "store/Log.h"

#include "store/base/StoreThread.h"

namespace {

LogSink* gp_logSink = nullptr;

}

void SetLogSink(LogSink* ip_sink)
{
    gp_logSink = ip_sink;
}

LogSink* CurrentLogSink()
{
    return gp_logSink;
}

void Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item)
{
    QUILLFEN_ASSERT_STORE_THREAD("Log");
    if (gp_logSink == nullptr)
        return;
    gp_logSink->Log(i_area, i_level, i_text, i_item);
}
