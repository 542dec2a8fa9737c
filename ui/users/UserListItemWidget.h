#pragma once

#include "toolkit/NameOrder.h"

#include <QTreeWidgetItem>

// A row of the user list: online users first, then names as people read them (NameOrder), whatever
// column the tree sorts on.
class UserListItemWidget final : public QTreeWidgetItem
{
public:
    explicit UserListItemWidget(QTreeWidget* ip_tree);

    bool operator<(const QTreeWidgetItem& i_other) const override;
    void setData(int i_column, int i_role, const QVariant& i_value) override;

private:
    Q_DISABLE_COPY(UserListItemWidget)

    NameOrder::RowKeys m_keys;
};
