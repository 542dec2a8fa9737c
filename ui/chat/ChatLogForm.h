#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QIODevice;
class Ui_ChatLogForm;

// A read-only view of one chat log file: what the file held when it opened
// (its tail, for a very large file), then every line logged while it is open.
// Finds text in it, clears the log and opens its folder.
class ChatLogForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatLogForm)

public:
    // A file larger than this shows only its last this many bytes.
    static constexpr qint64 kMaxLoadedBytes = 4 * 1024 * 1024;
    // The file is read this many bytes at a time; a longer line is put together from several reads.
    static constexpr qint64 kMaxPieceBytes = 65535;
    // A longer line shows its start and an ellipsis; the rest of it is skipped, never shown as a line of its own.
    static constexpr qint64 kMaxRecordBytes = 1024 * 1024;

    // The records of a log as the view shows them, one per line, each decoded as UTF-8 up to its first
    // zero byte and trimmed. Of a device larger than kMaxLoadedBytes only the whole lines of its last
    // kMaxLoadedBytes are read, after a first record that says so.
    static QStringList ReadRecords(QIODevice& io_device);

    ChatLogForm(QString i_logFilePath, QWidget* ip_parent);
    ~ChatLogForm() override;

    Ui_ChatLogForm* Ui() const { return mp_ui; }
    QString LogFilePath() const { return m_logFilePath; }

    // Appends one logged line, as plain text.
    void AddLine(QString i_line);

    void MarkFind();
    void MarkSearchButtons();

public slots:
    void OnSearchTextChanged(QString i_text);
    void OnSearchForward();
    void OnSearchBack();
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

private:
    void AppendParagraph(const QString& i_text);
    void ClearMark();

    Ui_ChatLogForm* mp_ui = nullptr;
    QString m_logFilePath;
};
