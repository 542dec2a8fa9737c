#pragma once

#include <QTreeWidgetItem>

// A row of the user list: online users first, then names without regard to case, whatever column
// the tree sorts on.
class UserListItemWidget final : public QTreeWidgetItem
{
public:
    explicit UserListItemWidget(QTreeWidget* ip_tree);

    bool operator<(const QTreeWidgetItem& i_other) const override;

private:
    Q_DISABLE_COPY(UserListItemWidget)
};
