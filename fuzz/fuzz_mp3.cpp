// Drives the MP3 header analysis with untrusted bytes through FileScanner::ScanMP3, the way a shared
// file reaches it: written to a file and read back in 64 KiB blocks. The input is also repeated past
// one block, so that headers meet the block edge. Whatever the bytes, a result must be one the
// frame headers can describe.

#include "shares/FileScanner.h"
#include "shares/MP3HeaderAnalysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QStringList kChannelModes = {"stereo", "joint stereo", "dual mono", "mono"};

void Check(FileScanner& io_scanner, const QString& i_path, const QByteArray& i_bytes)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate) || l_file.write(i_bytes) != i_bytes.size())
        std::abort();
    l_file.close();

    int l_version = 0;
    QString l_channelMode;
    int l_frequency = -1;
    bool l_isVBR = false;
    int l_bitrate = 0;
    const bool l_found = io_scanner.ScanMP3(i_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate);
    if (!l_found) {
        if (l_bitrate != -1)
            std::abort();
        return;
    }
    if (i_bytes.size() <= 4)
        std::abort();
    if (l_version != 1 && l_version != 2)
        std::abort();
    if (!kChannelModes.contains(l_channelMode) || l_frequency < 0 || l_frequency > 2)
        std::abort();
    if (l_bitrate < 8 || l_bitrate > 320)
        std::abort();

    // The same bytes handed over block by block give the same answer.
    MP3HeaderAnalysis l_analysis;
    for (int l_start = 0; l_start < i_bytes.size(); l_start += MP3HeaderAnalysis::kBlockSize)
        l_analysis.AddBlock(i_bytes.constData() + l_start,
                            qMin(MP3HeaderAnalysis::kBlockSize, i_bytes.size() - l_start));
    int l_version2 = 0;
    QString l_channelMode2;
    int l_frequency2 = -1;
    bool l_isVBR2 = false;
    int l_bitrate2 = 0;
    if (!l_analysis.GetResult(l_version2, l_channelMode2, l_frequency2, l_isVBR2, l_bitrate2))
        std::abort();
    if (l_version2 != l_version || l_channelMode2 != l_channelMode || l_frequency2 != l_frequency ||
        l_isVBR2 != l_isVBR || l_bitrate2 != l_bitrate)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    // In memory where the system offers it: rewriting a file on disk costs a flush per input.
    static QTemporaryDir s_folder(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                      ? QStringLiteral("/dev/shm/fuzz_mp3-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/fuzz_mp3-XXXXXX"));
    static FileScanner s_scanner;
    const QString l_path = s_folder.filePath(QStringLiteral("input.mp3"));
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), int(i_size));

    Check(s_scanner, l_path, l_bytes);
    if (l_bytes.size() >= 5 && l_bytes.size() < MP3HeaderAnalysis::kBlockSize) {
        const int l_times = (MP3HeaderAnalysis::kBlockSize + 17) / l_bytes.size() + 1;
        Check(s_scanner, l_path, l_bytes.repeated(l_times));
    }
    return 0;
}
