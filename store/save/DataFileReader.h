#pragma once

#include "store/save/DataFileImage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

class Data;

// Reads the bytes of a data file against a store's types. Every count and length is checked
// against the bytes left before anything is allocated for it.
class DataFileReader final
{
    Q_DISABLE_COPY(DataFileReader)

public:
    DataFileReader(const Data& i_store, const QByteArray& i_bytes);
    DataFileReader(const Data& i_store, const char* ip_bytes, qint64 i_size);

    // Checks the whole file and finds its parts, or false with the reason when it is short or
    // inconsistent. Sections of types the store does not have are checked and left out.
    bool Read(DataFileImage& o_image, QString& o_reason);

private:
    bool ReadInt(qint32& o_value);
    bool ReadBool(bool& o_value);
    bool ReadString(std::string& o_value);
    // Steps over a byte count and that many bytes.
    bool SkipString();
    // Whether a count of records at least i_recordSize bytes each can fit in what is left.
    bool Fits(qint32 i_count, qint64 i_recordSize) const;
    qint64 Left() const { return m_size - m_position; }

    const Data& m_store;
    const char* mp_bytes;
    qint64 m_size;
    qint64 m_position = 0;
};
