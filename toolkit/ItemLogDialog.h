#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDialog>

#include <memory>

class QTextBrowser;
class Ui_ItemLogDialog;

// The log records the diagnostics log attached to one item (a user): all of them in "All", and
// each area's in a tab of its own, in the order they were made. Records made while the dialog is
// open are added as they come. Deletes itself when closed.
class ItemLogDialog final : public QDialog, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ItemLogDialog)

public:
    explicit ItemLogDialog(ItemPtr i_item, QWidget* ip_parent = nullptr);
    ~ItemLogDialog() override;

    // Shows one record at the end of "All" and of its area's tab.
    void OnItemLog(ItemPtr i_record);

    Ui_ItemLogDialog* Form() const { return mp_ui.get(); }
    // The record's line as the diagnostics window shows it: "[time] " + indentation + text.
    static QString RecordLine(ItemPtr i_record);

private:
    QTextBrowser* AreaView(const QString& i_area);

    std::unique_ptr<Ui_ItemLogDialog> mp_ui;
    ItemPtr m_item;
    QTextBrowser* mp_allView = nullptr;
};
