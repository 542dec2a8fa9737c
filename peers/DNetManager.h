#pragma once

#include "store/Store.h"

#include <QObject>

// The client's place in the network's distributed search tree: its parent, the candidates for it and
// its children. Its state lives in the store and none of it is saved. One instance, dnetManager.
class DNetManager final : public QObject, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(DNetManager)

public:
    // Needs the configuration types and the server schema (user) declared.
    DNetManager();
    ~DNetManager() override;

    // The manager's own key-value pairs ("dnet_parent_user", "dnet_level", ...): dnet_global items
    // connected to at most one dnet_value.
    static constexpr char kKeyType[] = "dnet_global";
    static constexpr char kValueType[] = "dnet_value";

private:
    void CreateData();
};

// The one DNetManager, null while none exists.
extern DNetManager* dnetManager;
