/*
 * Shows the short texts users have put on one room's wall and sends the user's own. The
 * constructor draws the wall once, then hangs two path handlers on the store that lead back to
 * UpdateText when a ticker comes or goes. Text typed in the entry only goes out to the server; it
 * is drawn when the store reports it as a ticker.
 */
#include "ui/chat/RoomWallForm.h"

#include "server/Server.h"
#include "store/base/GeneralFunctions.h"
#include "store/SettingKeys.h"
#include "store/Store.h"
#include "ui/chat/ChatLine.h"
#include "ui_RoomWallForm.h"

#include <QTextCursor>
#include <QTimer>

RoomWallForm::RoomWallForm(QString i_room, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui_RoomWallForm)
    , m_roomName(i_room)
{
    mp_ui->setupUi(this);
    mp_ui->lineEdit->setPlaceholderText(
        QStringLiteral("Your text on the wall of %1: type it and press Enter (it replaces your earlier one)")
            .arg(m_roomName));
    UpdateText();

    // Both paths start from or end at this one room item, so other rooms' walls do not redraw this
    // one. The first also names the user, text and order, which are what UpdateText reads for a
    // row.
    const ItemPtr l_room = d["room"]->GetItem(Value(m_roomName));
    PathNode* lp_ticker = new PathNode(&d, "room_ticker");
    new PathNode(lp_ticker, l_room, ConnectedTrigger);
    for (const char* lp_type : {"user", "room_ticker_text", "room_ticker_order"})
        new PathNode(lp_ticker, lp_type, ConnectedTrigger);
    d.AddPathEventHandler(lp_ticker, new EventHandler<RoomWallForm, ItemPtr>(this, &RoomWallForm::OnNewTicker));

    // A replaced or dropped ticker leaves the wall too.
    PathNode* lp_gone = new PathNode(l_room);
    new PathNode(lp_gone, "room_ticker", NotConnectedExclusiveTrigger);
    d.AddPathEventHandler(lp_gone, new EventHandler<RoomWallForm, ItemPtr>(this, &RoomWallForm::OnTickerGone));
}

RoomWallForm::~RoomWallForm()
{
    // RoomsForm::OpenWall finds an open wall through this record, which holds the widget's bare
    // address. Left behind, it would hand out a deleted widget.
    if (d.HasType("room_wall_form") != nullptr) {
        const ItemPtr l_record = d["room_wall_form"]->HasItem(Value(this));
        if (l_record.IsNotNull())
            l_record.Remove();
    }
    delete mp_ui;
}

void RoomWallForm::UpdateText()
{
    QTextBrowser* lp_view = mp_ui->textBrowser;
    // Painting stays off until the last line, so a return added in between would leave the view
    // frozen.
    lp_view->setUpdatesEnabled(false);
    lp_view->clear();

    const ItemPtr l_room = d["room"]->GetItem(Value(m_roomName));
    const ItemSet::ItemList l_tickers = l_room.GetItems("room_ticker").SortNumericBy("room_ticker_order", false);
    const QString l_colour = ChatLine::FontTag(SettingKey::ColorChatUsername);
    QString l_html;
    // An empty box says nothing to someone who has never seen a wall.
    if (l_tickers.empty())
        l_html = QStringLiteral("<p>No one has written on the wall of %1 yet. A room's wall holds one short text "
                                "per user, newest first; write yours in the field below.</p>")
                     .arg(EscapeHTML(m_roomName));
    l_html += QStringLiteral("<table>");
    bool l_white = true;
    for (const ItemPtr& l_ticker : l_tickers) {
        l_html += l_white ? QStringLiteral("<tr width=\"%100\"><td bgcolor=#ffffff>")
                          : QStringLiteral("<tr width=\"%100\"><td bgcolor=#d3d3d3>");
        l_white = !l_white;
        l_html += QStringLiteral("<b><big>") + EscapeHTML(l_ticker["room_ticker_text"].AsString()) +
                  QStringLiteral("</big></b>") + l_colour + QStringLiteral(" -") +
                  EscapeHTML(l_ticker["user"].AsString()) + QStringLiteral("</font></td></tr>");
    }
    l_html += QStringLiteral("</table>");
    lp_view->append(l_html);

    // Appending can leave the view scrolled to its end; position 0 brings the newest text back
    // into sight.
    QTextCursor l_cursor = lp_view->textCursor();
    l_cursor.setPosition(0);
    lp_view->setTextCursor(l_cursor);
    lp_view->setUpdatesEnabled(true);
}

void RoomWallForm::OnNewTicker(ItemPtr)
{
    UpdateText();
}

void RoomWallForm::OnTickerGone(ItemPtr)
{
    // With this as context, a waiting rebuild is dropped if the form is deleted first.
    QTimer::singleShot(0, this, &RoomWallForm::UpdateText);
}

void RoomWallForm::OnEnterPressed()
{
    const QString l_text = mp_ui->lineEdit->text().trimmed();
    // Blank input is not sent, so it cannot replace the user's earlier text.
    if (l_text.isEmpty())
        return;
    if (gp_server != nullptr)
        gp_server->SetRoomTicker(m_roomName, l_text);
    mp_ui->lineEdit->clear();
}
