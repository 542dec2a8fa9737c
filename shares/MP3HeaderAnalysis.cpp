#include "shares/MP3HeaderAnalysis.h"

#include <cstring>

namespace {

// Layer III bit rates in kbit/s by bitrate index: MPEG-1 (ISO/IEC 11172-3), and the lower sampling
// frequencies of MPEG-2 (ISO/IEC 13818-3, shared by Layers II and III).
constexpr int kMpeg1Layer3Bitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Layer3Bitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kHighestBitrate = 320;

const char* const kChannelModeTexts[4] = {"stereo", "joint stereo", "dual mono", "mono"};

// The index with the most votes; a tie goes to the higher index.
template <size_t N>
int Majority(const quint64 (&i_votes)[N])
{
    int l_best = 0;
    for (int l_index = 1; l_index < int(N); ++l_index) {
        if (i_votes[l_index] >= i_votes[l_best])
            l_best = l_index;
    }
    return l_best;
}

}

void MP3HeaderAnalysis::AddBlock(const char* ip_bytes, int i_length)
{
    // A header needs its four bytes and at least one more byte of the block after them.
    const int l_lastStart = i_length - 5;
    const unsigned char* const lp_bytes = reinterpret_cast<const unsigned char*>(ip_bytes);
    int l_position = 0;
    while (l_position <= l_lastStart) {
        const void* const lp_sync = std::memchr(lp_bytes + l_position, 0xFF, size_t(l_lastStart - l_position + 1));
        if (!lp_sync)
            return;
        l_position = int(static_cast<const unsigned char*>(lp_sync) - lp_bytes);
        if (lp_bytes[l_position + 1] >= 0xE0)
            Examine(lp_bytes + l_position);
        // Every position votes, stray sync patterns inside the audio data included.
        ++l_position;
    }
}

void MP3HeaderAnalysis::Examine(const unsigned char* ip_header)
{
    Version l_version;
    switch ((ip_header[1] >> 3) & 3) {
    case 3: l_version = Mpeg1; break;
    case 2: l_version = Mpeg2; break;
    case 0: l_version = Mpeg25; break;
    default: return;
    }
    ++m_versionVotes[l_version];

    if (((ip_header[1] >> 1) & 3) != 1)
        return;
    const int l_protection = ip_header[1] & 1;
    ++m_protectionVotes[l_protection];

    const int l_frequency = (ip_header[2] >> 2) & 3;
    if (l_frequency == 3)
        return;
    ++m_frequencyVotes[l_frequency];

    const int l_channelMode = ip_header[3] >> 6;
    ++m_channelModeVotes[l_channelMode];

    const int l_bitrateIndex = ip_header[2] >> 4;
    if (l_bitrateIndex == 0 || l_bitrateIndex == 15)
        return;
    ++m_frames[l_version][l_protection][l_frequency][l_channelMode][l_bitrateIndex];
    ++m_frameCount;
}

bool MP3HeaderAnalysis::GetResult(int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR,
                                  int& o_bitrate) const
{
    const Version l_version = m_versionVotes[Mpeg1] > m_versionVotes[Mpeg2] ? Mpeg1 : Mpeg2;
    if (m_versionVotes[Mpeg25] >= m_versionVotes[l_version])
        return false;
    const int l_protection = m_protectionVotes[1] > m_protectionVotes[0] ? 1 : 0;
    const int l_frequency = Majority(m_frequencyVotes);
    const int l_channelMode = Majority(m_channelModeVotes);
    if (m_frameCount == 0)
        return false;

    const int* const lp_bitrates = l_version == Mpeg1 ? kMpeg1Layer3Bitrates : kMpeg2Layer3Bitrates;
    const quint64(&l_frames)[kBitrateIndexCount] = m_frames[l_version][l_protection][l_frequency][l_channelMode];
    quint64 l_histogram[kHighestBitrate + 1] = {};
    quint64 l_sum = 0;
    quint64 l_matching = 0;
    for (int l_index = 1; l_index < kBitrateIndexCount; ++l_index) {
        const int l_rate = lp_bitrates[l_index];
        l_histogram[l_rate] += l_frames[l_index];
        l_sum += quint64(l_rate) * l_frames[l_index];
        l_matching += l_frames[l_index];
    }
    if (l_matching == 0)
        return false;

    o_mpegVersion = l_version == Mpeg1 ? 1 : 2;
    o_channelMode = QString::fromLatin1(kChannelModeTexts[l_channelMode]);
    o_frequency = l_frequency;
    o_isVBR = true;
    o_bitrate = int(l_sum / l_matching);
    // Constant when at least 99 per cent of the matching frames share one rate.
    for (int l_rate = 1; l_rate <= kHighestBitrate; ++l_rate) {
        if (l_histogram[l_rate] * 100 / l_matching > 98) {
            o_isVBR = false;
            o_bitrate = l_rate;
        }
    }
    return true;
}
