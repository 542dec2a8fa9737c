#pragma once

#include <QByteArray>
#include <QtGlobal>

// The XOR obfuscation of peer frames: a frame goes out as its key, then its plain bytes (length field
// and message) XORed with the key, which is rotated left by one bit before every group of four bytes.
class FrameObfuscation final
{
public:
    FrameObfuscation() = delete;

    static quint32 RotateLeft(quint32 i_key, int i_bits = 1);

    // XORs the bytes found at i_offset of an obfuscated stretch whose first group uses i_key rotated
    // once; decoding is the same operation.
    static void Apply(quint32 i_key, qint64 i_offset, char* io_bytes, qint64 i_size);

    // The key, then the plain frame (length and message) obfuscated with it.
    static QByteArray Obfuscate(const QByteArray& i_plainFrame, quint32 i_key);
};
