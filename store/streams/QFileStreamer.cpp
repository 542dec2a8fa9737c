/*
 * Passes each buffer operation straight to the caller's QFile, which must outlive the streamer.
 */
#include "store/streams/QFileStreamer.h"

#include <QFile>

#include <limits>

QFileStreamer::QFileStreamer(QFile& i_file)
    : m_file(i_file)
{}

QFileStreamer::~QFileStreamer() = default;

bool QFileStreamer::ReadBuffer(void* op_destination, size_t i_length)
{
    // A larger length would not fit the signed type that QFile takes.
    if (i_length > static_cast<size_t>(std::numeric_limits<qint64>::max()))
        return false;
    const qint64 l_length = static_cast<qint64>(i_length);
    // An error (-1) and a short read both give false, but a short read has still moved the file
    // position.
    return m_file.read(static_cast<char*>(op_destination), l_length) == l_length;
}

bool QFileStreamer::WriteBuffer(const void* ip_source, size_t i_length)
{
    if (i_length > static_cast<size_t>(std::numeric_limits<qint64>::max()))
        return false;
    const qint64 l_length = static_cast<qint64>(i_length);
    return m_file.write(static_cast<const char*>(ip_source), l_length) == l_length;
}
