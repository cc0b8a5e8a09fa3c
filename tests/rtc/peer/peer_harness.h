// Test harness: a small HTTP server on loopback that serves the harness page
// and answers the page's offer through one engine peer, recording what the
// peer's callbacks report.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/peer/rtc_peer.h"

namespace marlune {

class PeerHarness {
  public:
    struct Events {
        int connected = 0;
        int closed = 0;
        int keyframe_requests = 0;
        int target_reports = 0;
        std::vector<std::string> opened;
        size_t messages = 0;
        int echo_failures = 0;
    };

    PeerHarness() = default;
    ~PeerHarness();
    PeerHarness(const PeerHarness&) = delete;
    PeerHarness& operator=(const PeerHarness&) = delete;

    // Listens on listen_address and listen_port (0: any free port); the
    // answer announces addresses. Empty text, or why it failed.
    std::string Start(std::vector<std::string> addresses,
                      const std::string& listen_address = "127.0.0.1", uint16_t listen_port = 0);
    std::string Url() const;

    // Echo every data-channel message back; destroy the peer inside
    // on_closed.
    bool echo = true;
    bool destroy_on_closed = true;
    // When set, called with the peer's port once it exists; the answer then
    // announces the port it returns instead (a forwarder in between).
    std::function<uint16_t(uint16_t)> relay;
    // The UDP ports the peer's media socket is bound within (none: an
    // ephemeral port). Set before Start.
    uint16_t media_port_first = 0;
    uint16_t media_port_count = 0;

    // The result of accepting the page's offer (1 until it came).
    int accept_result() const;
    // The page's offer as it came (empty until it came).
    std::string offer() const;
    // The result of the last renegotiation (1 until one came).
    int renegotiate_result() const;
    Events events() const;
    // Waits until pred holds for the events (bounded); true when it did.
    bool WaitFor(const std::function<bool(const Events&)>& pred, int timeout_ms);
    // The peer, or null. Only for tests that keep destroy_on_closed off, so
    // that it lives until the harness goes.
    RtcPeer* peer() const;

  private:
    static void OnConnected(void* user);
    static void OnClosed(void* user);
    static void OnKeyframe(void* user);
    static void OnTarget(void* user, uint32_t bps);
    static void OnOpen(void* user, uint16_t stream, const char* label);
    static void OnMessage(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                          size_t length);

    void Serve();
    void HandleClient(int fd);
    std::string Answer(const std::string& offer, int* status);
    std::string Renegotiate(const std::string& offer, int* status);
    std::vector<const char*> AddressList() const;

    mutable std::mutex mu_;
    std::condition_variable changed_;
    Events events_;
    RtcPeer* peer_ = nullptr;
    int accept_result_ = 1;
    std::string offer_;
    int renegotiate_result_ = 1;
    std::vector<std::string> addresses_;
    std::string listen_address_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    bool stop_ = false;
    std::thread server_;
};

}  // namespace marlune
