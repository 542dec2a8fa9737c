#pragma once

#include <QTreeWidgetItem>

// A row of the Transfers tab. Its progress, time left and speed change with every report of a
// running transfer, so they are kept as numbers and their texts are made only when asked for:
// the view asks for the rows it paints, and a tick of thousands of reports formats none of them.
// Setting one of those cells by hand ends its numbers, and the cell shows what was set.
class TransferRow final : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // These tell the view nothing: whoever sets them has it repaint.
    void SetProgress(qint64 i_done, double i_percent);
    void SetTimeLeft(qint64 i_seconds);
    void SetSpeed(qint64 i_bytesPerSecond);
    // Whether the Progress cell shows a bar.
    bool HasProgress() const;

    QVariant data(int i_column, int i_role) const override;
    void setData(int i_column, int i_role, const QVariant& i_value) override;

private:
    enum Part
    {
        PartNone = 0,
        PartProgress = 1,
        PartTimeLeft = 2,
        PartSpeed = 4,
    };

    static Part PartOf(int i_column, int i_role);
    // The value of a cell kept as numbers; invalid for any other cell.
    QVariant NumbersData(int i_column, int i_role) const;

    int m_parts = PartNone;
    qint64 m_done = 0;
    double m_percent = 0.0;
    qint64 m_secondsLeft = 0;
    qint64 m_bytesPerSecond = 0;
};
