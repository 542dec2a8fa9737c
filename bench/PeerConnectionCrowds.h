// The cases of the peer connection benchmark in which crowds of strangers hold or churn the client's
// connections, and well-behaved peers come among them.
#pragma once

#include "bench/PeerConnectionBench.h"

namespace PeerConnectionBench {

constexpr int kFullCap = 4096;
constexpr int kCrowdRequestsEach = 500;

// 64 silent sockets from one address, reopened as they close, up to 2,000 attempts.
void SilentSockets(Context& io_context);
// Where cycled silent addresses lie: 250 a network from 127.0.20.1, each in a network of its own
// (127.1.0.1, 127.1.1.1, ...), or inside the newcomers' own network (127.0.8.101-250).
enum class SilentSpread
{
    Packed,
    OneANetwork,
    InsideNewcomers
};

// 256 silent connections, and a well-behaved newcomer once a second among them. i_cycledAddresses: 0,
// each connection from an address of its own; otherwise each reopened from the next of that many.
void NewcomersAmongSilentAddresses(Context& io_context, int i_speakAfterMs = 0, int i_cycledAddresses = 0,
                                   SilentSpread i_spread = SilentSpread::Packed);
// 64 connections from addresses of their own, each sending the first half of a handshake of the
// greatest length the client takes, held 10 s.
void HalfSentHandshakes(Context& io_context);
// 1,200 identified connections from 200 addresses.
void IdentifiedCrowd(Context& io_context);
// The full cap of connections, then replacements of them.
void ChurnAtTheCap(Context& io_context);
// 40 well-behaved peers behind one address.
void BehindOneAddress(Context& io_context);
// 792 connections from 24 addresses all saying the same name.
void ManyMallories(Context& io_context);
// One name holding 20 connections that flood the upload queue, and neighbours behind its address.
void OneNameManyConnections(Context& io_context);
// A minute of hostile traffic from 127.0.0.1, then a well-behaved peer from there.
void HostileLoopback(Context& io_context, int i_seconds);
// A crowd of addresses sending short queue requests for files we do not share, 40 each every 100 ms;
// then a friend from another address queues 50 shared files and asks his place for each.
void QueueFloodBesideAFriend(Context& io_context, int i_addresses, int i_namesEach, int i_nameLength);
// Before the client starts: it logs, to its window and to its files.
void PeerLogOn(Context& io_context);

}
