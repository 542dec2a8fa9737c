/*
 * Turns the bytes of a data file into a DataFileImage: a count of type sections, each with its
 * items, then a count of links. One read position runs through the bytes, and the small Read
 * methods move it forward, so they must be called in exactly the file's order. Each count is
 * checked against the bytes left before anything is reserved or looped over. The store is only
 * asked which types it knows and is never changed.
 */
#include "store/DataFileReader.h"

#include "store/Data.h"
#include "store/Type.h"

#include <QtEndian>

#include <cstring>

namespace {

// The smallest type section: an empty name, the flag and the item count.
const qint64 g_minimumSectionSize = 4 + 1 + 4;
// Two ids of four bytes each.
const qint64 g_linkSize = 8;

}  // namespace

// Keeps a pointer into the array, not a copy, so the array must stay alive and unmodified while
// the reader or an image made by it is in use.
DataFileReader::DataFileReader(const Data& i_store, const QByteArray& i_bytes)
    : m_store(i_store)
    , mp_bytes(i_bytes.constData())
    , m_size(i_bytes.size())
{}

bool DataFileReader::Read(DataFileImage& o_image, QString& o_reason)
{
    // Starting afresh lets Read be called again. After a false return the image may still hold the
    // records read so far, and must not be used.
    o_image = DataFileImage();
    m_position = 0;

    qint32 l_typeCount = 0;
    if (!ReadInt(l_typeCount)) {
        o_reason = "the type count is cut short";
        return false;
    }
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
        // An item takes at least four bytes for its id, and four more for the value's length if it
        // has one: 100 items with values need 800 bytes.
        if (!Fits(l_itemCount, l_valueLess ? 4 : 8)) {
            o_reason =
                QString("%1 items of \"%2\" cannot fit in %3 bytes").arg(l_itemCount).arg(l_typeName).arg(Left());
            return false;
        }
        Type* const lp_type = m_store.HasType(l_name);
        // The flag decides whether value bytes follow each id, so a mismatch would give the type
        // records of the wrong kind.
        if (lp_type && lp_type->IsNull() != l_valueLess) {
            o_reason = QString("\"%1\" is stored %2 values but the type has %3")
                           .arg(l_typeName, l_valueLess ? "without" : "with", lp_type->IsNull() ? "none" : "values");
            return false;
        }
        // A negative count passes Fits, and would become a huge size if it reached reserve.
        if (lp_type && l_itemCount > 0)
            o_image.m_records.reserve(o_image.m_records.size() + l_itemCount);
        for (qint32 l_index = 0; l_index < l_itemCount; ++l_index) {
            DataFileImage::Record l_record;
            // Items of unknown types are read too, since that is the only way to find where the
            // next section starts.
            if (!ReadInt(l_record.m_id) || (!l_valueLess && !ReadString(l_record.mp_value, l_record.m_valueLength))) {
                o_reason = QString("item %1 of \"%2\" is cut short or malformed").arg(l_index + 1).arg(l_typeName);
                return false;
            }
            // A type that no longer exists: its items are dropped, and the links to them with them.
            if (!lp_type)
                continue;
            l_record.mp_type = lp_type;
            o_image.m_records.push_back(std::move(l_record));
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
    if (l_linkCount > 0)
        o_image.m_links.reserve(l_linkCount);
    for (qint32 l_index = 0; l_index < l_linkCount; ++l_index) {
        qint32 l_first = 0;
        qint32 l_second = 0;
        if (!ReadInt(l_first) || !ReadInt(l_second)) {
            o_reason = QString("link %1 is cut short").arg(l_index + 1);
            return false;
        }
        // Ids are not matched against the records, so a link may name an item that was dropped
        // above.
        o_image.m_links.emplace_back(l_first, l_second);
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
    // The file is little-endian on every host, and this read does not need an aligned address.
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

bool DataFileReader::ReadString(const char*& op_start, qint32& o_length)
{
    qint32 l_length = 0;
    if (!ReadInt(l_length))
        return false;
    // Comparing with the bytes left, rather than adding to the position, cannot overflow.
    if (l_length < 0 || l_length > Left())
        return false;
    const char* const lp_start = mp_bytes + m_position;
    const void* const lp_zero = std::memchr(lp_start, 0, size_t(l_length));
    op_start = lp_start;
    // The value ends at its first zero byte, but the position moves by the stored length: "ab", a
    // zero and "cd" are stored as 5, give length 2 and advance 5.
    o_length = lp_zero ? qint32(static_cast<const char*>(lp_zero) - lp_start) : l_length;
    m_position += l_length;
    return true;
}

bool DataFileReader::ReadString(std::string& o_value)
{
    const char* lp_start = nullptr;
    qint32 l_length = 0;
    if (!ReadString(lp_start, l_length))
        return false;
    o_value.assign(lp_start, size_t(l_length));
    return true;
}

bool DataFileReader::Fits(qint32 i_count, qint64 i_recordSize) const
{
    // Zero or a negative count means no entries.
    return i_count <= 0 || qint64(i_count) * i_recordSize <= Left();
}
