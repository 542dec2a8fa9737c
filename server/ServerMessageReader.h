#pragma once

#include <QString>

#include <list>
#include <set>

#include "store/streams/MemStream.h"
#include "store/UserStats.h"

// Reads the fields of one received server message. The server relies on a
// message cut short being read, not dropped: once a field cannot be read (too
// few bytes, or a length or count above 131,072), it and every field after it
// read as empty text, 0, false or an empty list. Bytes after the last field are
// never looked at. Nothing is allocated from an announced length or count
// before the bytes are there.
class ServerMessageReader final
{
public:
    explicit ServerMessageReader(MemStream& io_payload)
        : m_payload(io_payload)
    {}

    // False once a field could not be read.
    bool Ok() const { return m_ok; }

    bool Byte();
    qint32 Int32();
    quint32 UInt32();
    quint16 UInt16();
    QString Text();
    UserStats Stats();
    // A count of entries that follow, at most 131,072.
    quint32 Count();

    std::list<QString> TextList();
    std::set<QString> TextSet();
    std::list<qint32> Int32List();

private:
    template <typename T>
    T Integer();
    template <typename Container, typename Element, typename Add>
    Container Elements(Element (ServerMessageReader::*ip_read)(), Add i_add);

    MemStream& m_payload;
    bool m_ok = true;
};
