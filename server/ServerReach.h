#pragma once

#include <functional>

// Whether the client is logged in to the server now, as the views ask it: a view that says why
// nothing comes (a download waiting, a search not sent) tells "not connected" apart from a user
// who is away. Tests set their own answer.
class ServerReach final
{
public:
    ServerReach() = delete;

    static bool IsLoggedIn();
    // An empty function asks the server connection again.
    static void SetProbe(std::function<bool()> i_probe);
};
