#pragma once

#include <QtEndian>
#include <QtGlobal>

#include <cstring>
#include <vector>

class Type;

// Where the parts of a data file are, found by a reader that has checked every count and length
// against the bytes: nothing of the file is copied, so the bytes must outlive the image.
struct DataFileImage
{
    // The records of one type the store knows, starting at a byte offset.
    struct Section
    {
        Type* mp_type = nullptr;
        qint64 m_offset = 0;
        qint32 m_count = 0;
    };

    // One record, as a cursor over checked bytes reads it.
    struct Record
    {
        qint32 m_id = 0;
        const char* mp_value = nullptr;
        qint32 m_valueLength = 0;
    };

    // Reads records one after another from checked bytes, without checking them again.
    class Cursor final
    {
    public:
        Cursor(const char* ip_bytes, qint64 i_offset)
            : mp_position(ip_bytes + i_offset)
            , mp_start(ip_bytes)
        {}

        qint32 ReadInt()
        {
            const qint32 l_value = qFromLittleEndian<qint32>(mp_position);
            mp_position += 4;
            return l_value;
        }
        // A value is its bytes up to the first zero byte.
        Record ReadRecord(bool i_valueLess)
        {
            Record l_record;
            l_record.m_id = ReadInt();
            if (i_valueLess)
                return l_record;
            const qint32 l_length = ReadInt();
            const void* const lp_zero = std::memchr(mp_position, 0, size_t(l_length));
            l_record.mp_value = mp_position;
            l_record.m_valueLength = lp_zero ? qint32(static_cast<const char*>(lp_zero) - mp_position) : l_length;
            mp_position += l_length;
            return l_record;
        }
        qint64 Offset() const { return mp_position - mp_start; }

    private:
        const char* mp_position;
        const char* mp_start;
    };

    const char* mp_bytes = nullptr;
    // The sections of the store's types in file order; those of types it lacks are left out.
    std::vector<Section> m_sections;
    // Records in the whole file, dropped sections included.
    qint64 m_recordCount = 0;
    // Whether the ids run 1, 2, 3 and on across the file, as the writer numbers them: an id is then
    // its record's place, and no id is repeated.
    bool m_idsInOrder = true;
    qint64 m_linksOffset = 0;
    qint32 m_linkCount = 0;
    // Whether every link record is greater than the one before, as the writer sorts them.
    bool m_linksInOrder = true;
    // How many bytes followed the last link record, unread.
    qint64 m_trailingBytes = 0;
};
