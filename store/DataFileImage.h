#pragma once

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

class Type;

// What a data file holds, read whole before anything of it reaches the store: the records of the
// types the store knows, and the links between ids.
struct DataFileImage
{
    struct Record
    {
        qint32 m_id = 0;
        Type* mp_type = nullptr;
        std::string m_value;
    };

    std::vector<Record> m_records;
    std::vector<std::pair<qint32, qint32>> m_links;
};
