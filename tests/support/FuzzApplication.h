#pragma once

#include <QByteArray>
#include <QCoreApplication>

namespace TestSupport {

// The application object a fuzz target's handlers need; made on the first call and kept for the
// life of the program.
inline void StartFuzzApplication(const char* ip_programName)
{
    static int s_argc = 1;
    static QByteArray s_name(ip_programName);
    static char* s_argv[] = {s_name.data(), nullptr};
    static QCoreApplication s_application(s_argc, s_argv);
}

}
