// Runs tests/node/webrtc_peer.js (headless chromium) as a child process in a
// network namespace of this test process that holds only loopback and one
// veth pair with documentation addresses, and speaks its line protocol.
#pragma once

#include <sys/types.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace marlune {

class BrowserPeer {
  public:
    // The address the namespace gives this process; Chromium gathers its
    // host candidate on it too.
    static constexpr const char* kAddress = "192.0.2.10";

    // Moves this process into a fresh network namespace (once per process).
    // Returns an empty text on success, else why it could not be done.
    static std::string EnterNamespace();
    // Why the browser peer cannot run here, or empty when it can.
    static std::string Unavailable();

    BrowserPeer() = default;
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    // Starts the peer and waits for it to be ready; empty text or an error.
    // script (a path, or a name in tests/node) and its arguments pick
    // another driver speaking the same protocol.
    std::string Start(const std::string& script = "webrtc_peer.js",
                      const std::vector<std::string>& args = {"serve"});
    // Sends one command and reads its one-line reply (bounded wait).
    nlohmann::json Call(const nlohmann::json& command);

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;
    bool ReadLine(std::string* line, int timeout_ms);
};

}  // namespace marlune
