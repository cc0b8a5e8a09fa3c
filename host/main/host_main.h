#pragma once
// The host role's main routine: builds the host-wide state, serves the API
// on loopback, runs the Direct listener, the relay client, the monitor and
// (when needed) the codec download, blocks in the loopback server's accept
// loop until the stop flag is set, then tears everything down in order.

#include <atomic>
#include <string>

#include "platform/errors/result.h"

namespace marlune {

// The loopback API port of a host that serves the console session.
constexpr int kLoopbackApiPort = 17581;

struct HostOptions {
    // The loopback API port; 0 lets the system choose (a seat always does).
    int loopbackPort = kLoopbackApiPort;
};

// The reason when the host could not start; success after an orderly
// shutdown.
platform::Result<void> RunHost(std::atomic<bool>& stop, const HostOptions& options = {});

}  // namespace marlune
