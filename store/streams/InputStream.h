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

class StreamReadable;

// The reading half of the binary encoding that the server, peer and
// distributed-network messages share. Every typed read is built on
// ReadBuffer and reports failure as false; nothing throws.
class InputStream
{
public:
    virtual ~InputStream() = default;

    // True only when exactly i_length bytes were copied to op_destination.
    virtual bool ReadBuffer(void* op_destination, size_t i_length) = 0;

    // 8-, 32- and 64-bit integers and booleans (any byte but 0 is true).
    // A failed read consumes nothing and leaves the target as it was.
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    bool Read(T& o_value)
    {
        return StreamOperations::ReadInteger(*this, o_value);
    }

    // A length of at most 131,072 and that many bytes; the value is the bytes
    // before the first zero byte. On failure the target is unchanged.
    bool Read(std::string& o_value);

    // A byte string decoded as UTF-8, or through the code page when the bytes
    // are not UTF-8. On failure the target is unchanged.
    bool Read(QString& o_text);

    // A record keeps the fields it read before a failure.
    bool Read(StreamReadable& o_record);

    template <typename T1, typename T2>
    bool Read(std::pair<T1, T2>& o_pair)
    {
        return StreamOperations::ReadPair(*this, o_pair);
    }

    // Containers are emptied first, then filled element by element; a count
    // above 131,072 fails before any element is read.
    template <typename T, typename A>
    bool Read(std::list<T, A>& o_list)
    {
        return StreamOperations::ReadList(*this, o_list);
    }

    template <typename T, typename C, typename A>
    bool Read(std::set<T, C, A>& o_set)
    {
        return StreamOperations::ReadSet(*this, o_set);
    }

    template <typename K, typename V, typename C, typename A>
    bool Read(std::map<K, V, C, A>& o_map)
    {
        return StreamOperations::ReadMap(*this, o_map);
    }
};
