/*
 * Small helpers that reshape paths, numbers and text, mostly for display. Each works on its own
 * copy of the arguments and keeps nothing between calls except a constant locale and a compiled
 * pattern. The path helpers work on the text alone, accept both slash and backslash, and never
 * look at the disk. GetParentFolder builds on GetFolder, which shares its trimming of one trailing
 * separator with GetFileName.
 */
#include "store/base/GeneralFunctions.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

const char* const kSeparators = "/\\";

void RemoveOneTrailingSeparator(std::string& io_path)
{
    if (!io_path.empty() && (io_path.back() == '/' || io_path.back() == '\\'))
        io_path.pop_back();
}

}

bool GetBit(quint32 i_value, int i_bit)
{
    // Bits count from 1, the lowest: bit 3 of 4 is set. The range check also keeps the shift below
    // 32, beyond which it is undefined.
    if (i_bit < 1 || i_bit > 32)
        return false;
    return ((i_value >> (i_bit - 1)) & 1u) != 0;
}

std::string StringReplace(std::string i_text, std::string i_from, std::string i_to)
{
    // An empty pattern matches at every position, so the loop below would never end.
    if (i_from.empty())
        return i_text;
    size_t l_position = i_text.find(i_from);
    while (l_position != std::string::npos) {
        i_text.replace(l_position, i_from.size(), i_to);
        // Resumes behind the inserted text, so replacing "a" with "aa" ends and doubles each "a"
        // once.
        l_position = i_text.find(i_from, l_position + i_to.size());
    }
    return i_text;
}

QString ReversePathname(QString i_path)
{
    // One pass from the end, with no pattern to compile: the transfers list reverses a path per row.
    QString l_reversed;
    l_reversed.reserve(i_path.size());
    const QStringView l_path(i_path);
    int l_end = l_path.size();
    // Position -1 acts as a separator before the first character, so that the first part is
    // emitted as well. "a/b\c" becomes "c/b/a".
    for (int l_at = l_path.size() - 1; l_at >= -1; --l_at) {
        if (l_at >= 0 && l_path[l_at] != QLatin1Char('/') && l_path[l_at] != QLatin1Char('\\'))
            continue;
        // Skips the empty parts that leading, trailing or doubled separators leave: "/a//b/" gives
        // "b/a".
        if (l_end - l_at > 1) {
            if (!l_reversed.isEmpty())
                l_reversed += QLatin1Char('/');
            l_reversed += l_path.mid(l_at + 1, l_end - l_at - 1);
        }
        l_end = l_at;
    }
    return l_reversed;
}

QString CommafyNumber(qint64 i_value)
{
    // Zero and negative numbers show as nothing.
    if (i_value <= 0)
        return QString();
    // Fixed, whatever the user's locale: thousands always grouped by commas.
    static const QLocale l_locale(QLocale::English, QLocale::UnitedStates);
    return l_locale.toString(i_value);
}

QString ConvertLinks(QString i_text)
{
    // The last character may not be punctuation such as a full stop or comma, so one that ends the
    // sentence stays outside the link.
    static const QRegularExpression s_link(
        QStringLiteral("(\\bhttps?://[-a-zA-Z0-9+&@#/%?=~_|!:,.;]*[a-zA-Z0-9+&@#/%=~_|])"));
    return i_text.replace(s_link, QStringLiteral("<a href=\"\\1\">\\1</a>"));
}

QString EscapeHTML(QString i_text)
{
    // The ampersand goes first; later, it would escape the ones the other two replacements add,
    // turning "&lt;" into "&amp;lt;".
    return i_text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

std::string GetFileExtension(std::string i_name)
{
    // A dot in a folder name is not an extension.
    const size_t l_separator = i_name.find_last_of(kSeparators);
    const size_t l_start = l_separator == std::string::npos ? 0 : l_separator + 1;
    const size_t l_dot = i_name.rfind('.');
    // In "a.b/c" the dot at 1 lies before the name's start at 4, so there is no extension.
    if (l_dot == std::string::npos || l_dot < l_start)
        return std::string();
    std::string l_extension = i_name.substr(l_dot + 1);
    for (char& l_character : l_extension) {
        if (l_character >= 'A' && l_character <= 'Z')
            l_character = static_cast<char>(l_character - 'A' + 'a');
    }
    return l_extension;
}

std::string GetFileName(std::string i_path)
{
    // Lets a folder path written with its closing separator still give its name: "a/b/" gives "b".
    RemoveOneTrailingSeparator(i_path);
    const size_t l_separator = i_path.find_last_of(kSeparators);
    if (l_separator == std::string::npos)
        return i_path;
    return i_path.substr(l_separator + 1);
}

std::string GetFolder(std::string i_path)
{
    RemoveOneTrailingSeparator(i_path);
    const size_t l_separator = i_path.find_last_of(kSeparators);
    // Without a separator the whole text comes back, not an empty string.
    if (l_separator == std::string::npos)
        return i_path;
    return i_path.substr(0, l_separator);
}

std::string GetParentFolder(std::string i_path)
{
    // Drops a whole run of backslashes, where GetFolder drops one separator.
    while (!i_path.empty() && i_path.back() == '\\')
        i_path.pop_back();
    if (i_path.empty())
        return std::string();
    return GetFolder(i_path);
}

QString FormatSeconds(qint64 i_seconds)
{
    const qint64 l_days = i_seconds / 86400;
    const qint64 l_hours = (i_seconds % 86400) / 3600;
    const qint64 l_minutes = (i_seconds % 3600) / 60;
    const qint64 l_seconds = i_seconds % 60;
    QString l_result;
    if (l_days > 0)
        l_result += QString::number(l_days) + QLatin1Char('d');
    // Once days are shown, zero hours are too: 86400 gives "1d0h0m0s", but 59 gives "0m59s".
    if (l_days > 0 || l_hours != 0)
        l_result += QString::number(l_hours) + QLatin1Char('h');
    l_result += QString::number(l_minutes) + QLatin1Char('m');
    l_result += QString::number(l_seconds) + QLatin1Char('s');
    return l_result;
}
