/*
 * Read and Write chain the same four fields in the same order, so a field moved in one must move
 * in the other too.
 */
#include "store/UserStats.h"

#include "store/streams/InputStream.h"
#include "store/streams/OutputStream.h"

bool UserStats::Read(InputStream& io_stream)
{
    return io_stream.Read(m_averageSpeed) && io_stream.Read(m_secondValue) && io_stream.Read(m_sharedFileCount) &&
           io_stream.Read(m_fourthValue);
}

bool UserStats::Write(OutputStream& io_stream) const
{
    return io_stream.Write(m_averageSpeed) && io_stream.Write(m_secondValue) && io_stream.Write(m_sharedFileCount) &&
           io_stream.Write(m_fourthValue);
}
