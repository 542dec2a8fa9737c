#pragma once

#include <QtGlobal>

#include <map>
#include <string>

// The table that follows a share list or a search result. We always send it empty and keep nothing
// of a received one.
using AttributeTranslationTable = std::map<qint32, std::string>;
