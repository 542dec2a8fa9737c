#include "store/base/ToQString.h"

#include "store/ExtendedAsciiTranslator.h"

#include <QByteArray>
#include <QTextCodec>

#include <cstring>

namespace {

// UTF-8 decoding that keeps a leading byte-order mark as U+FEFF (QString::fromUtf8 drops it, so
// such a text would never re-encode to its own bytes and would fall to the code page).
QString DecodeUtf8(const char* ip_bytes)
{
    static QTextCodec* const sp_utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState l_state(QTextCodec::IgnoreHeader);
    return sp_utf8->toUnicode(ip_bytes, static_cast<int>(std::strlen(ip_bytes)), &l_state);
}

}  // namespace

bool Utf8Text(const std::string& i_bytes, QString& o_text)
{
    o_text = DecodeUtf8(i_bytes.c_str());
    const QByteArray l_encoded = o_text.toUtf8();
    // Compared with all the bytes: one that holds a zero byte, or malformed UTF-8 (which decodes to
    // replacement characters), never matches and goes to the code page.
    return static_cast<size_t>(l_encoded.size()) == i_bytes.size() &&
           std::memcmp(l_encoded.constData(), i_bytes.data(), i_bytes.size()) == 0;
}

QString ToQString(const std::string& i_bytes)
{
    QString l_decoded;
    if (Utf8Text(i_bytes, l_decoded))
        return l_decoded;
    if (extendedAsciiTranslator)
        return extendedAsciiTranslator->Translate(i_bytes);
    return QString::fromLatin1(i_bytes.c_str());
}
