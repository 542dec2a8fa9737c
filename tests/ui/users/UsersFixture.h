/*
 * Makes the store types, managers and forms one after another, and takes them down by hand in the
 * destructor instead of leaving that to the order of the members. DataLoaded is called only after
 * both forms have had their Init. Tests reach the objects through the public members or through
 * globals such as d.
 */
#pragma once

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/RecordingAlerts.h"
#include "tests/support/UnsentPeerMessages.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/EventToolBar.h"
#include "transfers/TransferQueueManager.h"
#include "ui/users/SharesForm.h"
#include "ui/users/UserListForm.h"
#include "ui/users/UserNoteDialog.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtEndian>

#include <memory>

// The managers and forms that the users and browsing views live among, built once per test program
// in start-up order, with the data loaded empty.
class UsersFixture final
{
public:
    UsersFixture()
    {
        qRegisterMetaType<std::string>("std::string");
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_server = std::make_unique<Server>();
        mp_messenger = std::make_unique<PeerMessenger>();
        new SharedFoldersManager(&m_owner);
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_eventToolBar = std::make_unique<EventToolBar>();
        // The alerts object is given pointers to m_popups and m_sounds. Both are declared after
        // the tool bar and would be destroyed before it, so the destructor resets the tool bar
        // while they still exist.
        mp_eventToolBar->SetEnvironment(std::make_unique<TestSupport::RecordingAlerts>(&m_popups, &m_sounds));
        mp_transfers = std::make_unique<TransferQueueManager>();
        d.NewType("user_note", PrimacyPassing, false, true);
        d["user"]->RelateToType(d["user_note"], Many, One);
        mp_shares = std::make_unique<SharesForm>(nullptr);
        mp_shares->Init();
        mp_userList = std::make_unique<UserListForm>(nullptr);
        mp_userList->Init();
        UserNoteDialog::Init();
        mp_transfers->DataLoaded();
        mp_userList->DataLoaded();
    }

    ~UsersFixture()
    {
        // Widgets waiting on deleteLater go first, while the managers and the store items are
        // still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mp_userList.reset();
        mp_shares.reset();
        d.RemoveAllItems();
        mp_transfers.reset();
        mp_eventToolBar.reset();
        mp_actionBar.reset();
        // Deleting a QObject takes it off its parent's list, so m_owner does not delete it a
        // second time.
        delete sharedFoldersManager;
        mp_messenger.reset();
        mp_server.reset();
        mp_dataSaver.reset();
    }

    // The codes of the messages waiting for the user, in order.
    static QList<quint32> SentCodes(const QString& i_user)
    {
        QList<quint32> l_codes;
        // The code is the first four bytes, lowest first: 04 00 00 00 gives 4. A shorter message
        // gives 0 instead of a read past its end.
        for (const QByteArray& l_message : TestSupport::UnsentPeerMessages(i_user))
            l_codes.append(l_message.size() >= 4 ? qFromLittleEndian<quint32>(l_message.constData()) : 0);
        return l_codes;
    }

    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_owner;
    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<EventToolBar> mp_eventToolBar;
    std::unique_ptr<TransferQueueManager> mp_transfers;
    std::unique_ptr<SharesForm> mp_shares;
    std::unique_ptr<UserListForm> mp_userList;
    QStringList m_popups;
    QStringList m_sounds;
};
