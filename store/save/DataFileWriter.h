#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string>
#include <string_view>

class QIODevice;

// Writes the data file's integers, flags and strings to an open device through a buffer of its
// own. Every write to the device is checked: DataSaveFailure when it takes fewer bytes.
class DataFileWriter final
{
    Q_DISABLE_COPY(DataFileWriter)

public:
    explicit DataFileWriter(QIODevice& io_device);

    void WriteInt(qint32 i_value);
    void WriteBool(bool i_value);
    // The byte count as a 32-bit integer, then the bytes; DataSaveFailure when it does not fit.
    void WriteString(std::string_view i_bytes);
    // Hands what is buffered to the device.
    void Flush();

private:
    void WriteBytes(const char* ip_bytes, qint64 i_length);

    QIODevice& m_device;
    QByteArray m_buffer;
};
