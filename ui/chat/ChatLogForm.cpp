/*
 * Loads a log file's records into a text view once, then takes further lines through AddLine
 * without reading the file again. Searching runs on the view's own cursor: a slot finds a match,
 * MarkFind paints it, lets MarkSearchButtons look for neighbours while the match is still
 * selected, then leaves the cursor at the match's start. The next step forward or back sets out
 * from there. Toolbar actions arrive by signal and act on the path, which the constructor keeps
 * only once the file has opened.
 */
#include "ui/chat/ChatLogForm.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/UserPrompt.h"
#include "toolkit/WidgetFocus.h"
#include "ui/chat/ChatLogFile.h"
#include "ui_ChatLogForm.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace {

// Switches a view's repainting off for a scope.
class UpdatesOff final
{
public:
    explicit UpdatesOff(QWidget* ip_widget)
        : mp_widget(ip_widget)
    {
        mp_widget->setUpdatesEnabled(false);
    }
    // Turns updates on whatever their state was before, so scopes on one view must not be nested.
    ~UpdatesOff() { mp_widget->setUpdatesEnabled(true); }
    Q_DISABLE_COPY(UpdatesOff)

private:
    QWidget* mp_widget;
};

// Trimming also takes off the line feed that readLine leaves: "ab", a zero byte, "cd" and a line
// feed give "ab".
QString DecodedPiece(const QByteArray& i_piece)
{
    const int l_zero = i_piece.indexOf('\0');
    return QString::fromUtf8(l_zero < 0 ? i_piece : i_piece.left(l_zero)).trimmed();
}

}

ChatLogForm::ChatLogForm(QString i_logFilePath, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_ChatLogForm)
{
    mp_ui->setupUi(this);
    mp_ui->searchBackButton->setIcon(QIcon(QStringLiteral(":/icons/back_icon")));
    mp_ui->searchForwardButton->setIcon(QIcon(QStringLiteral(":/icons/forward_icon")));
    mp_ui->searchBackButton->setEnabled(false);
    mp_ui->searchForwardButton->setEnabled(false);
    RegisterWidgetForTabFocus(mp_ui->searchEdit, 1);

    // When the file can't be opened, the view starts empty, LogFilePath() stays empty and no
    // toolbar action is connected.
    QFile l_file(i_logFilePath);
    if (!l_file.open(QIODevice::ReadOnly))
        return;
    {
        UpdatesOff l_updatesOff(mp_ui->logEdit);
        mp_ui->logEdit->setPlainText(ReadRecords(l_file).join(QLatin1Char('\n')));
    }
    m_logFilePath = i_logFilePath;
    if (actionBar != nullptr) {
        actionBar->RegisterWidget(this, "chat_log");
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ChatLogForm::OnActionTriggered);
    }
}

namespace {

// Reads on to the end of the current line (or of the device), keeping at most i_room more bytes of it in
// io_record; whether anything had to be left out.
bool ReadRestOfLine(QIODevice& io_device, QByteArray& io_record, qint64 i_room)
{
    bool l_cut = false;
    while (!io_record.endsWith('\n') && !io_device.atEnd()) {
        const QByteArray l_piece = io_device.readLine(ChatLogForm::kMaxPieceBytes + 1);
        // A failed read gives nothing although the device is not at its end; without this the loop
        // would not finish.
        if (l_piece.isEmpty())
            break;
        // With room for 10 bytes and 8 already held, a 5-byte piece adds 2 and counts as cut.
        // Further pieces then add nothing, but are still read so that the device ends up at the
        // next line.
        const qint64 l_kept = qMin<qint64>(l_piece.size(), qMax<qint64>(0, i_room - io_record.size()));
        if (l_kept < l_piece.size()) {
            l_cut = true;
            io_record += l_piece.left(static_cast<int>(l_kept));
            // Only the line's end still matters once its room is used up.
            if (l_piece.endsWith('\n'))
                return l_cut;
        } else {
            io_record += l_piece;
        }
    }
    return l_cut;
}

}

QStringList ChatLogForm::ReadRecords(QIODevice& io_device)
{
    QStringList l_records;
    const qint64 l_size = io_device.size();
    if (!io_device.isSequential() && l_size > kMaxLoadedBytes) {
        // A log that has grown for years would stall the window: show its end, and say so.
        io_device.seek(l_size - kMaxLoadedBytes);
        // The seek may land inside a line, even inside a UTF-8 character, so everything up to the
        // next line feed is dropped. A 5 MiB file is read from 1 MiB on, less that first piece.
        QByteArray l_partLine;
        ReadRestOfLine(io_device, l_partLine, 0);
        l_records << QStringLiteral("(This log holds %1 bytes; only its last %2 bytes are shown.)")
                         .arg(l_size)
                         .arg(kMaxLoadedBytes);
    }
    while (!io_device.atEnd()) {
        QByteArray l_record;
        const bool l_cut = ReadRestOfLine(io_device, l_record, kMaxRecordBytes);
        // A blank line still holds its line feed, so an empty record means that nothing more could
        // be read.
        if (l_record.isEmpty())
            break;
        QString l_text = DecodedPiece(l_record);
        // Added after decoding, so that neither the trimming nor a zero byte can take the ellipsis
        // away.
        if (l_cut)
            l_text += QChar(0x2026);
        l_records << l_text;
    }
    return l_records;
}

ChatLogForm::~ChatLogForm()
{
    // The record is keyed by this form's address and would outlive the form. Both the type and the
    // record may be absent, hence the two tests.
    if (d.HasType("chat_log_form") != nullptr) {
        const ItemPtr l_record = d["chat_log_form"]->HasItem(Value(this));
        if (l_record.IsNotNull())
            l_record.Remove();
    }
    delete mp_ui;
}

void ChatLogForm::AppendParagraph(const QString& i_text)
{
    // Plain text: whatever another user wrote into the log stays characters.
    QTextCursor l_cursor(mp_ui->logEdit->document());
    l_cursor.movePosition(QTextCursor::End);
    // The first line goes into the empty block a new document already has; a block inserted before
    // it would leave a blank line on top.
    if (!mp_ui->logEdit->document()->isEmpty())
        l_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    l_cursor.insertText(i_text, QTextCharFormat());
}

void ChatLogForm::AddLine(QString i_line)
{
    // Trimmed as ReadRecords trims, so lines look the same whether loaded or logged live.
    AppendParagraph(i_line.trimmed());
}

void ChatLogForm::ClearMark()
{
    mp_ui->logEdit->setExtraSelections({});
}

void ChatLogForm::OnSearchTextChanged(QString i_text)
{
    // Each edit of the search text starts again from the top and so shows the first match. Both
    // buttons stay off unless MarkFind finds neighbours.
    UpdatesOff l_updatesOff(mp_ui->logEdit);
    mp_ui->logEdit->moveCursor(QTextCursor::Start);
    mp_ui->searchBackButton->setEnabled(false);
    mp_ui->searchForwardButton->setEnabled(false);
    if (!i_text.isEmpty() && mp_ui->logEdit->find(i_text))
        MarkFind();
    else
        ClearMark();
}

void ChatLogForm::OnSearchForward()
{
    UpdatesOff l_updatesOff(mp_ui->logEdit);
    // The cursor stands at the start of the current match, and a search from there would find that
    // match again. In "cat cat" it steps from 0 to 1, and the search then finds the match at 4.
    mp_ui->logEdit->moveCursor(QTextCursor::NextCharacter);
    if (mp_ui->logEdit->find(mp_ui->searchEdit->text()))
        MarkFind();
}

void ChatLogForm::OnSearchBack()
{
    UpdatesOff l_updatesOff(mp_ui->logEdit);
    // No step is needed here: searching back from the start of the current match already leaves
    // that match out.
    if (mp_ui->logEdit->find(mp_ui->searchEdit->text(), QTextDocument::FindBackward))
        MarkFind();
}

// Expects the view's cursor to have the match selected, as a successful find leaves it.
void ChatLogForm::MarkFind()
{
    // The start is counted back from the end: "cat" ending at 10 is marked from 7 to 10.
    const int l_end = mp_ui->logEdit->textCursor().selectionEnd();
    const int l_start = qMax(0, l_end - mp_ui->searchEdit->text().size());

    // The mark is an overlay with the input colours swapped, so the document's own formats stay
    // untouched. Setting the list replaces any earlier mark.
    QTextEdit::ExtraSelection l_mark;
    l_mark.cursor = QTextCursor(mp_ui->logEdit->document());
    l_mark.cursor.setPosition(l_start);
    l_mark.cursor.setPosition(l_end, QTextCursor::KeepAnchor);
    // A missing or unknown colour name paints black.
    const QColor l_text(Settings::Read(SettingKey::ColorInputBackground));
    const QColor l_background(Settings::Read(SettingKey::ColorInputForeground));
    l_mark.format.setForeground(l_text.isValid() ? l_text : QColor(Qt::black));
    l_mark.format.setBackground(l_background.isValid() ? l_background : QColor(Qt::black));
    mp_ui->logEdit->setExtraSelections({l_mark});

    // Must come before the cursor moves below, which drops the selection this call reads.
    MarkSearchButtons();

    // Going to the end first makes the view scroll up to the match, rather than down to it.
    mp_ui->logEdit->moveCursor(QTextCursor::End);
    QTextCursor l_cursor = mp_ui->logEdit->textCursor();
    l_cursor.setPosition(l_start);
    mp_ui->logEdit->setTextCursor(l_cursor);
    mp_ui->logEdit->ensureCursorVisible();
}

void ChatLogForm::MarkSearchButtons()
{
    const QTextCursor l_match = mp_ui->logEdit->textCursor();
    const QString l_text = mp_ui->searchEdit->text();
    // Searching the document instead of the view leaves the view's cursor and selection where they
    // are.
    QTextDocument* lp_document = mp_ui->logEdit->document();
    const bool l_later = !lp_document->find(l_text, l_match.selectionEnd() + 1).isNull();
    const bool l_earlier = !lp_document->find(l_text, l_match.selectionStart(), QTextDocument::FindBackward).isNull();
    mp_ui->searchForwardButton->setEnabled(l_later);
    mp_ui->searchBackButton->setEnabled(l_earlier);
}

void ChatLogForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    // The signal goes to every form connected to the toolbar, so each one picks out its own.
    if (ip_widget != this)
        return;
    if (i_action == QLatin1String("clear_chat_log")) {
        if (!UserPrompt::Question(this, QStringLiteral("Clear log?"),
                                  QStringLiteral("Are you sure you want to erase the contents of this log?"), false))
            return;
        // Only ever a chat log: the path was built from a name that came from the network.
        if (ChatLogFile::IsLogFilePath(m_logFilePath))
            QFile::remove(m_logFilePath);
        mp_ui->logEdit->clear();
    } else if (i_action == QLatin1String("open_log_folder")) {
        // QFileInfo drops the file name, so the folder is opened and not the log itself.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_logFilePath).absolutePath()));
    }
}
