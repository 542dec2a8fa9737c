// Feeds untrusted bytes to the decoder of another user's picture. Whatever it shows must lie within
// the bounds that keep a stranger from making us allocate an announced size.

#include "ui/users/UserInfoForm.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    const QImage l_image = UserInfoForm::DecodeBoundedPicture(l_bytes);
    if (l_image.width() > UserInfoForm::kMaxPictureSide || l_image.height() > UserInfoForm::kMaxPictureSide ||
        static_cast<qint64>(l_image.width()) * l_image.height() > UserInfoForm::kMaxPicturePixels)
        std::abort();
    return 0;
}
