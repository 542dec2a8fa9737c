#pragma once

#include "toolkit/ColumnFit.h"

#include <QVector>

class QTreeWidget;
class TransferValueColumns;

// The columns of the Transfers tab's trees: their titles, the designed widths with the widest
// texts each holds, the drawn progress bar, and which columns give way to the file's name.
class TransferColumns final
{
public:
    TransferColumns() = delete;

    static constexpr int kDownloadColumnCount = 9;
    static constexpr int kUploadColumnCount = 8;

    // The designed widths of the columns, with what each shows, in the order of TransfersForm::Column.
    static QVector<ColumnFit::Column> Fits();
    // Titles, default widths, the bar's painter and the fit of names and values of a tree.
    static void SetUp(QTreeWidget* ip_tree, bool i_downloads, TransferValueColumns& io_values);
};
