/*
 * Keeps two bounded lists in memory and turns each into the text of one setting and back, a line
 * for each entry. Load replaces both lists with what the settings hold. A changed folder order is
 * written out at once, while Remember and Forget only raise a flag, which SaveIfChanged turns into
 * a single write. The parsers skip a line they cannot use and go on with the next, so that one
 * damaged line costs one entry and not the list.
 */
#include "transfers/KeptPartialFiles.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <algorithm>

namespace {

constexpr QChar kFieldSeparator = QLatin1Char('\t');
constexpr QChar kLineSeparator = QLatin1Char('\n');

// Percent-encoded, so that no separator, and no byte of a name, can break a line.
QString Encoded(const QByteArray& i_bytes)
{
    return QString::fromLatin1(i_bytes.toPercentEncoding());
}

// Text goes through UTF-8 first, so "é" becomes "%C3%A9": six characters of the line's limit for
// one letter.
QString Encoded(const QString& i_text)
{
    return Encoded(i_text.toUtf8());
}

// Gives bytes, not text, because a key is held as raw bytes; the callers turn folders and paths
// from UTF-8 themselves.
QByteArray Decoded(const QStringRef& i_field)
{
    return QByteArray::fromPercentEncoding(i_field.toLatin1());
}

}

void KeptPartialFiles::Load()
{
    m_folders = ParseFolders(Settings::Read(SettingKey::UsedDownloadFolders));
    m_files = ParseFiles(Settings::Read(SettingKey::KeptPartialFiles));
    // Lines the parsers dropped do not count as a change: the setting keeps its old text until a
    // note changes.
    m_filesChanged = false;
}

void KeptPartialFiles::NoteFolder(const QString& i_folder)
{
    // A folder that is already first costs no write, so this may be called again and again for the
    // same one.
    if (i_folder.isEmpty() || (!m_folders.isEmpty() && m_folders.first() == i_folder))
        return;
    // Taking the folder out before putting it in front keeps it from standing twice: A, B, C
    // becomes C, A, B when C is noted.
    m_folders.removeAll(i_folder);
    m_folders.prepend(i_folder);
    while (m_folders.size() > kMaxFolders)
        m_folders.removeLast();
    Settings::Write(SettingKey::UsedDownloadFolders, Value(FoldersText(m_folders)));
}

QVector<KeptPartialFiles::File> KeptPartialFiles::FilesOf(const QByteArray& i_key) const
{
    QVector<File> l_files;
    for (const Note& l_note : m_files) {
        if (l_note.m_key == i_key)
            l_files.push_back(l_note.m_file);
    }
    return l_files;
}

void KeptPartialFiles::Remember(const QByteArray& i_key, const File& i_file)
{
    // A note made again moves to the newest end, so it is also the last to go at the bound.
    Forget(i_key, i_file.m_path);
    m_files.push_back({i_key, i_file});
    if (m_files.size() > kMaxFiles)
        m_files.remove(0, m_files.size() - kMaxFiles);
    m_filesChanged = true;
}

void KeptPartialFiles::Forget(const QByteArray& i_key, const QString& i_path)
{
    const int l_before = m_files.size();
    m_files.erase(
        std::remove_if(m_files.begin(), m_files.end(),
                       [&](const Note& l_note) { return l_note.m_key == i_key && l_note.m_file.m_path == i_path; }),
        m_files.end());
    // Only ever raised here: an earlier change still waits for its write, and a call that matched
    // nothing causes none.
    m_filesChanged = m_filesChanged || m_files.size() != l_before;
}

void KeptPartialFiles::SaveIfChanged()
{
    if (!m_filesChanged)
        return;
    m_filesChanged = false;
    Settings::Write(SettingKey::KeptPartialFiles, Value(FilesText(m_files)));
}

QString KeptPartialFiles::FoldersText(const QStringList& i_folders)
{
    QStringList l_lines;
    for (const QString& l_folder : i_folders) {
        const QString l_line = Encoded(l_folder);
        // Measured after encoding. A folder too long for a line stays in the list for this run but
        // is missing after a restart.
        if (l_line.size() <= kMaxLineBytes)
            l_lines.push_back(l_line);
    }
    return l_lines.join(kLineSeparator);
}

QStringList KeptPartialFiles::ParseFolders(const QString& i_text)
{
    QStringList l_folders;
    for (const QStringRef& l_line : i_text.splitRef(kLineSeparator, Qt::SkipEmptyParts)) {
        if (l_folders.size() == kMaxFolders)
            break;
        if (l_line.size() > kMaxLineBytes)
            continue;
        const QString l_folder = QString::fromUtf8(Decoded(l_line));
        // The first of two equal folders is kept, which is the more recent one.
        if (!l_folder.isEmpty() && !l_folders.contains(l_folder))
            l_folders.push_back(l_folder);
    }
    return l_folders;
}

QString KeptPartialFiles::FilesText(const QVector<Note>& i_notes)
{
    QStringList l_lines;
    for (const Note& l_note : i_notes) {
        // The numbers need no encoding, since digits and a minus sign cannot be taken for a
        // separator.
        const QString l_line = Encoded(l_note.m_key) + kFieldSeparator + Encoded(l_note.m_file.m_path) +
                               kFieldSeparator + QString::number(l_note.m_file.m_length) + kFieldSeparator +
                               QString::number(l_note.m_file.m_modifiedMs);
        if (l_line.size() <= kMaxLineBytes)
            l_lines.push_back(l_line);
    }
    return l_lines.join(kLineSeparator);
}

QVector<KeptPartialFiles::Note> KeptPartialFiles::ParseFiles(const QString& i_text)
{
    // The bound counts lines before they are checked: of 1003 lines the first three are passed
    // over, and a bad one among the rest is not made up for.
    QVector<Note> l_notes;
    const QVector<QStringRef> l_lines = i_text.splitRef(kLineSeparator, Qt::SkipEmptyParts);
    // The newest notes are the last ones; beyond the bound the oldest are dropped.
    for (int l_index = qMax(0, l_lines.size() - kMaxFiles); l_index < l_lines.size(); ++l_index) {
        const QStringRef l_line = l_lines[l_index];
        if (l_line.size() > kMaxLineBytes)
            continue;
        const QVector<QStringRef> l_fields = l_line.split(kFieldSeparator);
        // Empty fields are kept by the split, so a line with an empty key still has four and is
        // dropped by the test below.
        if (l_fields.size() != 4)
            continue;
        bool l_lengthRead = false;
        bool l_timeRead = false;
        Note l_note;
        l_note.m_key = Decoded(l_fields[0]);
        l_note.m_file.m_path = QString::fromUtf8(Decoded(l_fields[1]));
        l_note.m_file.m_length = l_fields[2].toLongLong(&l_lengthRead);
        l_note.m_file.m_modifiedMs = l_fields[3].toLongLong(&l_timeRead);
        // A negative length fits no file, but a negative time is let through: it is a moment
        // before 1970.
        if (!l_lengthRead || !l_timeRead || l_note.m_file.m_length < 0 || l_note.m_key.isEmpty() ||
            l_note.m_file.m_path.isEmpty())
            continue;
        l_notes.push_back(l_note);
    }
    return l_notes;
}
