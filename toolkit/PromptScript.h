#pragma once

#include <QString>
#include <QStringList>

#include <deque>

// Answers for the program's prompts read from a file, one line per expected prompt, in order:
//   question:yes | question:no
//   information:ok | information:open   (left open until the program closes it or the run ends)
//   directory:<path> | open:<path> | save:<path>     (an empty path cancels)
// Blank lines and lines starting with '#' are skipped. End-to-end tests use it so that no modal box
// ever waits for a person.
class PromptScript final
{
public:
    enum class Kind
    {
        Question,
        Information,
        Directory,
        OpenFile,
        SaveFile,
        Dialog
    };

    struct Line
    {
        Kind m_kind = Kind::Information;
        // "yes"/"no" for questions, "ok" or "open" for information, the path for choosers.
        QString m_answer;
    };

    // Parses the text; lines that cannot be read are skipped and described in o_errors.
    static PromptScript Parse(const QString& i_text, QStringList* op_errors = nullptr);
    // Reads and parses the file; false with a reason when it cannot be read.
    static bool Load(const QString& i_path, PromptScript& o_script, QString& o_error);

    static QString KindName(Kind i_kind);
    // Directory and file choosers, whose answer is a path (empty to cancel).
    static bool IsChooser(Kind i_kind);

    // The next line when it is of the given kind, which is then used up. A prompt of another kind
    // leaves the script as it is, so one unexpected box does not shift every later answer.
    bool TakeNext(Kind i_kind, Line& o_line);
    bool IsEmpty() const { return m_lines.empty(); }
    size_t Size() const { return m_lines.size(); }

private:
    std::deque<Line> m_lines;
};
