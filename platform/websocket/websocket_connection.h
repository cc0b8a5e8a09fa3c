#pragma once
// A client WebSocket (RFC 6455) at the level of whole messages, over
// Boost.Beast, with TLS from OpenSSL for wss: the server's certificate is
// checked against the system's authorities (and an optional extra CA file)
// and must name the host. One thread may receive while others send one at
// a time; any thread may shut the connection down, which wakes a blocked
// receive without closing the descriptor under it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marlune::platform {

struct WebSocketTarget {
    std::string host;
    uint16_t port = 0;
    std::string path = "/";
    bool tls = false;
    std::string userAgent;
    // Bounds each step of opening: resolve, connect, TLS and the upgrade.
    int timeoutMs = 15000;
    std::string caFile;  // empty: the system's authorities only
    size_t maxMessageBytes = 1048576;
};

enum class WebSocketOpenFailure {
    kNone,
    kRequest,  // resolving, connecting, TLS, sending or receiving the upgrade request
    kStatus,   // the server answered with a status other than 101
    kUpgrade,  // 101, but the upgrade itself could not be completed
};

struct WebSocketOpenError {
    WebSocketOpenFailure failure = WebSocketOpenFailure::kNone;
    int httpStatus = 0;
    uint32_t systemError = 0;  // a network error number (network_error.h)
};

enum class WebSocketMessageKind { kText, kBinary };

class WebSocketConnection {
  public:
    static std::unique_ptr<WebSocketConnection> Open(const WebSocketTarget& target,
                                                     WebSocketOpenError* error);
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // One whole message (its fragments joined). False on a receive error, a
    // close frame, a message above the limit, invalid UTF-8 in a text
    // message, or after Shutdown. No time limit.
    bool Receive(std::string* message, WebSocketMessageKind* kind);
    // False on an error; then the connection is unusable.
    bool Send(std::string_view data, WebSocketMessageKind kind);
    // Sends a close frame with the status and no reason, waiting a moment
    // (at most a second) for the peer's answer.
    bool Close(uint16_t status);
    // Shuts the socket down in both directions; pending and later calls fail.
    void Shutdown();

    struct Impl;

  private:
    explicit WebSocketConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::platform
