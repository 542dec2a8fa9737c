#pragma once

#include <QString>
#include <QtGlobal>

// The statistical reading of an MP3 file's frame headers: every position of a block that looks like
// a Layer III frame header votes for the stream's version, protection, sampling-rate index and
// channel mode; the frames that agree with the majority give the bit rate. Memory is fixed whatever
// the length of the stream: frames are counted in a table by their fields, every counter 64 bits.
class MP3HeaderAnalysis final
{
public:
    // The size of the blocks a file is read in; a header that straddles two blocks is not seen.
    static constexpr int kBlockSize = 65536;

    // Examines one block by itself.
    void AddBlock(const char* ip_bytes, int i_length);

    // The stream's attributes: version 1 or 2, the channel text, the sampling-rate index, whether the
    // bit rate varies and the bit rate in kbit/s (the mean rounded down when it varies). False when
    // the headers seen give no result.
    bool GetResult(int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR, int& o_bitrate) const;

private:
    enum Version
    {
        Mpeg1,
        Mpeg2,
        Mpeg25,
        VersionCount
    };
    static constexpr int kProtectionCount = 2;
    static constexpr int kFrequencyCount = 3;
    static constexpr int kChannelModeCount = 4;
    // Bitrate indexes 1 to 14 carry a rate; 0 (free format) and 15 (reserved) are not counted.
    static constexpr int kBitrateIndexCount = 15;

    void Examine(const unsigned char* ip_header);

    quint64 m_versionVotes[VersionCount] = {};
    quint64 m_protectionVotes[kProtectionCount] = {};
    quint64 m_frequencyVotes[kFrequencyCount] = {};
    quint64 m_channelModeVotes[kChannelModeCount] = {};
    // Frames with a usable bitrate index, counted by their fields.
    quint64 m_frames[VersionCount][kProtectionCount][kFrequencyCount][kChannelModeCount][kBitrateIndexCount] = {};
    quint64 m_frameCount = 0;
};
