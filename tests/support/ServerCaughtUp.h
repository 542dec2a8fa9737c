#pragma once

#include "server/Server.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QtTest>

namespace TestSupport {

// Waits until the server double has every frame the client sent it before: a user added now (code
// 5) goes out after them. False when it never came. Header-only: the test support library does not
// link the server.
inline bool ServerCaughtUp(Server& io_server, const TestServer& i_testServer)
{
    static int s_flush = 0;
    const QString l_flush = QStringLiteral("flush %1").arg(++s_flush);
    io_server.AddUser(l_flush);
    return QTest::qWaitFor(
        [&]() {
            for (const TestServer::Frame& l_frame : i_testServer.FramesWithCode(5))
                if (ServerBytes::FirstText(l_frame.payload) == l_flush)
                    return true;
            return false;
        },
        kSlowMachineWaitMs);
}

}
