#pragma once
// The relay client: one outgoing WebSocket to the relay server, registered
// under the device key, that carries the relay's streams to the Direct
// listener (relay_streams.h), tells the relay about user activity,
// visibility and the seat, keeps the status record current and reconnects
// with a growing backoff.

namespace marlune {

// Starts the client thread unless it runs.
void StartBridgeClient();
// Stops and joins it.
void StopBridgeClient();
// Ends the running session and starts a new one at once, with fresh
// settings.
void RestartBridgeClient();

// The local user is active (sent at most once a minute; when not
// registered, right after the next welcome).
void BridgeSendActivity();
// The hidden setting changed.
void BridgeAnnounceHidden();
// A seat host's periodic update of its seat state.
void BridgeRefreshSeat();

}  // namespace marlune
