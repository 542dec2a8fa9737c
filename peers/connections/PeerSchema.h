#pragma once

class Data;

// The store types and relations of users' connections, attempts, queued messages and searches.
namespace PeerSchema {

// Needs the server's schema (user) declared first.
void Declare(Data& io_data);

}
