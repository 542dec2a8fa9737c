#pragma once

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/wire/FileInfo.h"

#include <map>
#include <set>
#include <string>

// A whole share on the wire: folder path (backslashes) to its files, read and written through the
// store's stream encoding. A folder listed twice keeps its last listing; an equal file is held once.
using FileInfoMap = std::map<std::string, std::set<FileInfo>>;
