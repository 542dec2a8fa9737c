/*
 * Walks a data file once from start to end and notes where its parts lie, without making items or
 * links. Read goes through the type sections and then the links, using small readers that share
 * one position and check the bytes left before they move it. The image it fills points into the
 * caller's bytes, which must stay alive while the reader or the image is in use.
 */
#include "store/save/DataFileReader.h"

#include "store/graph/Data.h"
#include "store/graph/Type.h"

#include <QtEndian>

#include <cstring>
#include <utility>

namespace {

// The smallest type section: an empty name, the flag and the item count.
const qint64 g_minimumSectionSize = 4 + 1 + 4;
const qint64 g_linkSize = 8;

}  // namespace

DataFileReader::DataFileReader(const Data& i_store, const QByteArray& i_bytes)
    : DataFileReader(i_store, i_bytes.constData(), i_bytes.size())
{}

DataFileReader::DataFileReader(const Data& i_store, const char* ip_bytes, qint64 i_size)
    : m_store(i_store)
    , mp_bytes(ip_bytes)
    , m_size(i_size)
{}

// On false the image may be partly filled, so only the reason is of use then.
bool DataFileReader::Read(DataFileImage& o_image, QString& o_reason)
{
    o_image = DataFileImage();
    o_image.mp_bytes = mp_bytes;
    m_position = 0;

    qint32 l_typeCount = 0;
    if (!ReadInt(l_typeCount)) {
        o_reason = "the type count is cut short";
        return false;
    }
    // With 90 bytes left, 10 sections of 9 bytes can fit; a count of 11 would need 99 and is
    // refused before the loop starts.
    if (!Fits(l_typeCount, g_minimumSectionSize)) {
        o_reason = QString("%1 type sections cannot fit in %2 bytes").arg(l_typeCount).arg(Left());
        return false;
    }
    for (qint32 l_section = 0; l_section < l_typeCount; ++l_section) {
        std::string l_name;
        bool l_valueLess = false;
        qint32 l_itemCount = 0;
        if (!ReadString(l_name) || !ReadBool(l_valueLess) || !ReadInt(l_itemCount)) {
            o_reason = QString("type section %1 is cut short or malformed").arg(l_section + 1);
            return false;
        }
        const QString l_typeName = QString::fromStdString(l_name);
        // An item takes at least its 4-byte id, and with values another 4 for the value's length.
        if (!Fits(l_itemCount, l_valueLess ? 4 : 8)) {
            o_reason =
                QString("%1 items of \"%2\" cannot fit in %3 bytes").arg(l_itemCount).arg(l_typeName).arg(Left());
            return false;
        }
        Type* const lp_type = m_store.HasType(l_name);
        // The records are read again later by the type's own IsNull, not by the file's flag: if
        // the two differed, that second reading would lose its place.
        if (lp_type && lp_type->IsNull() != l_valueLess) {
            o_reason = QString("\"%1\" is stored %2 values but the type has %3")
                           .arg(l_typeName, l_valueLess ? "without" : "with", lp_type->IsNull() ? "none" : "values");
            return false;
        }
        // A type that no longer exists: its items are checked and dropped, and the links to them with
        // them.
        if (lp_type && l_itemCount > 0)
            o_image.m_sections.push_back(DataFileImage::Section{lp_type, m_position, l_itemCount});
        // Sections of unknown types are walked too, since the next section is found only by
        // stepping over each value.
        for (qint32 l_index = 0; l_index < l_itemCount; ++l_index) {
            qint32 l_id = 0;
            if (!ReadInt(l_id) || (!l_valueLess && !SkipString())) {
                o_reason = QString("item %1 of \"%2\" is cut short or malformed").arg(l_index + 1).arg(l_typeName);
                return false;
            }
            // The count runs on across sections: after a first section of 3 items, the next must
            // begin with id 4. The loader then uses the id less one as a table index.
            ++o_image.m_recordCount;
            if (l_id != o_image.m_recordCount)
                o_image.m_idsInOrder = false;
        }
    }

    qint32 l_linkCount = 0;
    if (!ReadInt(l_linkCount)) {
        o_reason = "the link count is cut short";
        return false;
    }
    if (!Fits(l_linkCount, g_linkSize)) {
        o_reason = QString("%1 links cannot fit in %2 bytes").arg(l_linkCount).arg(Left());
        return false;
    }
    o_image.m_linksOffset = m_position;
    // A negative count passes Fits and the loop below runs no times, so it is stored as zero.
    o_image.m_linkCount = qMax(l_linkCount, 0);
    qint32 l_previousFirst = 0;
    qint32 l_previousSecond = 0;
    for (qint32 l_index = 0; l_index < l_linkCount; ++l_index) {
        qint32 l_first = 0;
        qint32 l_second = 0;
        if (!ReadInt(l_first) || !ReadInt(l_second)) {
            o_reason = QString("link %1 is cut short").arg(l_index + 1);
            return false;
        }
        // After (2, 4), the pair (2, 5) keeps the order, while (1, 9) or a second (2, 4) breaks
        // it. A repeat counts as disorder so that the loader takes its sorting path, which also
        // drops duplicates.
        if (l_index > 0 && std::make_pair(l_first, l_second) <= std::make_pair(l_previousFirst, l_previousSecond))
            o_image.m_linksInOrder = false;
        l_previousFirst = l_first;
        l_previousSecond = l_second;
    }
    // Everything the store needs has been read: bytes after the links are left for the caller to
    // report, not a reason to lose the user's settings.
    o_image.m_trailingBytes = Left();
    return true;
}

bool DataFileReader::ReadInt(qint32& o_value)
{
    if (Left() < 4)
        return false;
    o_value = qFromLittleEndian<qint32>(mp_bytes + m_position);
    m_position += 4;
    return true;
}

bool DataFileReader::ReadBool(bool& o_value)
{
    if (Left() < 1)
        return false;
    const char l_byte = mp_bytes[m_position];
    // Only 0 and 1 are ever written; anything else is damage.
    if (l_byte != 0 && l_byte != 1)
        return false;
    o_value = l_byte == 1;
    m_position += 1;
    return true;
}

bool DataFileReader::ReadString(std::string& o_value)
{
    // The text begins after its 4-byte length; once SkipString has moved the position to the
    // text's end, the difference is the length.
    const qint64 l_start = m_position + 4;
    if (!SkipString())
        return false;
    const char* const lp_start = mp_bytes + l_start;
    const size_t l_length = size_t(m_position - l_start);
    // Cut at the first zero byte, as values are.
    const void* const lp_zero = std::memchr(lp_start, 0, l_length);
    o_value.assign(lp_start, lp_zero ? size_t(static_cast<const char*>(lp_zero) - lp_start) : l_length);
    return true;
}

bool DataFileReader::SkipString()
{
    qint32 l_length = 0;
    if (!ReadInt(l_length))
        return false;
    // A negative length would move the position backwards, so it is refused as well as one that is
    // too long.
    if (l_length < 0 || l_length > Left())
        return false;
    m_position += l_length;
    return true;
}

// The product is taken in 64 bits: 600 million links of 8 bytes make 4.8 billion, more than 32
// bits hold.
bool DataFileReader::Fits(qint32 i_count, qint64 i_recordSize) const
{
    // Zero or a negative count means no entries.
    return i_count <= 0 || qint64(i_count) * i_recordSize <= Left();
}
