/*
 * Writes a string or text as its checked length and then its bytes, and leaves a record to write
 * its own fields.
 */
#include "store/streams/OutputStream.h"

#include "store/streams/StreamWritable.h"

#include <QByteArray>

bool OutputStream::Write(const std::string& i_value)
{
    if (!StreamOperations::WriteLength(*this, i_value.size(), "byte string"))
        return false;
    return i_value.empty() || WriteBuffer(i_value.data(), i_value.size());
}

bool OutputStream::Write(const QString& i_text)
{
    QByteArray l_bytes = i_text.toUtf8();
    const int l_zero = l_bytes.indexOf('\0');
    // Cut before the length is written, so that the length matches the bytes that follow; it
    // counts UTF-8 bytes, not characters.
    if (l_zero >= 0)
        l_bytes.truncate(l_zero);
    if (!StreamOperations::WriteLength(*this, static_cast<size_t>(l_bytes.size()), "text"))
        return false;
    return l_bytes.isEmpty() || WriteBuffer(l_bytes.constData(), static_cast<size_t>(l_bytes.size()));
}

bool OutputStream::Write(const StreamWritable& i_record)
{
    return i_record.Write(*this);
}
