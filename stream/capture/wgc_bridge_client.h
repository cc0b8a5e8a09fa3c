#pragma once

#include <memory>
#include <string>

#include "stream/capture/capture_system.h"
#include "stream/capture/wgc_bridge_protocol.h"

namespace marlune {

// The host end of the capture bridge: asks the tray of the login session
// being captured for frames of one display and reads them from the shared
// picture.
class WgcBridgeClient : public BridgeClient {
  public:
    // A connected client or null, with how the request ended. session: the login session whose tray
    // is asked (the caller's, not necessarily this process's: a host the service started runs in
    // none).
    static std::unique_ptr<WgcBridgeClient> Connect(const BridgeRequestParams& params,
                                                    uint32_t session, BridgeConnectStatus* status);
    ~WgcBridgeClient() override;

    int Capture(int timeoutMs, bool cursorCapture, const FrameHandler& handler) override;

  private:
    WgcBridgeClient() = default;
    int fd_ = -1;
    std::unique_ptr<SharedFrame> frame_;
    std::unique_ptr<SharedEvent> event_;
    bool cursorCapture_ = false;
    Picture picture_;
};

// The server on the other end of fd runs in that login session (a known
// one), as root or as the session's user, from our own executable.
bool IsTrustedBridgeServer(int fd, uint32_t session);

}  // namespace marlune
