#pragma once

#include "store/streams/Stream.h"

#include <QtGlobal>

class QFile;

// A stream over a file that is already open; the file stays the caller's.
class QFileStreamer final : public Stream
{
public:
    explicit QFileStreamer(QFile& i_file);
    ~QFileStreamer() override;

    // True only when all i_length bytes went through the file.
    bool ReadBuffer(void* op_destination, size_t i_length) override;
    bool WriteBuffer(const void* ip_source, size_t i_length) override;

private:
    Q_DISABLE_COPY(QFileStreamer)

    QFile& m_file;
};
