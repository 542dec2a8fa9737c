#pragma once

#include <QtGlobal>

class QFileDevice;

// The bytes of a data file, read whole into memory of their own, which a load hands back to the
// system a part at a time once it is done with them, so that the file and the store it fills are
// not held whole together.
class DataFileBuffer final
{
    Q_DISABLE_COPY(DataFileBuffer)

public:
    DataFileBuffer() = default;
    ~DataFileBuffer();

    // Reads the open file, of the given size, to its end; false when a read fails, or when the file
    // turns out longer than that size.
    bool Read(QFileDevice& io_file, qint64 i_size);
    const char* Bytes() const { return mp_bytes; }
    qint64 Size() const { return m_size; }
    // Hands back the whole pages before the offset: nothing before it is read again.
    void Release(qint64 i_upTo);

    // Makes the pages of a mapped range resident at once, large ones where the system allows.
    static void Populate(char* ip_start, size_t i_size);

private:
    char* mp_bytes = nullptr;
    size_t m_mapped = 0;
    qint64 m_size = 0;
    size_t m_released = 0;
};
