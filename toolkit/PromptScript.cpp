/*
 * Reads a text of expected prompts and their answers into a queue and hands the answers out in the
 * same order. Load passes a file's text to Parse, which keeps the lines with a known kind and a
 * fitting answer and reports the others. TakeNext gives the front line only to a prompt of its own
 * kind, so the script has to follow the order in which the prompts come.
 */
#include "toolkit/PromptScript.h"

#include <QFile>

namespace {

struct KindEntry
{
    const char* mp_name;
    PromptScript::Kind m_kind;
};

// Names here must be lower case, because Parse lowers a line's kind before looking it up.
constexpr KindEntry kKinds[] = {
    {"question", PromptScript::Kind::Question},   {"information", PromptScript::Kind::Information},
    {"directory", PromptScript::Kind::Directory}, {"open", PromptScript::Kind::OpenFile},
    {"save", PromptScript::Kind::SaveFile},       {"dialog", PromptScript::Kind::Dialog},
};

// Leaves o_kind as it was when no name matches.
bool KindFromName(const QString& i_name, PromptScript::Kind& o_kind)
{
    for (const KindEntry& l_entry : kKinds) {
        if (i_name == QLatin1String(l_entry.mp_name)) {
            o_kind = l_entry.m_kind;
            return true;
        }
    }
    return false;
}

}

QString PromptScript::KindName(Kind i_kind)
{
    for (const KindEntry& l_entry : kKinds) {
        if (l_entry.m_kind == i_kind)
            return QString::fromLatin1(l_entry.mp_name);
    }
    // Reached only by a kind that has no entry in the table.
    return QString();
}

bool PromptScript::IsChooser(Kind i_kind)
{
    return i_kind == Kind::Directory || i_kind == Kind::OpenFile || i_kind == Kind::SaveFile;
}

PromptScript PromptScript::Parse(const QString& i_text, QStringList* op_errors)
{
    PromptScript l_script;
    const QStringList l_lines = i_text.split(QLatin1Char('\n'));
    for (int l_number = 0; l_number < l_lines.size(); ++l_number) {
        // Every part is trimmed, which also drops the '\r' of a CRLF script.
        const QString& l_text = l_lines.at(l_number);
        const QString l_trimmed = l_text.trimmed();
        if (l_trimmed.isEmpty() || l_trimmed.startsWith(QLatin1Char('#')))
            continue;

        // Only the first colon divides the line, so "open: C:/data/a.txt" keeps "C:/data/a.txt"
        // whole as its answer.
        const int l_colon = l_text.indexOf(QLatin1Char(':'));
        Line l_line;
        const QString l_kindName = l_colon < 0 ? l_trimmed : l_text.left(l_colon).trimmed();
        // Without a colon the line is refused even if it reads "question", and the whole of it is
        // reported as the kind.
        if (l_colon < 0 || !KindFromName(l_kindName.toLower(), l_line.m_kind)) {
            if (op_errors)
                op_errors->append(QStringLiteral("line %1: unknown prompt \"%2\"").arg(l_number + 1).arg(l_kindName));
            continue;
        }
        // Paths keep their inner blanks; only the line's own margins go.
        l_line.m_answer = l_text.mid(l_colon + 1).trimmed();
        const bool l_isChooser = IsChooser(l_line.m_kind);
        // A dialog's answer carries field values, whose case matters.
        const bool l_isDialog = l_line.m_kind == Kind::Dialog;
        if (!l_isChooser && !l_isDialog)
            l_line.m_answer = l_line.m_answer.toLower();
        // For "accept name=Box 2" the verb is "accept". A dialog's answer was not lowered, so
        // "Accept" is refused, while "YES" passes for a question.
        const QString l_dialogVerb = l_line.m_answer.section(QLatin1Char(' '), 0, 0);
        // A chooser takes whatever follows the colon, even nothing; the other kinds accept only
        // the words listed.
        const bool l_validAnswer =
            l_isChooser ||
            (l_isDialog && (l_dialogVerb == QLatin1String("accept") || l_dialogVerb == QLatin1String("reject"))) ||
            (l_line.m_kind == Kind::Question &&
             (l_line.m_answer == QLatin1String("yes") || l_line.m_answer == QLatin1String("no"))) ||
            (l_line.m_kind == Kind::Information &&
             (l_line.m_answer == QLatin1String("ok") || l_line.m_answer == QLatin1String("open")));
        if (!l_validAnswer) {
            // The answer and the kind go into one arg call, so a "%3" written in the answer is not
            // taken for a place to fill.
            if (op_errors)
                op_errors->append(QStringLiteral("line %1: answer \"%2\" does not fit a %3 prompt")
                                      .arg(l_number + 1)
                                      .arg(l_line.m_answer, l_kindName));
            continue;
        }
        l_script.m_lines.push_back(l_line);
    }
    return l_script;
}

bool PromptScript::Load(const QString& i_path, PromptScript& o_script, QString& o_error)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly)) {
        o_error = QStringLiteral("cannot read %1: %2").arg(i_path, l_file.errorString());
        return false;
    }
    // A script is a handful of lines; anything far larger is not one.
    constexpr qint64 kMaxScriptBytes = 1024 * 1024;
    // Tested before readAll, so an oversized file is never read into memory.
    if (l_file.size() > kMaxScriptBytes) {
        o_error = QStringLiteral("%1 is too large for a prompt script").arg(i_path);
        return false;
    }
    QStringList l_errors;
    o_script = Parse(QString::fromUtf8(l_file.readAll()), &l_errors);
    // Refused lines do not make Load fail: it returns true with the good lines in o_script and the
    // complaints in o_error, so a caller that wants a faultless script must check that o_error is
    // empty too.
    o_error = l_errors.join(QLatin1String("; "));
    return true;
}

bool PromptScript::TakeNext(Kind i_kind, Line& o_line)
{
    // A prompt of another kind leaves the queue untouched: with "question" before "save", a save
    // prompt gets false until the question has been taken.
    if (m_lines.empty() || m_lines.front().m_kind != i_kind)
        return false;
    o_line = m_lines.front();
    m_lines.pop_front();
    return true;
}
