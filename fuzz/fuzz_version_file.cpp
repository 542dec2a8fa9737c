// Feeds untrusted bytes to the reader of the web host's version file. Whatever it offers must be
// a newer build with an http(s) link on the maker's host and notes that fit in the file.

#include "server/UpdateChecker.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QByteArray l_file(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    UpdateChecker::Offer l_offer;
    const qint64 l_currentVersion = 20130114;
    if (!UpdateChecker::ReadOffer(l_file, l_currentVersion, 0, l_offer))
        return 0;
    if (l_offer.version <= l_currentVersion || !UpdateChecker::IsMakersLink(QUrl(l_offer.downloadLink)))
        std::abort();
    if (!l_offer.downloadLink.endsWith(QStringLiteral("-64bit.tgz")) || l_offer.description.size() > l_file.size())
        std::abort();
    return 0;
}
