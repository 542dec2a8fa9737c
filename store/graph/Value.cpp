/*
 * Holds a byte string either inside the object or in a block it owns, and reads it back as a
 * number or text. The constructors turn their argument into bytes, clear the object and pass the
 * bytes to Assign, which picks the storage. The last raw byte tells the two forms apart, and
 * Release relies on it to free a block. The number readers share Parse, then apply the range of
 * their result type.
 */
#include "store/graph/Value.h"

#include "store/memory/SmallBlockPool.h"
#include "store/base/ToQString.h"

#include <QChar>
#include <QString>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The parsed form of a value: sign and magnitude, or nothing when it is not a whole number.
struct ParsedNumber
{
    // Set only at the very end of Parse, so every early return there means "not a number".
    bool m_valid = false;
    bool m_negative = false;
    quint64 m_magnitude = 0;
};

// Takes each byte as one Latin-1 character, so 0xA0, the no-break space, counts as well as the
// ASCII white space.
bool IsLatin1Space(unsigned char i_byte)
{
    return QChar(i_byte).isSpace();
}

ParsedNumber Parse(std::string_view i_bytes)
{
    ParsedNumber l_result;
    // Only the text before the first zero byte counts.
    const size_t l_zero = i_bytes.find('\0');
    const size_t l_length = l_zero == std::string_view::npos ? i_bytes.size() : l_zero;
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
    // A sign alone is not a number.
    if (l_begin == l_end)
        return l_result;

    quint64 l_magnitude = 0;
    for (size_t l_index = l_begin; l_index < l_end; ++l_index) {
        const char l_char = i_bytes[l_index];
        if (l_char < '0' || l_char > '9')
            return l_result;
        const quint64 l_digit = static_cast<quint64>(l_char - '0');
        // Tested before multiplying, as the product could wrap. After 1844674407370955161 a digit
        // 5 still fits, giving the largest quint64, while for a 6 the limit is 1844674407370955160
        // and the text is refused.
        if (l_magnitude > (std::numeric_limits<quint64>::max() - l_digit) / 10)
            return l_result;  // beyond every result range
        l_magnitude = l_magnitude * 10 + l_digit;
    }
    l_result.m_valid = true;
    l_result.m_magnitude = l_magnitude;
    return l_result;
}

// Returns 0 for text that is no number or is out of range. i_maxPositive is the largest value of
// the result type.
qint64 ToSigned(std::string_view i_bytes, quint64 i_maxPositive)
{
    const ParsedNumber l_number = Parse(i_bytes);
    if (!l_number.m_valid)
        return 0;
    if (!l_number.m_negative)
        return l_number.m_magnitude <= i_maxPositive ? static_cast<qint64>(l_number.m_magnitude) : 0;
    // The negative range holds one more than the positive one.
    if (l_number.m_magnitude > i_maxPositive + 1)
        return 0;
    // The lowest value has no positive counterpart in its type: for qint64 the magnitude
    // 9223372036854775808 cannot be cast and negated, so it is reached as -9223372036854775807 -
    // 1.
    if (l_number.m_magnitude == i_maxPositive + 1)
        return -static_cast<qint64>(i_maxPositive) - 1;
    return -static_cast<qint64>(l_number.m_magnitude);
}

quint64 ToUnsigned(std::string_view i_bytes, quint64 i_max)
{
    const ParsedNumber l_number = Parse(i_bytes);
    if (!l_number.m_valid || l_number.m_magnitude > i_max)
        return 0;
    if (l_number.m_negative)
        return 0;  // "-0" included: a minus sign never reads as an unsigned number
    return l_number.m_magnitude;
}

}  // namespace

// A null pointer gives the empty value, unlike a null object pointer, which gives "0".
Value::Value(const char* ip_text)
{
    Clear();
    Assign(ip_text ? std::string_view(ip_text) : std::string_view());
}

// Without this overload a char* would match the object pointer template better, and its address
// would be stored instead of its text.
Value::Value(char* ip_text)
    : Value(static_cast<const char*>(ip_text))
{}

Value::Value(const QString& i_text)
{
    Clear();
    const QByteArray l_utf8 = i_text.toUtf8();
    // A zero character ends the value, as it would end a C string.
    Assign(std::string_view(l_utf8.constData()));
}

// Keeps zero bytes inside the string, as does the string_view constructor; the C string and
// QString ones stop at the first.
Value::Value(const std::string& i_bytes)
{
    Clear();
    Assign(i_bytes);
}

Value::Value(std::string_view i_bytes)
{
    Clear();
    Assign(i_bytes);
}

Value::Value(int i_number)
    : Value(static_cast<long long>(i_number))
{}

Value::Value(unsigned int i_number)
    : Value(static_cast<unsigned long long>(i_number))
{}

Value::Value(long i_number)
    : Value(static_cast<long long>(i_number))
{}

Value::Value(unsigned long i_number)
    : Value(static_cast<unsigned long long>(i_number))
{}

Value::Value(long long i_number)
{
    // Twenty bytes hold every 64-bit number with its sign.
    char l_text[24];
    // to_chars writes no closing zero, so the length comes from the end pointer it returns.
    const std::to_chars_result l_end = std::to_chars(l_text, l_text + sizeof l_text, i_number);
    Clear();
    Assign(std::string_view(l_text, static_cast<size_t>(l_end.ptr - l_text)));
}

Value::Value(unsigned long long i_number)
{
    char l_text[24];
    const std::to_chars_result l_end = std::to_chars(l_text, l_text + sizeof l_text, i_number);
    Clear();
    Assign(std::string_view(l_text, static_cast<size_t>(l_end.ptr - l_text)));
}

Value::Value(std::nullptr_t)
    : Value(0)
{}

Value::Value(const Value& i_other)
{
    Clear();
    Assign(i_other.Bytes());
}

// Takes over a heap block by copying its pointer. The source is then cleared, not released, or
// both would free the same block.
Value::Value(Value&& i_other) noexcept
{
    std::memcpy(m_raw, i_other.m_raw, sizeof m_raw);
    i_other.Clear();
}

Value& Value::operator=(const Value& i_other)
{
    if (this != &i_other) {
        // Copied first, so that a failed allocation leaves this value as it was.
        Value l_copy(i_other);
        *this = std::move(l_copy);
    }
    return *this;
}

Value& Value::operator=(Value&& i_other) noexcept
{
    // Moving onto itself would release the very bytes about to be taken.
    if (this != &i_other) {
        Release();
        std::memcpy(m_raw, i_other.m_raw, sizeof m_raw);
        i_other.Clear();
    }
    return *this;
}

const char* Value::HeapBytes() const
{
    const char* lp_bytes;
    // Copied out because m_raw is an array of char, not a pointer object that may be read in
    // place.
    std::memcpy(&lp_bytes, m_raw, sizeof lp_bytes);
    return lp_bytes;
}

size_t Value::HeapLength() const
{
    quint32 l_length;
    std::memcpy(&l_length, m_raw + sizeof(char*), sizeof l_length);
    return l_length;
}

// Frees nothing: on a value that owns a block, call Release instead. A mark of fifteen means all
// the room is left, which is the empty value.
void Value::Clear()
{
    std::memset(m_raw, 0, sizeof m_raw);
    m_raw[s_markByte] = s_inlineCapacity;
}

void Value::Assign(std::string_view i_bytes)
{
    // Called on a cleared value only.
    if (i_bytes.size() <= static_cast<size_t>(s_inlineCapacity)) {
        std::memcpy(m_raw, i_bytes.data(), i_bytes.size());
        // Five bytes leave a mark of 10 and fifteen leave 0, so an inline mark stays within 0 to
        // 15 and cannot equal s_heapMark.
        m_raw[s_markByte] = static_cast<char>(s_inlineCapacity - static_cast<char>(i_bytes.size()));
        return;
    }
    // The length has only four bytes in the object. m_raw is still untouched here, so a throw
    // leaves an empty value.
    if (i_bytes.size() > std::numeric_limits<quint32>::max())
        throw std::length_error("a value longer than 4 GiB");
    char* const lp_bytes = SmallBlockPool::AllocateText(i_bytes.size());
    std::memcpy(lp_bytes, i_bytes.data(), i_bytes.size());
    const quint32 l_length = static_cast<quint32>(i_bytes.size());
    std::memcpy(m_raw, &lp_bytes, sizeof lp_bytes);
    std::memcpy(m_raw + sizeof(char*), &l_length, sizeof l_length);
    m_raw[s_markByte] = s_heapMark;
}

// Hands the block back with the length it was allocated with. Ending cleared makes a repeated call
// harmless.
void Value::Release()
{
    if (IsOnHeap())
        SmallBlockPool::FreeText(const_cast<char*>(HeapBytes()), HeapLength());
    Clear();
}

qint32 Value::AsInt() const
{
    // The cast loses nothing, as ToSigned has already applied the limit: "2147483648" gives 0 here
    // but reads in full through AsUInt.
    return static_cast<qint32>(ToSigned(Bytes(), std::numeric_limits<qint32>::max()));
}

quint32 Value::AsUInt() const
{
    return static_cast<quint32>(ToUnsigned(Bytes(), std::numeric_limits<quint32>::max()));
}

qint64 Value::AsInt64() const
{
    return ToSigned(Bytes(), static_cast<quint64>(std::numeric_limits<qint64>::max()));
}

quint64 Value::AsUInt64() const
{
    return ToUnsigned(Bytes(), std::numeric_limits<quint64>::max());
}

QString Value::AsString() const
{
    // Passes on all the bytes, even those after a zero byte, where the number readers stop.
    return ToQString(std::string(Bytes()));
}
