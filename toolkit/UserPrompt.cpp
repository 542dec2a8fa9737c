/*
 * Answers the program's modal prompts from one of three sources. The public calls pack their
 * arguments into a Request and pass it to Ask, which prefers an installed answerer, then a script,
 * and else shows the real Qt box; the caller then picks the flag or the path out of the Answer.
 * The answerer, the script and the list of open information boxes are state shared by the whole
 * process, without locks. A real information box enters that list, and so does a scripted one left
 * open, which lets CloseInformation end either.
 */
#include "toolkit/UserPrompt.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Created at the first call, so it is ready however early a prompt or SetAnswerer comes. An empty
// function means none is installed.
UserPrompt::Answerer& InstalledAnswerer()
{
    static UserPrompt::Answerer s_answerer;
    return s_answerer;
}

// The script in use; looked up in the environment at the first prompt.
struct ScriptState
{
    // Also set by UseScriptFile and ForgetScript, so the environment cannot override their choice
    // later.
    bool m_environmentChecked = false;
    // Null means that no script answers and the real boxes are shown.
    std::unique_ptr<PromptScript> mp_script;
};

ScriptState& Script()
{
    static ScriptState s_state;
    return s_state;
}

void Report(const QString& i_line)
{
    std::fprintf(stderr, "UserPrompt: %s\n", i_line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString Describe(const UserPrompt::Request& i_request)
{
    return QStringLiteral("%1 \"%2\"").arg(PromptScript::KindName(i_request.m_kind), i_request.m_title);
}

// An information box while it is open, and how to close it.
struct OpenBox
{
    QString m_title;
    std::function<void()> m_close;
};

// The pointers lead into OpenBoxListing objects, which add and remove themselves; the list owns
// nothing.
std::vector<OpenBox*>& OpenBoxes()
{
    static std::vector<OpenBox*> s_boxes;
    return s_boxes;
}

// Lists a box for as long as it is open.
class OpenBoxListing final
{
public:
    OpenBoxListing(const QString& i_title, std::function<void()> i_close)
        : m_box{i_title, std::move(i_close)}
    {
        // The address of the member is stored, so the listing must stay where it is: hence no
        // copying.
        OpenBoxes().push_back(&m_box);
    }
    ~OpenBoxListing()
    {
        std::vector<OpenBox*>& l_boxes = OpenBoxes();
        // Removes by address, so another open box with the same title stays listed.
        l_boxes.erase(std::remove(l_boxes.begin(), l_boxes.end(), &m_box), l_boxes.end());
    }
    Q_DISABLE_COPY(OpenBoxListing)

private:
    OpenBox m_box;
};

}

bool UserPrompt::Question(QWidget* ip_parent, const QString& i_title, const QString& i_text, bool i_defaultYes)
{
    Request l_request;
    l_request.m_kind = Kind::Question;
    l_request.mp_parent = ip_parent;
    l_request.m_title = i_title;
    l_request.m_text = i_text;
    l_request.m_defaultYes = i_defaultYes;
    return Ask(l_request).m_accepted;
}

void UserPrompt::Information(QWidget* ip_parent, const QString& i_title, const QString& i_text)
{
    Request l_request;
    l_request.m_kind = Kind::Information;
    l_request.mp_parent = ip_parent;
    l_request.m_title = i_title;
    l_request.m_text = i_text;
    Ask(l_request);
}

void UserPrompt::CloseInformation(const QString& i_title)
{
    // Copied: closing a box returns into its caller only after this loop, but a box may be listed
    // and unlisted meanwhile by what runs when it closes.
    const std::vector<OpenBox*> l_boxes = OpenBoxes();
    // Closes every box in the copy that has the title, not just the first.
    for (OpenBox* lp_box : l_boxes)
        if (lp_box->m_title == i_title)
            lp_box->m_close();
}

QString UserPrompt::ExistingDirectory(QWidget* ip_parent, const QString& i_caption, const QString& i_start)
{
    return Choose(Kind::Directory, ip_parent, i_caption, i_start, QString());
}

QString UserPrompt::OpenFileName(QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                                 const QString& i_filter)
{
    return Choose(Kind::OpenFile, ip_parent, i_caption, i_start, i_filter);
}

QString UserPrompt::SaveFileName(QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                                 const QString& i_filter)
{
    return Choose(Kind::SaveFile, ip_parent, i_caption, i_start, i_filter);
}

QString UserPrompt::Choose(Kind i_kind, QWidget* ip_parent, const QString& i_caption, const QString& i_start,
                           const QString& i_filter)
{
    Request l_request;
    l_request.m_kind = i_kind;
    l_request.mp_parent = ip_parent;
    l_request.m_title = i_caption;
    l_request.m_start = i_start;
    l_request.m_filter = i_filter;
    return Ask(l_request).m_path;
}

bool UserPrompt::RunDialog(QDialog* ip_dialog)
{
    Request l_request;
    l_request.m_kind = Kind::Dialog;
    // ip_dialog must not be null: parent and title are read from it at once.
    l_request.mp_parent = ip_dialog->parentWidget();
    l_request.m_title = ip_dialog->windowTitle();
    l_request.mp_dialog = ip_dialog;
    return Ask(l_request).m_accepted;
}

void UserPrompt::SetAnswerer(Answerer i_answerer)
{
    InstalledAnswerer() = std::move(i_answerer);
}

bool UserPrompt::UseScriptFile(const QString& i_path)
{
    ScriptState& l_state = Script();
    l_state.m_environmentChecked = true;
    auto lp_script = std::make_unique<PromptScript>();
    QString l_error;
    const bool l_loaded = PromptScript::Load(i_path, *lp_script, l_error);
    if (!l_error.isEmpty())
        Report(l_error);
    // An unreadable script still answers: everything with no or cancel.
    l_state.mp_script = std::move(lp_script);
    return l_loaded;
}

void UserPrompt::ForgetScript()
{
    Script().mp_script.reset();
    // Without this the next prompt could read the environment and load a script again.
    Script().m_environmentChecked = true;
}

UserPrompt::Answer UserPrompt::Ask(const Request& i_request)
{
    Answer l_answer;
    if (InstalledAnswerer()) {
        l_answer = InstalledAnswerer()(i_request);
    } else {
        ScriptState& l_state = Script();
        if (!l_state.m_environmentChecked) {
            l_state.m_environmentChecked = true;
            const QString l_path = qEnvironmentVariable(kScriptVariable);
            if (!l_path.isEmpty())
                UseScriptFile(l_path);
        }
        l_answer = l_state.mp_script ? AnswerFromScript(i_request) : ShowDialog(i_request);
    }

    // For a chooser the path alone decides, whatever flag the source set: on Windows "C:\logs"
    // becomes "C:/logs" and counts as accepted, an empty path as cancelled.
    if (!PromptScript::IsChooser(i_request.m_kind))
        return l_answer;
    l_answer.m_path = QDir::fromNativeSeparators(l_answer.m_path);
    l_answer.m_accepted = !l_answer.m_path.isEmpty();
    return l_answer;
}

UserPrompt::Answer UserPrompt::AnswerFromScript(const Request& i_request)
{
    Answer l_answer;
    PromptScript::Line l_line;
    // Without a matching line the answer keeps its defaults, not accepted and no path; a dialog is
    // then neither shown nor closed.
    if (!Script().mp_script->TakeNext(i_request.m_kind, l_line)) {
        const bool l_chooser = PromptScript::IsChooser(i_request.m_kind);
        Report(QStringLiteral("%1 not scripted, answered %2")
                   .arg(Describe(i_request), l_chooser ? QStringLiteral("cancel") : QStringLiteral("no")));
        return l_answer;
    }
    // Only the exact answer "yes" accepts a question. For choosers and dialogs the true is
    // provisional: Ask recomputes it for the first and AnswerDialog replaces it for the second.
    l_answer.m_accepted = i_request.m_kind == Kind::Question ? l_line.m_answer == QLatin1String("yes") : true;
    l_answer.m_path = l_line.m_answer;
    if (i_request.m_kind == Kind::Information && l_line.m_answer == QLatin1String("open")) {
        // Like a box nobody closes: the program runs on under it, as under a modal box's own loop.
        Report(QStringLiteral("%1 left open").arg(Describe(i_request)));
        QEventLoop l_loop;
        // Tells a call of CloseInformation apart from a loop that ended because the application
        // quits.
        bool l_closed = false;
        // Declared after the loop and the flag, so the box is unlisted before the two that its
        // callback refers to are gone.
        const OpenBoxListing l_listing(i_request.m_title, [&l_loop, &l_closed] {
            l_closed = true;
            l_loop.quit();
        });
        l_loop.exec();
        Report(QStringLiteral("%1 %2").arg(Describe(i_request), l_closed ? QStringLiteral("closed by the program")
                                                                         : QStringLiteral("open as the run ends")));
        l_answer.m_path.clear();
        return l_answer;
    }
    Report(QStringLiteral("%1 answered %2").arg(Describe(i_request), l_line.m_answer));
    if (i_request.m_kind == Kind::Dialog)
        l_answer.m_accepted = AnswerDialog(i_request.mp_dialog, l_line.m_answer);
    if (!PromptScript::IsChooser(i_request.m_kind))
        l_answer.m_path.clear();
    return l_answer;
}

// Works on the dialog without exec: fills the named line edits, then calls accept. In "accept
// name=a=b" the field is "name" and the value "a=b", as only the first "=" divides them. Words are
// split at spaces, so a value cannot hold one.
bool UserPrompt::AnswerDialog(QDialog* ip_dialog, const QString& i_answer)
{
    const QStringList l_words = i_answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // value(0) gives an empty string when the answer has no words, so that too rejects.
    if (l_words.value(0) != QLatin1String("accept")) {
        ip_dialog->reject();
        return false;
    }
    for (int l_index = 1; l_index < l_words.size(); ++l_index) {
        const QString l_field = l_words.at(l_index).section(QLatin1Char('='), 0, 0);
        QLineEdit* lp_edit = ip_dialog->findChild<QLineEdit*>(l_field);
        if (lp_edit == nullptr) {
            Report(QStringLiteral("dialog \"%1\" has no field %2").arg(ip_dialog->windowTitle(), l_field));
            // A wrong field name is only reported; the other fields are still filled and accept is
            // still called.
            continue;
        }
        lp_edit->setText(l_words.at(l_index).section(QLatin1Char('='), 1));
    }
    ip_dialog->accept();
    // A dialog that refused its input would stay open under exec: close it as cancelled.
    if (ip_dialog->result() != QDialog::Accepted) {
        ip_dialog->reject();
        return false;
    }
    return true;
}

// Blocks until the prompt is answered, but the box runs an event loop meanwhile, so other program
// code can run before this returns; that is how CloseInformation can reach an open box.
UserPrompt::Answer UserPrompt::ShowDialog(const Request& i_request)
{
    Answer l_answer;
    switch (i_request.m_kind) {
    case Kind::Question: {
        QMessageBox l_box(QMessageBox::Question, i_request.m_title, i_request.m_text,
                          QMessageBox::Yes | QMessageBox::No, i_request.mp_parent);
        // Without this Qt guesses the format and would render text that looks like markup.
        l_box.setTextFormat(Qt::PlainText);
        l_box.setDefaultButton(i_request.m_defaultYes ? QMessageBox::Yes : QMessageBox::No);
        // Anything but Yes, such as closing the box, counts as no.
        l_answer.m_accepted = l_box.exec() == QMessageBox::Yes;
        break;
    }
    case Kind::Information: {
        QMessageBox l_box(QMessageBox::Information, i_request.m_title, i_request.m_text, QMessageBox::Ok,
                          i_request.mp_parent);
        l_box.setTextFormat(Qt::PlainText);
        // done ends exec with the OK result. The listing is declared after the box, so it is
        // removed before the box is destroyed.
        const OpenBoxListing l_listing(i_request.m_title, [&l_box] { l_box.done(QMessageBox::Ok); });
        l_box.exec();
        l_answer.m_accepted = true;
        break;
    }
    // The file dialogs return an empty path on cancel, and Ask derives the flag from it.
    case Kind::Directory:
        l_answer.m_path = QFileDialog::getExistingDirectory(i_request.mp_parent, i_request.m_title, i_request.m_start,
                                                            QFileDialog::ShowDirsOnly);
        break;
    case Kind::OpenFile:
        l_answer.m_path =
            QFileDialog::getOpenFileName(i_request.mp_parent, i_request.m_title, i_request.m_start, i_request.m_filter);
        break;
    case Kind::SaveFile:
        l_answer.m_path =
            QFileDialog::getSaveFileName(i_request.mp_parent, i_request.m_title, i_request.m_start, i_request.m_filter);
        break;
    case Kind::Dialog: l_answer.m_accepted = i_request.mp_dialog->exec() == QDialog::Accepted; break;
    }
    return l_answer;
}
