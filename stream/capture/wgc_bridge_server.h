#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "stream/capture/capture_system.h"
#include "stream/capture/wgc_bridge_protocol.h"

namespace marlune {

struct BridgeServerOptions {
    uint32_t session = 0;  // login session whose socket is served
    // Finds the display a request names (by device name and adapter LUID);
    // false when there is none. The default enumerates the displays.
    std::function<bool(const std::string& deviceName, uint64_t luid, uint64_t* monitor)>
        findDisplay;
    // The window-capture runtime for one connection; null when missing.
    std::function<std::unique_ptr<WgcRuntime>()> runtime;
};

// Serves capture frames to hosts of the same session until stop is set or the
// socket fails; at most eight connections at once, each on its own thread.
void WgcBridgeServer(const std::atomic<bool>& stop, const BridgeServerOptions& options);

}  // namespace marlune
