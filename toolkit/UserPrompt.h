#pragma once

#include "toolkit/PromptScript.h"

#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Every modal question, information box and file or folder chooser of the program goes through here,
// so that tests can answer them. By default the Qt boxes are shown; a test installs an answerer, and
// the client binary answers from the file named by QUILLFEN_PROMPT_SCRIPT when that is set (see
// PromptScript), answering no/cancel to anything the script does not expect. Texts are shown as plain
// text: some of them come from the network. GUI thread only.
class UserPrompt final
{
public:
    using Kind = PromptScript::Kind;

    struct Request
    {
        Kind m_kind = Kind::Information;
        QWidget* mp_parent = nullptr;
        QString m_title;   // box title, or chooser caption
        QString m_text;    // box text
        QString m_start;   // chooser start folder or file
        QString m_filter;  // file chooser filter
        bool m_defaultYes = true;
        QDialog* mp_dialog = nullptr;  // a modal dialog to run
    };

    struct Answer
    {
        bool m_accepted = false;  // a question's yes; for choosers, a path was chosen
        QString m_path;           // a chooser's answer
    };

    using Answerer = std::function<Answer(const Request&)>;

    UserPrompt() = delete;

    // A Yes/No question; true for Yes.
    static bool Question(QWidget* ip_parent, const QString& i_title, const QString& i_text, bool i_defaultYes);
    // An information box with the single button OK.
    static void Information(QWidget* ip_parent, const QString& i_title, const QString& i_text);
    // Closes the information box of this title while it is open, as if OK was pressed: for a box whose
    // news is out of date. Nothing when no such box is open.
    static void CloseInformation(const QString& i_title);
    // Choosers: the answer with "/" separators; empty means cancel.
    static QString ExistingDirectory(QWidget* ip_parent, const QString& i_caption, const QString& i_start);
    static QString OpenFileName(QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                                const QString& i_filter = QString());
    static QString SaveFileName(QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                                const QString& i_filter = QString());

    // Runs a modal dialog (exec); true when it was accepted. A script answers it with
    // "dialog:accept name=value ..." (line edits found by object name) or "dialog:reject".
    static bool RunDialog(QDialog* ip_dialog);

    // Replaces how prompts are answered; an empty function restores the default.
    static void SetAnswerer(Answerer i_answerer);
    // Answers from the script file from now on; false (logged to stderr) when it cannot be read.
    static bool UseScriptFile(const QString& i_path);
    // Drops a script in use (tests).
    static void ForgetScript();

    static constexpr char kScriptVariable[] = "QUILLFEN_PROMPT_SCRIPT";

private:
    static QString Choose(Kind i_kind, QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                          const QString& i_filter);
    static Answer Ask(const Request& i_request);
    static Answer AnswerFromScript(const Request& i_request);
    static Answer ShowDialog(const Request& i_request);
    static bool AnswerDialog(QDialog* ip_dialog, const QString& i_answer);
};
