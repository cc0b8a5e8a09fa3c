#pragma once
// The remote-control routes: a viewer's wishes to block the local input,
// show the privacy screen and switch the clipboard off (kept in its session
// entry, held by a 15 s lease the viewer renews), their reconciliation into
// the one state the host applies, the hand-back of the screen, Ctrl+Alt+Del
// and elevation.
//
// Lock order: the process-wide apply mutex, then the table's mutex. Texts to
// sessions go out with neither held.

#include <cstdint>
#include <memory>
#include <string>

#include "host/api/host_state.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace marlune {

// How long a flag holds without a renewal from its viewer.
constexpr uint64_t kControlLeaseMs = 15000;

struct SessionControls {
    bool blockInput = false;
    bool privacy = false;
    bool clipboardDisabled = false;
};

// The OR of each flag over the table; the caller holds the table's mutex.
SessionControls CombinedSessionControls(const SessionTable& table);
// Under the table's mutex, whether any session has the clipboard off.
bool ClipboardDisabledByAnySession(HostState& state);
// Blocking or privacy is set and more than 15000 ms have passed since the
// lease was renewed.
bool ControlLeaseExpired(const SessionControls& flags, uint64_t leaseTick, uint64_t now);
// {"type":"session-controls","blockInput":..,"privacy":..,"clipboard":..,
// "leaseMs":15000[,"reason":..]}; clipboard is true while it is on.
std::string SessionControlsMessage(const SessionControls& flags, const char* reason = nullptr);

// Drops the flags of viewers whose lease ran out, applies what the
// remaining ones want and withdraws what could not be applied, telling each
// viewer whose flags changed. Called by the controls route, on every
// monitor tick and once at shutdown.
void ApplySessionControls(HostState& state);

// POST /api/sessions/{session}/controls, after the session lookup.
void HandleControlsRoute(HostState& state, const std::shared_ptr<RtcSession>& session,
                         const HttpRequest& request, HttpResponse& response);
// GET and POST /api/control-state.
void HandleControlStateRoute(HostState& state, bool direct, const HttpRequest& request,
                             HttpResponse& response);
// POST /api/sas.
void HandleSasRoute(HostState& state, HttpResponse& response);
// POST /api/elevate.
void HandleElevateRoute(HostState& state, HttpResponse& response);

}  // namespace marlune
