/*
 * Composes chat lines as HTML for a text view and as plain text for the log. ShowChat takes a line
 * through both: an action becomes a status line, other text an ordinary one, shown through Append
 * and passed to the caller's log function. For the view, text goes through OneLine, then
 * EscapeHTML, and only then gets its tags and links. The caller owns the active flag and last chat
 * time that ShowChat sets and EndQuietChat reads, so both need the same pair.
 */
#include "ui/chat/ChatLine.h"

#include "store/base/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "ui/chat/ChatClock.h"

#include <QColor>
#include <QLocale>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

namespace {

const QString kLongFormat = QStringLiteral("MMM d h:mm:ss ap");
const QString kShortFormat = QStringLiteral("h:mm:ss");

}

QString ChatLine::LongTime(const QDateTime& i_time)
{
    return QLocale::c().toString(i_time, kLongFormat);
}

QString ChatLine::ShortTime(const QDateTime& i_time)
{
    return QLocale::c().toString(i_time, kShortFormat);
}

QString ChatLine::FontTag(const char* ip_colourKey)
{
    // The colour goes into an attribute: only a real colour name may.
    const QString l_colour = Settings::Read(ip_colourKey);
    // The quote test keeps the value inside its attribute. A refused value still gives a whole
    // tag, so the closing tag the callers add has its partner.
    const QString l_safe =
        QColor::isValidColor(l_colour) && !l_colour.contains(QLatin1Char('"')) ? l_colour : QString();
    return QStringLiteral("<font color=\"%1\">").arg(l_safe);
}

QString ChatLine::StatusLine(const QString& i_text)
{
    return ConvertLinks(QStringLiteral("* ") + FontTag(SettingKey::ColorChatStatus) + EscapeHTML(OneLine(i_text)) +
                        QStringLiteral("</font>"));
}

bool ChatLine::IsActionLine(const QString& i_chat, QString& o_action)
{
    const QString l_trimmed = i_chat.trimmed();
    // The trim has taken trailing blanks, so "/me" with nothing after it is an ordinary line and
    // o_action stays as it was. "/me  waves " gives "waves".
    if (!l_trimmed.startsWith(QLatin1String("/me ")))
        return false;
    o_action = l_trimmed.mid(4).trimmed();
    return true;
}

QString ChatLine::Stamp(const QString& i_mode, const QDateTime& i_time)
{
    QString l_time;
    if (i_mode == QLatin1String("per_message_short"))
        l_time = ShortTime(i_time);
    else if (i_mode == QLatin1String("per_message_long"))
        l_time = LongTime(i_time);
    else
        return QString();
    return QStringLiteral("[") + FontTag(SettingKey::ColorChatTimestamp) + l_time + QStringLiteral("</font>]");
}

QString ChatLine::OrdinaryLine(const QString& i_mode, const QDateTime& i_time, const QString& i_user,
                               const QString& i_text)
{
    return ConvertLinks(Stamp(i_mode, i_time) + QStringLiteral("[") + FontTag(SettingKey::ColorChatUsername) +
                        EscapeHTML(OneLine(i_user)) + QStringLiteral("</font>] ") + EscapeHTML(OneLine(i_text)));
}

QString ChatLine::LogLine(const QDateTime& i_time, const QString& i_user, const QString& i_text)
{
    // One arg call fills all three places in a single pass, so a "%1" in what a user wrote stays
    // as typed; chained calls would replace it.
    return QStringLiteral("[%1][%2] %3").arg(LongTime(i_time), OneLine(i_user), OneLine(i_text));
}

QString ChatLine::ActionLogLine(const QDateTime& i_time, const QString& i_actionText)
{
    return QStringLiteral("[%1] * %2").arg(LongTime(i_time), OneLine(i_actionText));
}

QString ChatLine::OneLine(QString i_text)
{
    constexpr ushort kControlPictures = 0x2400;
    constexpr ushort kDeletePicture = 0x2421;
    for (QChar& l_char : i_text) {
        const ushort l_code = l_char.unicode();
        // The breaks are tested before the ranges below, which would otherwise take 0x85 and 0x1c
        // to 0x1e. Each character gives one character, so the length stays: ESC, 0x1b, becomes
        // 0x2400 + 0x1b = 0x241b.
        if (l_code == '\n' || l_code == '\r' || l_code == 0x0b || l_code == 0x0c || l_code == 0x1c || l_code == 0x1d ||
            l_code == 0x1e || l_code == 0x85 || l_code == QChar::LineSeparator || l_code == QChar::ParagraphSeparator ||
            l_code == 0xfdd0 || l_code == 0xfdd1)
            l_char = QLatin1Char(' ');
        else if (l_code == 0 || (l_code >= 0x80 && l_code < 0xa0))
            l_char = QChar(QChar::ReplacementCharacter);
        else if (l_code < 0x20 && l_code != '\t')
            l_char = QChar(kControlPictures + l_code);
        else if (l_code == 0x7f)
            l_char = QChar(kDeletePicture);
    }
    return i_text;
}

void ChatLine::Append(QTextBrowser* ip_view, const QString& i_html)
{
    const QString l_export = ip_view->document()->toHtml();
    if (l_export.size() <= kMaxViewHtml) {
        ip_view->append(i_html);
        return;
    }
    // Cutting after a line end keeps the rest in whole lines: if an export of 250001 characters
    // has its first line end from 50000 on at 50120, the last 199880 stay.
    const int l_lineEnd = l_export.indexOf(QLatin1Char('\n'), kTrimmedHtml);
    const QString l_kept = l_lineEnd < 0 ? l_export.mid(kTrimmedHtml) : l_export.mid(l_lineEnd + 1);
    ip_view->setUpdatesEnabled(false);
    ip_view->clear();
    ip_view->append(l_kept);
    ip_view->append(i_html);
    ip_view->setUpdatesEnabled(true);
}

bool ChatLine::IsOpenableLink(const QUrl& i_url)
{
    const QString l_scheme = i_url.scheme().toLower();
    return i_url.isValid() && (l_scheme == QLatin1String("http") || l_scheme == QLatin1String("https") ||
                               l_scheme == QLatin1String("ftp"));
}

QString ChatLine::TabTitle(QString i_name)
{
    if (i_name.size() > kLongestTitle) {
        // One place goes to the ellipsis: a name of 40 characters keeps 31, or 30 if the 31st is
        // the first half of a pair.
        int l_kept = kLongestTitle - 1;
        // Never half of a character written as two.
        if (i_name.at(l_kept - 1).isHighSurrogate())
            --l_kept;
        i_name = i_name.left(l_kept) + QChar(0x2026);
    }
    // Doubled after the cut, which could otherwise split a "&&".
    return i_name.replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool ChatLine::ShowChat(QTextBrowser* ip_view, const std::function<void(const QString&)>& i_log, bool& io_chatActive,
                        QDateTime& o_lastChatTime, const QString& i_user, const QString& i_chat)
{
    const QDateTime l_now = ChatClock::Now();
    QString l_action;
    // An action leaves the flag and the last time alone, so it neither starts a chat nor puts off
    // its end.
    if (IsActionLine(i_chat, l_action)) {
        const QString l_text = QStringLiteral("%1 %2").arg(i_user, l_action);
        Append(ip_view, StatusLine(l_text));
        i_log(ActionLogLine(l_now, l_text));
        return false;
    }

    const QString l_mode = Settings::Read(SettingKey::ChatTimestamps);
    o_lastChatTime = l_now;
    if (!io_chatActive) {
        io_chatActive = true;
        if (l_mode == QLatin1String("activity_based"))
            Append(ip_view, StatusLine(QStringLiteral("Chat started ") + LongTime(l_now)));
    }
    Append(ip_view, OrdinaryLine(l_mode, l_now, i_user, i_chat));
    i_log(LogLine(l_now, i_user, i_chat));
    return true;
}

void ChatLine::EndQuietChat(QTextBrowser* ip_view, bool& io_chatActive, const QDateTime& i_lastChatTime)
{
    // With the last line at 10:00:00, a call at 10:04:59 does nothing and one at 10:05:00 ends the
    // chat. The cleared flag keeps later calls from repeating the notice.
    if (!io_chatActive || i_lastChatTime.msecsTo(ChatClock::Now()) < kChatPeriodMs)
        return;
    io_chatActive = false;
    // Stamped with the last line's time alone, a chat of one line ended at the minute it started: the
    // stamp says when the chat was seen to end, and when its last line came.
    if (Settings::Read(SettingKey::ChatTimestamps) == QLatin1String("activity_based"))
        Append(ip_view, StatusLine(QStringLiteral("Chat ended %1 (last message %2)")
                                       .arg(LongTime(ChatClock::Now()), LongTime(i_lastChatTime))));
}
