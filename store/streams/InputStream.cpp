/*
 * Decodes strings, texts and records on top of ReadBuffer; a text is read as a byte string first,
 * so the same limit and zero-byte cut apply.
 */
#include "store/streams/InputStream.h"

#include "store/streams/StreamReadable.h"
#include "store/base/ToQString.h"

bool InputStream::Read(std::string& o_value)
{
    quint32 l_length = 0;
    if (!StreamOperations::ReadLength(*this, l_length))
        return false;
    std::string l_bytes(l_length, '\0');
    if (l_length > 0 && !ReadBuffer(&l_bytes[0], l_length))
        return false;
    // The full length is already consumed, so the stream stands at the next field: bytes a, b, 0,
    // c give "ab".
    const size_t l_zero = l_bytes.find('\0');
    if (l_zero != std::string::npos)
        l_bytes.resize(l_zero);
    o_value = std::move(l_bytes);
    return true;
}

bool InputStream::Read(QString& o_text)
{
    std::string l_bytes;
    if (!Read(l_bytes))
        return false;
    o_text = ToQString(l_bytes);
    return true;
}

bool InputStream::Read(StreamReadable& o_record)
{
    return o_record.Read(*this);
}
