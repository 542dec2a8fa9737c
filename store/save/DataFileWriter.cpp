/*
 * Turns values into the data file's little-endian layout and gathers them in a buffer, which goes
 * to the device when the next bytes would not fit. The last bytes stay there until Flush is
 * called, as destroying the writer does not send them.
 */
#include "store/save/DataFileWriter.h"

#include "store/save/DataSaveFailure.h"

#include <QIODevice>
#include <QtEndian>

#include <limits>

namespace {

// Bytes gathered before they go to the device.
const int g_bufferSize = 1 << 20;

}  // namespace

DataFileWriter::DataFileWriter(QIODevice& io_device)
    : m_device(io_device)
{}

void DataFileWriter::WriteInt(qint32 i_value)
{
    char l_bytes[4];
    qToLittleEndian<qint32>(i_value, l_bytes);
    WriteBytes(l_bytes, 4);
}

void DataFileWriter::WriteBool(bool i_value)
{
    const char l_byte = i_value ? 1 : 0;
    WriteBytes(&l_byte, 1);
}

void DataFileWriter::WriteString(std::string_view i_bytes)
{
    // Checked before the count is written, so that a string too long leaves nothing of itself
    // behind.
    if (i_bytes.size() > size_t(std::numeric_limits<qint32>::max()))
        throw DataSaveFailure();
    WriteInt(static_cast<qint32>(i_bytes.size()));
    WriteBytes(i_bytes.data(), qint64(i_bytes.size()));
}

void DataFileWriter::Flush()
{
    if (m_buffer.isEmpty())
        return;
    const qint64 l_written = m_device.write(m_buffer);
    if (l_written != m_buffer.size())
        throw DataSaveFailure();
    m_buffer.resize(0);
}

void DataFileWriter::WriteBytes(const char* ip_bytes, qint64 i_length)
{
    if (m_buffer.size() + i_length > g_bufferSize)
        Flush();
    // A value bigger than the buffer goes straight through.
    if (i_length > g_bufferSize) {
        // The flush above has emptied the buffer, so these bytes still follow the earlier ones.
        if (m_device.write(ip_bytes, i_length) != i_length)
            throw DataSaveFailure();
        return;
    }
    m_buffer.append(ip_bytes, int(i_length));
}
