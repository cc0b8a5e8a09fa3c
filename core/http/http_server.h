#pragma once

// The host's HTTP/1.1 server: one listening socket, one thread per
// connection (at most 64, at most 8 from one peer address or one relay
// client), persistent connections, strict head parsing, bodies framed by
// Content-Length or chunked encoding, responses framed by Content-Length.
// A new connection that finds its peer or the server at its share takes
// the place of the one idle longest there (a kept-alive connection waiting
// for its next request); it is refused only when none is idle.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/assets/web_asset_table.h"
#include "core/http/http_route.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

class HttpServer {
  public:
    static constexpr size_t kMaxConnections = 64;
    // A browser opens at most six connections to one host; the rest is room
    // for the front-ends. Without this one LAN client could hold every slot.
    // Relay streams all come from 127.0.0.1: each counts against the client
    // the relay names in its first request's X-Forwarded-For.
    static constexpr size_t kMaxConnectionsPerPeer = 8;
    static constexpr int kDefaultTimeoutMs = 30000;
    // A new connection's first request head must be in this soon: a browser
    // sends it at once, and a socket that stays silent, or trickles its head
    // in, only holds a slot.
    static constexpr int kDefaultFirstRequestTimeoutMs = 5000;
    // The largest body any buffered route takes (the clipboard writes, 4 MiB);
    // streamed routes read their bodies themselves and are not bounded here.
    static constexpr uint64_t kDefaultMaxBodyBytes = 4194304;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the bound port or -1. Only once per server.
    int Listen(const std::string& host, int port);
    int ListenLoopback() { return Listen("127.0.0.1", 0); }
    bool ListenOn(const std::string& host, int port) { return Listen(host, port) > 0; }

    // The accept loop. Returns after Stop (or a fatal accept error) once
    // every connection thread has ended.
    void Run();
    // Closes the listener and shuts every connection down. Any thread, any
    // number of times.
    void Stop();

    // Registration happens before Run.
    void Get(std::string pattern, HttpHandler handler);
    void Post(std::string pattern, HttpHandler handler);
    void Delete(std::string pattern, HttpHandler handler);
    void PostStream(std::string pattern, HttpStreamHandler handler);
    void SetGate(RequestGate gate);
    // Serves unmatched GET and HEAD requests from the given files.
    void SetStaticRoot(WebAssetTable assets = EmbeddedWebAssets());
    // The receive and send time-out of every connection, which also bounds a
    // request head once it has begun and a buffered body; 30 s unless tests
    // shorten it. Set before Run.
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // How long a new connection may take to send the whole head of its
    // first request (never longer than the time-out above). Set before Run.
    void SetFirstRequestTimeout(int milliseconds) { firstRequestTimeoutMs_ = milliseconds; }
    // Connections one peer address may hold at once. Set before Run.
    void SetMaxConnectionsPerPeer(size_t count) { maxPerPeer_ = count; }
    // A backstop behind the gates' own size rules: a buffered (Post, Delete)
    // body above this many bytes is answered with 413 and the connection is
    // closed without reading the rest. Set before Run.
    void SetMaxBodyBytes(uint64_t bytes) { maxBodyBytes_ = bytes; }

  private:
    struct Connection {
        int fd;
        std::thread thread;
        std::string peer;  // the address it counts against; empty when exempt
        // Set while it waits for its next request: the order it began to.
        uint64_t idleSince = 0;
        bool evicted = false;  // closed to make room; no longer counted
    };

    void ConnectionMain(std::list<Connection>::iterator self, int fd, std::string host, int port);
    void ServeConnection(std::list<Connection>::iterator self, int fd, const std::string& host,
                         int port);
    void JoinFinished();
    // The address a new connection counts against, empty for a relay
    // stream; false when that address already holds its share.
    bool AdmitPeer(const std::string& host, int port, bool named, std::string& peer);
    void ReleasePeer(const std::string& peer);
    // Counts one more connection against the key, making room by closing
    // the one idle longest there; false when none is idle. Under mutex_.
    bool TakeSlot(const std::string& key);
    // Closes the connection idle longest among those of peer (empty: any);
    // false when none is idle. Under mutex_.
    bool EvictOldestIdle(const std::string& peer);
    // Waits idle for the next request's first bytes; false when the
    // connection ends (time-out, peer gone, or closed to make room).
    bool AwaitNextRequest(std::list<Connection>::iterator self, int fd);
    // Counts a relay stream against its client, named by its first request.
    bool CountRelayedConnection(std::list<Connection>::iterator self, const HttpRequest& request);

    std::vector<HttpRoute> routes_;
    RequestGate gate_;
    bool staticFallback_ = false;
    int timeoutMs_ = kDefaultTimeoutMs;
    int firstRequestTimeoutMs_ = kDefaultFirstRequestTimeoutMs;
    size_t maxPerPeer_ = kMaxConnectionsPerPeer;
    uint64_t maxBodyBytes_ = kDefaultMaxBodyBytes;
    WebAssetTable assets_{nullptr, 0};

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable connectionEnded_;
    platform::UniqueFd listener_;
    bool listening_ = false;  // the listener is open and not stopped
    bool running_ = false;    // Run is in its accept loop
    std::list<Connection> connections_;
    std::map<std::string, size_t> connectionsPerPeer_;
    size_t evicted_ = 0;         // connections closed to make room, still ending
    uint64_t idleSequence_ = 0;  // orders the idle connections
    std::vector<std::thread> finished_;
};

}  // namespace marlune
