#pragma once

#include "store/streams/MemStream.h"

#include <QtGlobal>

#include <limits>

class QIODevice;

// Cuts a received byte stream into length-prefixed frames: a 32-bit little-endian length, then that
// many message bytes; obfuscated, a 32-bit key comes first and the rest is XORed (FrameObfuscation).
// It knows no socket: bytes are fed in, and it never takes more than the current frame needs, so
// whatever follows a frame stays with the caller (or in the socket, for a connection handed over).
// A length outside the limits is reported before any message byte is taken, and the buffer grows
// only with bytes that have arrived, never with what a length announces.
class FrameSplitter final
{
public:
    // The largest frame either protocol accepts.
    static constexpr quint32 kMaxFrameLength = 10485760;

    enum class Status
    {
        Collecting,       // waiting for the rest of a length or of a frame
        FrameReady,       // Frame() holds one whole message; NextFrame() or TakeFrame() goes on
        LengthOutOfRange  // the announced length is refused; nothing more is taken
    };

    explicit FrameSplitter(quint32 i_minLength = 0, quint32 i_maxLength = kMaxFrameLength);

    // Takes effect at the next length read.
    void SetObfuscated(bool i_obfuscated) { m_obfuscated = i_obfuscated; }
    bool IsObfuscated() const { return m_obfuscated; }
    void SetLengthLimits(quint32 i_minLength, quint32 i_maxLength);

    // How many bytes the splitter takes before its current length or frame is whole; 0 unless
    // collecting.
    qint64 Wanted() const;
    // Takes at most Wanted() of the bytes; returns how many it took.
    qint64 Feed(const char* ip_bytes, qint64 i_size);
    // Feeds what the device has, at most Wanted() and i_most; the rest stays in the device. -1 when
    // the device cannot be read.
    qint64 ReadFrom(QIODevice& io_device, qint64 i_most = std::numeric_limits<qint64>::max());

    Status GetStatus() const { return m_status; }
    bool HasFrame() const { return m_status == Status::FrameReady; }
    bool IsLengthKnown() const { return m_lengthKnown; }
    // The length read last, also a refused one.
    quint32 AnnouncedLength() const { return m_length; }
    // Message bytes of the current frame received so far.
    qint64 ReceivedBytes() const { return m_body.GetWriteIndex(); }
    // The key of the current obfuscated frame, already rotated once.
    quint32 Key() const { return m_key; }

    // The whole message (read position 0), decoded; valid until NextFrame.
    MemStream& Frame() { return m_body; }
    const MemStream& Frame() const { return m_body; }
    // Hands the message over and starts the next frame in a buffer of its own, so that a holder of
    // the message never sees it overwritten.
    MemStream TakeFrame();
    // Starts the next frame in the same buffer.
    void NextFrame();
    // Forgets a partial frame too; a refused length is forgotten as well.
    void Reset();

private:
    void ReadLength();
    // Makes room for i_bytes message bytes, in steps bounded by what arrived.
    void GrowBody(qint64 i_bytes);

    quint32 m_minLength;
    quint32 m_maxLength;
    bool m_obfuscated = false;
    Status m_status = Status::Collecting;
    char m_header[8] = {};
    int m_headerBytes = 0;
    bool m_lengthKnown = false;
    quint32 m_length = 0;
    quint32 m_key = 0;
    MemStream m_body;
};
