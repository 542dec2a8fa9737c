#pragma once

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

class Type;

// What a data file holds, read whole before anything of it reaches the store: the records of the
// types the store knows, and the links between ids. Values are not copied: each record points at
// its value's bytes in the file's bytes, which must outlive the image.
struct DataFileImage
{
    struct Record
    {
        qint32 m_id = 0;
        Type* mp_type = nullptr;
        const char* mp_value = nullptr;
        qint32 m_valueLength = 0;

        std::string Bytes() const { return std::string(mp_value ? mp_value : "", size_t(m_valueLength)); }
    };

    std::vector<Record> m_records;
    std::vector<std::pair<qint32, qint32>> m_links;
    // How many bytes followed the last link record, unread.
    qint64 m_trailingBytes = 0;
};
