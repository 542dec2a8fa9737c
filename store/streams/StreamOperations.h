#pragma once

#include <QtEndian>

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

// The typed operations of the binary encoding, written once over any stream
// type that offers ReadBuffer/WriteBuffer and the element Read/Write
// overloads. InputStream and OutputStream forward their members here.
//
// Integers are little-endian whatever the host; a byte string or text is an
// unsigned 32-bit length and its bytes; a container is an unsigned 32-bit
// count and its elements.
namespace StreamOperations {

// No length or count above this is read or written, so no single field a
// stranger sends can make us allocate more than this many elements or bytes.
constexpr quint32 kMaxLength = 131072;

// Logs a write refused because its length or count is above kMaxLength.
void LogRefusedWrite(const char* ip_what, size_t i_length);

template <typename T>
using WireInteger = std::conditional_t<sizeof(T) == 4, quint32, quint64>;

template <typename Stream, typename T>
bool ReadInteger(Stream& io_stream, T& o_value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8,
                  "the encoding has 8-, 32- and 64-bit values only");
    uchar l_bytes[sizeof(T)];
    if (!io_stream.ReadBuffer(l_bytes, sizeof(T)))
        return false;
    if constexpr (std::is_same_v<T, bool>)
        o_value = l_bytes[0] != 0;
    else if constexpr (sizeof(T) == 1)
        o_value = static_cast<T>(l_bytes[0]);
    else
        o_value = static_cast<T>(qFromLittleEndian<WireInteger<T>>(l_bytes));
    return true;
}

template <typename Stream, typename T>
bool WriteInteger(Stream& io_stream, T i_value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8,
                  "the encoding has 8-, 32- and 64-bit values only");
    uchar l_bytes[sizeof(T)];
    if constexpr (std::is_same_v<T, bool>)
        l_bytes[0] = i_value ? 1 : 0;
    else if constexpr (sizeof(T) == 1)
        l_bytes[0] = static_cast<uchar>(i_value);
    else
        qToLittleEndian<WireInteger<T>>(static_cast<WireInteger<T>>(i_value), l_bytes);
    return io_stream.WriteBuffer(l_bytes, sizeof(T));
}

// Reads a length or count and refuses one above kMaxLength. A refused value
// has consumed its 4 bytes; a short one consumes nothing.
template <typename Stream>
bool ReadLength(Stream& io_stream, quint32& o_length)
{
    quint32 l_length = 0;
    if (!ReadInteger(io_stream, l_length))
        return false;
    if (l_length > kMaxLength)
        return false;
    o_length = l_length;
    return true;
}

template <typename Stream>
bool WriteLength(Stream& io_stream, size_t i_length, const char* ip_what)
{
    if (i_length > kMaxLength) {
        LogRefusedWrite(ip_what, i_length);
        return false;
    }
    return WriteInteger(io_stream, static_cast<quint32>(i_length));
}

template <typename Stream, typename T1, typename T2>
bool ReadPair(Stream& io_stream, std::pair<T1, T2>& o_pair)
{
    return io_stream.Read(o_pair.first) && io_stream.Read(o_pair.second);
}

template <typename Stream, typename T1, typename T2>
bool WritePair(Stream& io_stream, const std::pair<T1, T2>& i_pair)
{
    return io_stream.Write(i_pair.first) && io_stream.Write(i_pair.second);
}

// Reads a bounded count, then that many elements, each handed to i_keep.
// Elements read before a failure stay where i_keep put them.
template <typename Stream, typename T, typename Keep>
bool ReadElements(Stream& io_stream, Keep i_keep)
{
    quint32 l_count = 0;
    if (!ReadLength(io_stream, l_count))
        return false;
    for (quint32 l_index = 0; l_index < l_count; ++l_index) {
        T l_element{};
        if (!io_stream.Read(l_element))
            return false;
        i_keep(std::move(l_element));
    }
    return true;
}

template <typename Stream, typename T, typename A>
bool ReadList(Stream& io_stream, std::list<T, A>& o_list)
{
    o_list.clear();
    return ReadElements<Stream, T>(io_stream, [&o_list](T&& i_element) { o_list.push_back(std::move(i_element)); });
}

// Equal elements collapse into one, as the set itself decides.
template <typename Stream, typename T, typename C, typename A>
bool ReadSet(Stream& io_stream, std::set<T, C, A>& o_set)
{
    o_set.clear();
    return ReadElements<Stream, T>(io_stream, [&o_set](T&& i_element) { o_set.insert(std::move(i_element)); });
}

// A key that comes again replaces the earlier value.
template <typename Stream, typename K, typename V, typename C, typename A>
bool ReadMap(Stream& io_stream, std::map<K, V, C, A>& o_map)
{
    o_map.clear();
    return ReadElements<Stream, std::pair<K, V>>(io_stream, [&o_map](std::pair<K, V>&& i_entry) {
        o_map.insert_or_assign(std::move(i_entry.first), std::move(i_entry.second));
    });
}

// Writes a count and the elements in iteration order (ascending for sets).
template <typename Stream, typename Container>
bool WriteSequence(Stream& io_stream, const Container& i_container, const char* ip_what)
{
    if (!WriteLength(io_stream, i_container.size(), ip_what))
        return false;
    for (const auto& l_element : i_container) {
        if (!io_stream.Write(l_element))
            return false;
    }
    return true;
}

template <typename Stream, typename K, typename V, typename C, typename A>
bool WriteMap(Stream& io_stream, const std::map<K, V, C, A>& i_map)
{
    return WriteSequence(io_stream, i_map, "map");
}

}
