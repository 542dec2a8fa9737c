#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

// Small stateless helpers shared by the managers and views: numbers and
// durations for display, chat text made safe with clickable links, and the
// taking apart of file paths, in which "/" and "\" both separate.

// Whether bit i_bit of i_value is set, bit 1 being the least significant.
// A bit number outside 1 to 32 is never set.
bool GetBit(quint32 i_value, int i_bit);

// Every occurrence of i_from replaced by i_to, left to right, never searching
// the inserted text again. An empty i_from replaces nothing.
std::string StringReplace(std::string i_text, std::string i_from, std::string i_to);

// The components from last to first, joined by "/"; empty components vanish.
QString ReversePathname(QString i_path);

// "1,234,567"; 0 and below give the empty text, shown as an empty cell.
QString CommafyNumber(qint64 i_value);

// Every http or https address made an anchor; punctuation right after an
// address stays outside it.
QString ConvertLinks(QString i_text);

// "&", "<" and ">" escaped; quotation marks are left alone.
QString EscapeHTML(QString i_text);

// The lower-cased text after the last "." of the last path component, or
// empty when that component has no ".".
std::string GetFileExtension(std::string i_name);

// What follows the last separator, after one trailing separator is removed.
std::string GetFileName(std::string i_path);

// What precedes the last separator, after one trailing separator is removed;
// the whole path when there is none.
std::string GetFolder(std::string i_path);

// GetFolder of the path without its trailing backslashes.
std::string GetParentFolder(std::string i_path);

// "1d1h1m1s": days and hours only when there are any, minutes and seconds
// always.
QString FormatSeconds(qint64 i_seconds);
