#include "store/StreamOperations.h"

#include <QByteArray>
#include <QDebug>

namespace StreamOperations {

void LogRefusedWrite(const char* ip_what, size_t i_length)
{
    qWarning().nospace() << "Refused to write a " << ip_what << " of " << i_length
                         << " (at most " << kMaxLength << " allowed).";
}

// The one place where received text is decoded.
QString DecodeText(const std::string& i_bytes)
{
    const int l_size = static_cast<int>(i_bytes.size());
    const QString l_text = QString::fromUtf8(i_bytes.data(), l_size);
    if (l_text.toUtf8() == QByteArray::fromRawData(i_bytes.data(), l_size))
        return l_text;
    // Not UTF-8: these bytes belong to the code-page translator (ToQString).
    // Until it is linked in, decode them as Latin-1, which is what it does
    // when the user has chosen no code page.
    return QString::fromLatin1(i_bytes.data(), l_size);
}

}
