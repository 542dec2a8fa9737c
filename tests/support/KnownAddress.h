#pragma once

#include "store/Store.h"

#include <QHostAddress>
#include <QString>

namespace TestSupport {

// Records in the store what the server's answer to an address request (code 3) would: the user's
// address and ports. A connection that names the user is then taken at its word when it comes from
// that address, as it is once the server has vouched for it. Header-only: the test support library
// does not link the store.
inline void KnowAddress(const QString& i_user, const QHostAddress& i_address = QHostAddress(QHostAddress::LocalHost),
                        int i_port = 0)
{
    ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    l_user.Connect(d["user_address"]->GetItem(Value(i_address.toIPv4Address())));
    l_user.Connect(d["user_port"]->GetItem(Value(i_port)));
    l_user.Connect(d["user_obfuscated_port"]->GetItem(Value(0)));
}

}
