// Feeds untrusted bytes to the decoder of another user's picture. Whatever it shows must lie within
// the bounds that keep a stranger from making us allocate an announced size, and decoding must not
// hold more memory than the largest picture allowed would: a small file that makes the decoder
// allocate far more fails the run instead of passing under the RSS limit.

#include "ui/users/UserInfoForm.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/support/PeakMemory.h"

namespace {

// The largest picture allowed, at four bytes a pixel, twice (a decoder may convert it once), and
// the decoders' own tables.
constexpr int64_t kMaxDecodingBytes = UserInfoForm::kMaxPicturePixels * 4 * 2 + 8 * 1024 * 1024;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    TestSupport::PeakMemory::Start();
    const QImage l_image = UserInfoForm::DecodeBoundedPicture(l_bytes);
    const int64_t l_peak = TestSupport::PeakMemory::Stop();
    if (l_image.width() > UserInfoForm::kMaxPictureSide || l_image.height() > UserInfoForm::kMaxPictureSide ||
        static_cast<qint64>(l_image.width()) * l_image.height() > UserInfoForm::kMaxPicturePixels)
        std::abort();
    if (l_peak > kMaxDecodingBytes)
        std::abort();
    return 0;
}
