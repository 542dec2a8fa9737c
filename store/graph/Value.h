#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QString;

// The one byte string an item holds. Numbers are stored as decimal text, text as UTF-8 and runtime
// objects as their address in decimal text. Values compare and order bytewise, so numbers order as
// text ("10" before "9"). The constructors are implicit on purpose: every lookup by value takes
// whatever the caller has at hand.
//
// Sixteen bytes, since every item holds one: up to fifteen bytes are kept in place (numbers, most
// search tokens), longer values in one small block of their size.
class Value final
{
public:
    Value() { Clear(); }
    Value(const char* ip_text);
    Value(char* ip_text);
    Value(const QString& i_text);
    Value(const std::string& i_bytes);
    Value(std::string_view i_bytes);
    Value(int i_number);
    Value(unsigned int i_number);
    Value(long i_number);
    Value(unsigned long i_number);
    Value(long long i_number);
    Value(unsigned long long i_number);
    Value(std::nullptr_t);
    template <typename T>
    Value(T* ip_object)
        : Value(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(ip_object)))
    {}
    Value(const Value& i_other);
    Value(Value&& i_other) noexcept;
    Value& operator=(const Value& i_other);
    Value& operator=(Value&& i_other) noexcept;
    ~Value() { Release(); }

    // Valid while the value lives unchanged.
    std::string_view Bytes() const { return IsOnHeap() ? std::string_view(HeapBytes(), HeapLength()) : InlineView(); }
    bool IsEmpty() const { return !IsOnHeap() && m_raw[s_markByte] == s_inlineCapacity; }

    // Numbers: the text before the first zero byte, white space around it ignored, must be a whole
    // base-10 number with an optional sign that fits the result; anything else reads as 0.
    qint32 AsInt() const;
    quint32 AsUInt() const;
    qint64 AsInt64() const;
    quint64 AsUInt64() const;
    QString AsString() const;

    bool operator==(const Value& i_other) const { return Bytes() == i_other.Bytes(); }
    bool operator!=(const Value& i_other) const { return Bytes() != i_other.Bytes(); }
    bool operator<(const Value& i_other) const { return Bytes() < i_other.Bytes(); }
    bool operator<=(const Value& i_other) const { return Bytes() <= i_other.Bytes(); }
    bool operator>(const Value& i_other) const { return Bytes() > i_other.Bytes(); }
    bool operator>=(const Value& i_other) const { return Bytes() >= i_other.Bytes(); }

private:
    // In place, the last byte holds the room left (fifteen less the length), so a full fifteen
    // bytes end in a zero; on the heap, it holds the mark, the first word the block and the next
    // four bytes the length.
    static const int s_markByte = 15;
    static const char s_inlineCapacity = 15;
    static const char s_heapMark = char(0xFF);

    bool IsOnHeap() const { return m_raw[s_markByte] == s_heapMark; }
    std::string_view InlineView() const
    {
        return std::string_view(m_raw, static_cast<size_t>(s_inlineCapacity - m_raw[s_markByte]));
    }
    const char* HeapBytes() const;
    size_t HeapLength() const;
    void Clear();
    void Assign(std::string_view i_bytes);
    void Release();

    alignas(8) char m_raw[16];
};
