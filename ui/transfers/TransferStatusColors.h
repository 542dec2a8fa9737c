#pragma once

#include <QString>

class QBrush;
class QTreeWidgetItem;

// The colours of the Transfers tab's rows by status: finished, running, waiting, failed and any
// other, each from its colour setting, which the user may change at any time.
class TransferStatusColors final
{
public:
    TransferStatusColors() = delete;

    // The colour setting of a status word.
    static const char* SettingOf(const QString& i_word);
    // The brush of a colour setting, made once per text the setting holds.
    static const QBrush& BrushOf(const char* ip_settingKey);
    // Draws every column of the row in the colour of the status.
    static void Paint(QTreeWidgetItem* ip_row, const QString& i_word);
};
