#pragma once

#include "store/streams/StreamOperations.h"

#include <QString>

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

class StreamWritable;

// The writing half of the binary encoding. Every typed write is built on
// WriteBuffer and stops at the first part that fails. Lengths and counts
// above 131,072 are refused here as they are by every reader, so we never
// send what a peer must reject; such a write is logged and returns false,
// and the caller drops the half-built message.
class OutputStream
{
public:
    virtual ~OutputStream() = default;

    // True only when all i_length bytes were accepted.
    virtual bool WriteBuffer(const void* ip_source, size_t i_length) = 0;

    // 8-, 32- and 64-bit integers and booleans (true as 1, false as 0).
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    bool Write(T i_value)
    {
        return StreamOperations::WriteInteger(*this, i_value);
    }

    // Every byte of the string, zero bytes included.
    bool Write(const std::string& i_value);

    // The UTF-8 bytes of the text up to its first U+0000.
    bool Write(const QString& i_text);

    bool Write(const StreamWritable& i_record);

    template <typename T1, typename T2>
    bool Write(const std::pair<T1, T2>& i_pair)
    {
        return StreamOperations::WritePair(*this, i_pair);
    }

    template <typename T, typename A>
    bool Write(const std::list<T, A>& i_list)
    {
        return StreamOperations::WriteSequence(*this, i_list, "list");
    }

    // Elements in ascending order.
    template <typename T, typename C, typename A>
    bool Write(const std::set<T, C, A>& i_set)
    {
        return StreamOperations::WriteSequence(*this, i_set, "set");
    }

    // Entries in ascending key order.
    template <typename K, typename V, typename C, typename A>
    bool Write(const std::map<K, V, C, A>& i_map)
    {
        return StreamOperations::WriteMap(*this, i_map);
    }
};
