#pragma once

#include <QByteArray>
#include <QIODevice>

#include <vector>

// Bytes written into memory a chunk at a time, for a file image made in slices: a buffer of tens of
// megabytes that grew by copying itself would copy them all in one write. Write only.
class ChunkedBuffer final : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ChunkedBuffer)

public:
    static constexpr int kChunkBytes = 1 << 20;

    ChunkedBuffer() = default;

    const std::vector<QByteArray>& Chunks() const { return m_chunks; }
    // Forgets the bytes and gives the memory back.
    void Clear();
    // Forgets the bytes, handing their memory to the caller (to free elsewhere).
    std::vector<QByteArray> TakeChunks();
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* ip_bytes, qint64 i_length) override;

private:
    std::vector<QByteArray> m_chunks;
};
