/*
 * Turns numbers, text and addresses into the one byte string a value holds, and reads numbers back
 * out of it. The number constructors write decimal text. Each number reader hands the bytes and
 * its type's upper limit to ToSigned or ToUnsigned, which call Parse and then check the range.
 * Nothing parsed is kept, so every read parses again, and a result of 0 may mean either zero or
 * unreadable text.
 */
#include "store/Value.h"

#include "store/ToQString.h"

#include <QChar>
#include <QString>

#include <cstring>
#include <limits>

namespace {

// The parsed form of a value: sign and magnitude, or nothing when it is not a whole number.
struct ParsedNumber
{
    bool m_valid = false;
    bool m_negative = false;
    quint64 m_magnitude = 0;
};

bool IsLatin1Space(unsigned char i_byte)
{
    // As Latin-1, the bytes 0x85 and 0xA0 count as space too.
    return QChar(i_byte).isSpace();
}

// Every early return leaves m_valid false but may already have set m_negative, so callers must
// test m_valid first. A sign must touch its digits: "- 5" and a lone "+" are invalid.
ParsedNumber Parse(const std::string& i_bytes)
{
    ParsedNumber l_result;
    // Only the text before the first zero byte counts.
    const size_t l_length = std::strlen(i_bytes.c_str());
    size_t l_begin = 0;
    size_t l_end = l_length;
    while (l_begin < l_end && IsLatin1Space(static_cast<unsigned char>(i_bytes[l_begin])))
        ++l_begin;
    while (l_end > l_begin && IsLatin1Space(static_cast<unsigned char>(i_bytes[l_end - 1])))
        --l_end;
    if (l_begin == l_end)
        return l_result;

    if (i_bytes[l_begin] == '+' || i_bytes[l_begin] == '-') {
        l_result.m_negative = i_bytes[l_begin] == '-';
        ++l_begin;
    }
    if (l_begin == l_end)
        return l_result;

    quint64 l_magnitude = 0;
    for (size_t l_index = l_begin; l_index < l_end; ++l_index) {
        const char l_char = i_bytes[l_index];
        if (l_char < '0' || l_char > '9')
            return l_result;
        const quint64 l_digit = static_cast<quint64>(l_char - '0');
        // Tests before multiplying, since the product would wrap. With 1844674407370955161 read so
        // far, a next digit 5 still fits and a 6 is refused.
        if (l_magnitude > (std::numeric_limits<quint64>::max() - l_digit) / 10)
            return l_result;  // beyond every result range
        l_magnitude = l_magnitude * 10 + l_digit;
    }
    l_result.m_valid = true;
    l_result.m_magnitude = l_magnitude;
    return l_result;
}

qint64 ToSigned(const std::string& i_bytes, quint64 i_maxPositive)
{
    const ParsedNumber l_number = Parse(i_bytes);
    if (!l_number.m_valid)
        return 0;
    if (!l_number.m_negative)
        return l_number.m_magnitude <= i_maxPositive ? static_cast<qint64>(l_number.m_magnitude) : 0;
    // The negative range holds one more than the positive one.
    if (l_number.m_magnitude > i_maxPositive + 1)
        return 0;
    // For 64 bits this magnitude does not fit qint64, so it can't be cast and negated like the
    // rest. In 32 bits, "-2147483648" gives -2147483647 - 1, while "2147483648" reads as 0.
    if (l_number.m_magnitude == i_maxPositive + 1)
        return -static_cast<qint64>(i_maxPositive) - 1;
    return -static_cast<qint64>(l_number.m_magnitude);
}

quint64 ToUnsigned(const std::string& i_bytes, quint64 i_max)
{
    const ParsedNumber l_number = Parse(i_bytes);
    if (!l_number.m_valid || l_number.m_magnitude > i_max)
        return 0;
    if (l_number.m_negative)
        return 0;  // "-0" included: a minus sign never reads as an unsigned number
    return l_number.m_magnitude;
}

}  // namespace

Value::Value(const char* ip_text)
    : m_bytes(ip_text ? ip_text : "")
{}

Value::Value(char* ip_text)
    : m_bytes(ip_text ? ip_text : "")
{}

Value::Value(const QString& i_text)
{
    const QByteArray l_utf8 = i_text.toUtf8();
    // A zero character ends the value, as it would end a C string.
    m_bytes.assign(l_utf8.constData());
}

// Keeps zero bytes and what follows them, unlike the QString constructor; comparisons see them,
// number reads do not.
Value::Value(const std::string& i_bytes)
    : m_bytes(i_bytes)
{}

Value::Value(std::string&& i_bytes)
    : m_bytes(std::move(i_bytes))
{}

Value::Value(int i_number)
    : m_bytes(std::to_string(i_number))
{}

Value::Value(unsigned int i_number)
    : m_bytes(std::to_string(i_number))
{}

Value::Value(long i_number)
    : m_bytes(std::to_string(i_number))
{}

Value::Value(unsigned long i_number)
    : m_bytes(std::to_string(i_number))
{}

Value::Value(long long i_number)
    : m_bytes(std::to_string(i_number))
{}

Value::Value(unsigned long long i_number)
    : m_bytes(std::to_string(i_number))
{}

// Gives the same text as a null object pointer, whereas a null char pointer gives the empty value.
Value::Value(std::nullptr_t)
    : m_bytes("0")
{}

qint32 Value::AsInt() const
{
    return static_cast<qint32>(ToSigned(m_bytes, std::numeric_limits<qint32>::max()));
}

quint32 Value::AsUInt() const
{
    return static_cast<quint32>(ToUnsigned(m_bytes, std::numeric_limits<quint32>::max()));
}

qint64 Value::AsInt64() const
{
    return ToSigned(m_bytes, static_cast<quint64>(std::numeric_limits<qint64>::max()));
}

quint64 Value::AsUInt64() const
{
    return ToUnsigned(m_bytes, std::numeric_limits<quint64>::max());
}

QString Value::AsString() const
{
    return ToQString(m_bytes);
}
