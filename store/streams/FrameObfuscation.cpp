/*
 * XORs bytes with a 32-bit key that is rotated for each group of four, and builds frames with the
 * key in front. The same key and offset applied again give the bytes back.
 */
#include "store/streams/FrameObfuscation.h"

#include <QtEndian>

quint32 FrameObfuscation::RotateLeft(quint32 i_key, int i_bits)
{
    const int l_bits = i_bits & 31;
    if (l_bits == 0)
        return i_key;
    return (i_key << l_bits) | (i_key >> (32 - l_bits));
}

void FrameObfuscation::Apply(quint32 i_key, qint64 i_offset, char* io_bytes, qint64 i_size)
{
    // Rotating 32 times gives the key back, so only the group number modulo 32 matters.
    qint64 l_position = i_offset;
    // The offset lets a frame be handled in pieces: at offset 6 the key is rotated by 6 / 4 + 1 =
    // 2.
    quint32 l_key = RotateLeft(i_key, static_cast<int>((l_position / 4 + 1) % 32));
    for (qint64 l_index = 0; l_index < i_size; ++l_index, ++l_position) {
        // The first byte's group already has its key from above.
        if (l_position % 4 == 0 && l_index > 0)
            l_key = RotateLeft(l_key);
        io_bytes[l_index] = static_cast<char>(static_cast<quint8>(io_bytes[l_index]) ^
                                              static_cast<quint8>(l_key >> (8 * (l_position % 4))));
    }
}

QByteArray FrameObfuscation::Obfuscate(const QByteArray& i_plainFrame, quint32 i_key)
{
    QByteArray l_wire(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(i_key, l_wire.data());
    l_wire.append(i_plainFrame);
    Apply(i_key, 0, l_wire.data() + 4, i_plainFrame.size());
    return l_wire;
}
