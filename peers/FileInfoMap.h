#pragma once

#include <QtGlobal>

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

// A file's attributes as a file list carries them: the extension and (code, value) pairs, code 0 the
// bit rate, 1 the length in seconds, 2 the variable-bit-rate flag.
struct AttributeMap
{
    std::string m_extension;
    std::list<std::pair<quint32, quint32>> m_attributes;
};

// One file of a file list, without its folder.
struct FileInfo
{
    std::string m_fileName;
    qint64 m_size = 0;
    AttributeMap m_attributes;

    bool operator<(const FileInfo& i_other) const { return m_fileName < i_other.m_fileName; }
};

// A folder path (components joined by backslashes) to the files lying directly in it, in byte order.
using FileInfoMap = std::map<std::string, std::set<FileInfo>>;
// The integer-to-text table that follows a file list.
using AttributeTranslationTable = std::map<int, std::string>;
