#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

class QString;

// The one byte string an item holds. Numbers are stored as decimal text, text as UTF-8 and runtime
// objects as their address in decimal text. Values compare and order bytewise, so numbers order as
// text ("10" before "9"). The constructors are implicit on purpose: every lookup by value takes
// whatever the caller has at hand.
class Value final
{
public:
    Value() = default;
    Value(const char* ip_text);
    Value(char* ip_text);
    Value(const QString& i_text);
    Value(const std::string& i_bytes);
    Value(std::string&& i_bytes);
    Value(int i_number);
    Value(unsigned int i_number);
    Value(long i_number);
    Value(unsigned long i_number);
    Value(long long i_number);
    Value(unsigned long long i_number);
    Value(std::nullptr_t);
    template <typename T>
    Value(T* ip_object)
        : m_bytes(std::to_string(reinterpret_cast<std::uintptr_t>(ip_object)))
    {}

    const std::string& Bytes() const { return m_bytes; }
    bool IsEmpty() const { return m_bytes.empty(); }

    // Numbers: the text before the first zero byte, white space around it ignored, must be a whole
    // base-10 number with an optional sign that fits the result; anything else reads as 0.
    qint32 AsInt() const;
    quint32 AsUInt() const;
    qint64 AsInt64() const;
    quint64 AsUInt64() const;
    QString AsString() const;

    bool operator==(const Value& i_other) const { return m_bytes == i_other.m_bytes; }
    bool operator!=(const Value& i_other) const { return m_bytes != i_other.m_bytes; }
    bool operator<(const Value& i_other) const { return m_bytes < i_other.m_bytes; }
    bool operator<=(const Value& i_other) const { return m_bytes <= i_other.m_bytes; }
    bool operator>(const Value& i_other) const { return m_bytes > i_other.m_bytes; }
    bool operator>=(const Value& i_other) const { return m_bytes >= i_other.m_bytes; }

private:
    std::string m_bytes;
};
