#pragma once

#include <QByteArray>
#include <QVector>

namespace TestSupport {

// One MPEG audio frame header: sync, version, Layer III, protection bit, bitrate index, sampling-rate
// index and channel mode.
struct Mp3Frame
{
    int m_versionBits;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int m_bitrateIndex;
    int m_frequency;
    int m_channelMode;
    int m_count;
    int m_protection = 1;
};

// The frames one after the other, each followed by silence; 256 bytes apiece, so that no header
// straddles the scanner's 64 KiB blocks.
inline QByteArray MP3Stream(const QVector<Mp3Frame>& i_frames)
{
    QByteArray l_bytes;
    for (const Mp3Frame& l_frame : i_frames) {
        for (int l_index = 0; l_index < l_frame.m_count; ++l_index) {
            QByteArray l_slot(256, '\0');
            l_slot[0] = char(0xFF);
            l_slot[1] = char(0xE0 | (l_frame.m_versionBits << 3) | (1 << 1) | l_frame.m_protection);
            l_slot[2] = char((l_frame.m_bitrateIndex << 4) | (l_frame.m_frequency << 2));
            l_slot[3] = char(l_frame.m_channelMode << 6);
            l_bytes += l_slot;
        }
    }
    return l_bytes;
}

// MPEG-1 Layer III bitrate indexes.
constexpr int kMpeg1Rate128 = 9;
constexpr int kMpeg1Rate160 = 10;
constexpr int kMpeg1Rate320 = 14;
// MPEG-2 Layer III: index 8 is 64 kbit/s.
constexpr int kMpeg2Rate64 = 8;

}
