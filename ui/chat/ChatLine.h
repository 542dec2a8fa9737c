#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class QTextBrowser;
class QUrl;

// How the room and private chat views compose their lines: time stamps, chat,
// action and status lines, the text handed to the chat log, and the bounded
// appending to a view. Everything another user wrote is escaped here before it
// becomes rich text.
class ChatLine final
{
public:
    // A view's HTML export above this many characters loses its oldest part.
    static constexpr int kMaxViewHtml = 250000;
    static constexpr int kTrimmedHtml = 50000;
    // Chat quiet this long has ended.
    static constexpr qint64 kChatPeriodMs = 300000;

    ChatLine() = delete;

    // "MMM d h:mm:ss ap" and "h:mm:ss" in the C locale (English months, "am"/"pm").
    static QString LongTime(const QDateTime& i_time);
    static QString ShortTime(const QDateTime& i_time);

    // An opening font tag in the colour of the setting; a value that is not a
    // colour name gives an empty colour.
    static QString FontTag(const char* ip_colourKey);

    // "* " and the escaped text in the status colour, links made clickable.
    static QString StatusLine(const QString& i_text);
    // Whether the text, trimmed, is an action ("/me " and more); the action text,
    // trimmed again, in o_action.
    static bool IsActionLine(const QString& i_chat, QString& o_action);
    // The stamp of an ordinary line in the given time-stamp mode.
    static QString Stamp(const QString& i_mode, const QDateTime& i_time);
    // Stamp, bracketed user name and text, escaped, links made clickable.
    static QString OrdinaryLine(const QString& i_mode, const QDateTime& i_time, const QString& i_user,
                                const QString& i_text);

    // The log file's forms, with the name and text made OneLine.
    static QString LogLine(const QDateTime& i_time, const QString& i_user, const QString& i_text);
    static QString ActionLogLine(const QDateTime& i_time, const QString& i_actionText);
    // What another user wrote, made one harmless line for a view or a log: every character that
    // rich text or a text file takes as a line or paragraph break becomes a blank, so nobody can
    // start a line that looks like someone else's; NUL, which would cut the text short, becomes
    // U+FFFD; the other control characters become their visible pictures (ESC as U+241B, C1
    // controls as U+FFFD), so a log read in a terminal runs nobody's escape sequences. Tabs stay.
    static QString OneLine(QString i_text);

    // Appends one paragraph of HTML; when the view's export has grown past
    // kMaxViewHtml its oldest kTrimmedHtml characters (to the next line end)
    // go first.
    static void Append(QTextBrowser* ip_view, const QString& i_html);

    // Shows and logs one line another user wrote in a chat view: an action as a status line, else an
    // ordinary line, the first after a quiet spell opened by "Chat started" in the activity-based mode.
    // Returns false for an action, which is no news to alert about.
    static bool ShowChat(QTextBrowser* ip_view, const std::function<void(const QString&)>& i_log, bool& io_chatActive,
                         QDateTime& o_lastChatTime, const QString& i_user, const QString& i_chat);
    // Closes an active chat that has been quiet for kChatPeriodMs, with "Chat ended" in the
    // activity-based mode.
    static void EndQuietChat(QTextBrowser* ip_view, bool& io_chatActive, const QDateTime& i_lastChatTime);

    // Only web and ftp addresses are opened from a chat view.
    static bool IsOpenableLink(const QUrl& i_url);

    // "&" doubled, for tab titles and menu entries that would otherwise take it
    // as a shortcut mark; a name longer than kLongestTitle characters cut at its end, so that one
    // long name does not take the whole tab bar (the full name goes in the tab's tool tip).
    static QString TabTitle(QString i_name);
    static constexpr int kLongestTitle = 32;
};
