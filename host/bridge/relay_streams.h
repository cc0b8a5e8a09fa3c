#pragma once
// The TCP-like streams the relay opens over a registered session: each is
// carried to the host's own Direct listener on 127.0.0.1, with a credit
// window of 256 KiB in each direction. The HTTP server asks
// IsBridgeRelayConnection whether a loopback connection is one of them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/bridge/bridge_session.h"

namespace marlune {

// Bytes each side may have in flight per stream before credit comes back.
constexpr uint64_t kRelayWindowBytes = 262144;
constexpr size_t kRelayReadBytes = 32768;

// The port of the running Direct listener; 0 when none.
void SetBridgeRelayTarget(uint16_t port);
uint16_t BridgeRelayTarget();

// True only for "127.0.0.1" and the source port of one of our live stream
// connections.
bool IsBridgeRelayConnection(const std::string& address, int port);

// Every binary message of a session's receive loop.
void DispatchRelayFrame(const std::shared_ptr<BridgeSession>& session, std::string_view message);

// True for the call that closed it; notify tells the relay (type 6).
bool CloseRelayStream(const std::shared_ptr<RelayStream>& stream, BridgeSession& session,
                      bool notify);

// At session end: closes every stream without telling the relay, waits at
// most the drain time for their threads, ends the relay connection if one
// still runs after it, and joins them all.
void CloseAllRelayStreams(BridgeSession& session);

}  // namespace marlune
