#pragma once

#include <QIcon>
#include <QString>
#include <QCollatorSortKey>
#include <QTreeWidgetItem>

#include <optional>

// One user row of a room tab. The name, flag, files and speed are kept as
// plain values and turned into cell text only when the view asks for it, so
// that a row of a large room costs little to make. The flag, note, files and
// speed columns sort by the user's present values, not by what the cells
// show; the other columns by name, without regard to case.
class QRoomUserListItemWidget final : public QTreeWidgetItem
{
public:
    enum Column
    {
        ColumnBlank = 0,
        ColumnFlag = 1,
        ColumnName = 2,
        ColumnNote = 3,
        ColumnFiles = 4,
        ColumnSpeed = 5
    };

    // A top-level row of the view; a null view makes a row to be added later.
    explicit QRoomUserListItemWidget(QTreeWidget* ip_view);

    // The name, with its sort key made once for the view's sorts (NameOrder).
    void SetName(const QString& i_name);
    const QString& Name() const { return m_name; }
    // The user's country code with its flag, shared files and average speed in bytes per second.
    void SetStatistics(const QString& i_countryCode, const QIcon& i_flag, qint64 i_files, qint64 i_speed);
    void SetNote(bool i_noted);
    bool HasNote() const { return m_noted; }
    qint64 Speed() const { return m_speed; }
    qint64 Files() const { return m_files; }

    QVariant data(int i_column, int i_role) const override;
    bool operator<(const QTreeWidgetItem& i_other) const override;

private:
    Q_DISABLE_COPY(QRoomUserListItemWidget)

    QString m_name;
    std::optional<QCollatorSortKey> m_nameKey;
    QString m_countryCode;
    QIcon m_flag;
    qint64 m_files = 0;
    qint64 m_speed = 0;
    bool m_noted = false;
};
