#pragma once

#include <QString>

#include <string>

// A received byte string or a stored value as text: UTF-8 when the bytes decode and re-encode
// unchanged, otherwise through the code page chosen in the options (Latin-1 when none is chosen or
// no translator exists yet). Bytes after a zero byte are never part of the text.
QString ToQString(const std::string& i_bytes);

// The UTF-8 half of ToQString alone, which needs no code page and so may run on any thread: false
// when the bytes are not text in UTF-8, and ToQString would turn to the code page.
bool Utf8Text(const std::string& i_bytes, QString& o_text);
