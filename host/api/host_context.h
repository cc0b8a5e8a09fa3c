#pragma once
// Everything of the running host that the device, status and local-settings
// routes read: the shared host state, the Direct listener, the update
// manager (none yet) and whether the host serves a Remote Desktop seat.

#include "host/api/direct_controller.h"
#include "host/api/host_state.h"
#include "host/api/host_updates.h"
#include "core/assets/web_asset_table.h"

namespace marlune {

struct HostContext {
    HostContext(HostState& s, DirectController& d) : state(s), direct(d) {}

    HostState& state;
    DirectController& direct;
    HostUpdates* updates = nullptr;  // null: the program has no update manager
    bool seat = false;
    // The browser client's files, the index page among them.
    WebAssetTable assets = EmbeddedWebAssets();

    // Display modes and virtual displays are managed outside a seat.
    bool displayManagement() const { return !seat; }
    UpdateState Updates() const { return updates ? updates->GetState() : IdleUpdateState(); }
};

}  // namespace marlune
