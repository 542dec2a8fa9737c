#include "toolkit/ItemLogDialog.h"

#include "store/graph/PathNode.h"
#include "store/Store.h"
#include "toolkit/DiagnosticsForm.h"
#include "ui_ItemLogDialog.h"

#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>

namespace {

// The area a view shows, kept apart from the tab title, which Qt reads for mnemonics.
constexpr char s_areaProperty[] = "log_area";

// Record texts come from the network: always plain text, never markup.
void AppendPlainParagraph(QTextBrowser* ip_view, const QString& i_line)
{
    QTextCursor l_cursor(ip_view->document());
    l_cursor.movePosition(QTextCursor::End);
    if (!ip_view->document()->isEmpty())
        l_cursor.insertBlock();
    l_cursor.insertText(i_line);
}

QString TabTitle(QString i_area)
{
    return i_area.replace('&', "&&");
}

}

ItemLogDialog::ItemLogDialog(ItemPtr i_item, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_ItemLogDialog>())
    , m_item(i_item)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    Type* lp_recordType = d.HasType(DiagnosticsForm::RecordType);
    // Only an item of a loggable type can carry records.
    const bool l_loggable =
        m_item.IsNotNull() && lp_recordType && lp_recordType->FindRelation(m_item.GetType()) != nullptr;
    if (l_loggable) {
        // Any record that gets connected to this item. The log connects a record to its item after
        // all of its fields, so the handler always meets a complete record.
        auto* lp_root = new PathNode(&d, DiagnosticsForm::RecordType);
        new PathNode(lp_root, m_item, ConnectedTrigger);
        d.AddPathEventHandler(lp_root, new EventHandler<ItemLogDialog, ItemPtr>(this, &ItemLogDialog::OnItemLog));
    }

    mp_allView = new QTextBrowser(this);
    mp_ui->logTabWidget->addTab(mp_allView, tr("All"));

    if (!l_loggable)
        return;
    const ItemSet::ItemList l_records =
        m_item.GetItems(DiagnosticsForm::RecordType).SortNumericBy(DiagnosticsForm::RecordOrderType, true);
    for (const ItemPtr& l_record : l_records)
        OnItemLog(l_record);
}

ItemLogDialog::~ItemLogDialog() = default;

QTextBrowser* ItemLogDialog::AreaView(const QString& i_area)
{
    QTabWidget* lp_tabs = mp_ui->logTabWidget;
    // "All" is no area's tab, even for an area of that name.
    for (int l_index = 1; l_index < lp_tabs->count(); ++l_index) {
        QTextBrowser* lp_view = qobject_cast<QTextBrowser*>(lp_tabs->widget(l_index));
        if (lp_view && lp_view->property(s_areaProperty).toString() == i_area)
            return lp_view;
    }
    auto* lp_view = new QTextBrowser(this);
    lp_view->setProperty(s_areaProperty, i_area);
    lp_tabs->addTab(lp_view, TabTitle(i_area));
    return lp_view;
}

QString ItemLogDialog::RecordLine(ItemPtr i_record)
{
    return DiagnosticsForm::FormatLine(i_record[DiagnosticsForm::RecordTimeType].AsString(),
                                       i_record[DiagnosticsForm::RecordLevelType].AsInt(),
                                       i_record[DiagnosticsForm::RecordTextType].AsString());
}

void ItemLogDialog::OnItemLog(ItemPtr i_record)
{
    if (i_record.IsNull())
        return;
    const QString l_line = RecordLine(i_record);
    AppendPlainParagraph(AreaView(i_record[DiagnosticsForm::RecordAreaType].AsString()), l_line);
    AppendPlainParagraph(mp_allView, l_line);
}
