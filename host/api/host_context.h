#pragma once
// Everything of the running host that the device, status and local-settings
// routes read: the shared host state, the Direct listener, the update
// manager (none in a Remote Desktop seat) and whether the host serves one.

#include <memory>
#include "host/api/direct_controller.h"
#include "host/api/host_state.h"

#include "core/assets/web_asset_table.h"
#include "update/manager/update_manager.h"
#include "update/version/program_version.h"

namespace marlune {

struct HostContext {
    HostContext(HostState& s, DirectController& d) : state(s), direct(d) {}

    HostState& state;
    DirectController& direct;
    std::shared_ptr<UpdateManager> updates;  // null in a seat
    bool seat = false;
    // The browser client's files, the index page among them.
    WebAssetTable assets = EmbeddedWebAssets();

    // Display modes and virtual displays are managed outside a seat.
    bool displayManagement() const { return !seat; }
    UpdateStatus Updates() const {
        if (updates)
            return updates->GetUpdateStatus();
        UpdateStatus idle;
        idle.current = program_version();
        return idle;
    }
};

}  // namespace marlune
