/*
 * Decodes message fields from a payload it holds only by reference, so calls must follow the order
 * of the fields on the wire. All reads share m_ok, which is cleared on the first failure and never
 * set again. A handler can therefore read straight through and test Ok() afterwards. Texts and
 * lists get their length from Count(), which builds on the integer reads.
 */
#include "server/ServerMessageReader.h"

#include <QtEndian>

#include "store/streams/StreamOperations.h"
#include "store/base/ToQString.h"

template <typename T>
T ServerMessageReader::Integer()
{
    T l_value = 0;
    if (m_ok && !m_payload.Read(l_value))
        m_ok = false;
    return m_ok ? l_value : T(0);
}

bool ServerMessageReader::Byte()
{
    return Integer<quint8>() != 0;
}

qint32 ServerMessageReader::Int32()
{
    return Integer<qint32>();
}

quint32 ServerMessageReader::UInt32()
{
    return Integer<quint32>();
}

quint16 ServerMessageReader::UInt16()
{
    // The shared encoding has no 16-bit integer; this one field of the address
    // reply is read by hand.
    uchar l_bytes[2];
    if (m_ok && !m_payload.ReadBuffer(l_bytes, sizeof(l_bytes)))
        m_ok = false;
    // After a failed read l_bytes may be uninitialised, so it is decoded only while m_ok holds.
    return m_ok ? qFromLittleEndian<quint16>(l_bytes) : quint16(0);
}

QString ServerMessageReader::Text()
{
    const quint32 l_length = Count();
    // The bytes must be there before anything is made for them.
    if (!m_ok || l_length > static_cast<quint64>(m_payload.GetPendingReadLength())) {
        // An announced length of 5 with 3 bytes pending ends here, before the string is allocated.
        m_ok = false;
        return QString();
    }
    std::string l_bytes(l_length, '\0');
    m_payload.ReadBuffer(l_bytes.data(), l_length);
    return ToQString(l_bytes);
}

UserStats ServerMessageReader::Stats()
{
    UserStats l_stats;
    if (m_ok && !m_payload.Read(l_stats))
        m_ok = false;
    return m_ok ? l_stats : UserStats();
}

quint32 ServerMessageReader::Count()
{
    const quint32 l_count = UInt32();
    if (l_count > StreamOperations::kMaxLength)
        m_ok = false;
    // The 0 on failure also keeps the loop in Elements() from starting.
    return m_ok ? l_count : 0;
}

template <typename Container, typename Element, typename Add>
Container ServerMessageReader::Elements(Element (ServerMessageReader::*ip_read)(), Add i_add)
{
    // Element by element: a large count costs nothing until its bytes arrive.
    Container l_elements;
    const quint32 l_count = Count();
    for (quint32 l_index = 0; l_index < l_count && m_ok; ++l_index) {
        Element l_element = (this->*ip_read)();
        if (m_ok)
            i_add(l_elements, std::move(l_element));
    }
    // A list cut short is discarded whole: a count of 3 with two readable entries gives an empty
    // container, not two entries.
    return m_ok ? l_elements : Container();
}

std::list<QString> ServerMessageReader::TextList()
{
    return Elements<std::list<QString>>(&ServerMessageReader::Text, [](std::list<QString>& io_list, QString&& i_text) {
        io_list.push_back(std::move(i_text));
    });
}

std::set<QString> ServerMessageReader::TextSet()
{
    // Duplicate texts collapse, so the set can be smaller than the announced count.
    return Elements<std::set<QString>>(&ServerMessageReader::Text, [](std::set<QString>& io_set, QString&& i_text) {
        io_set.insert(std::move(i_text));
    });
}

std::list<qint32> ServerMessageReader::Int32List()
{
    return Elements<std::list<qint32>>(
        &ServerMessageReader::Int32, [](std::list<qint32>& io_list, qint32&& i_value) { io_list.push_back(i_value); });
}
