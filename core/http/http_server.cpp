#include "core/http/http_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/http/http_head_parser.h"
#include "core/http/http_input.h"
#include "core/http/http_responses.h"
#include "core/http/http_writer.h"
#include "core/http/web_assets.h"
#include "core/text/text.h"
#include "platform/net/tcp_socket.h"

namespace marlune {

namespace {

// Receives from a connection socket, changing its receive time-out only
// when a caller asks for another one.
class SocketSource : public ByteSource {
  public:
    SocketSource(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
    long Receive(char* buffer, size_t length, int timeoutMs) override {
        if (timeoutMs != timeoutMs_) {
            if (!platform::SetReceiveTimeout(fd_, timeoutMs)) {
                return -1;
            }
            timeoutMs_ = timeoutMs;
        }
        return platform::TcpReceive(fd_, buffer, length);
    }

  private:
    int fd_;
    int timeoutMs_;  // what the socket is set to now
};

// Lets the peer see our answer before the close: a close with unread input
// would reset the connection and could destroy the answer in flight.
void LingeringClose(int fd) {
    platform::TcpShutdown(fd, platform::ShutdownHow::kSend);
    platform::SetReceiveTimeout(fd, 100);
    auto start = std::chrono::steady_clock::now();
    char sink[8192];
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
        if (platform::TcpReceive(fd, sink, sizeof sink) <= 0) {
            break;
        }
    }
}

const HttpRoute* FindRoute(const std::vector<HttpRoute>& routes, const std::string& method,
                           HttpRequest& request) {
    for (const HttpRoute& route : routes) {
        if (route.method == method &&
            RouteMatches(route.pattern, request.path, request.routeParam)) {
            return &route;
        }
    }
    return nullptr;
}

// Reads a buffered route's whole body into the request within one deadline.
// Returns 200 when it arrived, 413 when it would pass maxBytes (a declared
// length is refused before any of it is read), 400 when it did not arrive.
int ReadBufferedBody(HttpInput& input, const BodyReader& reader, bool chunked, uint64_t maxBytes,
                     HttpRequest& request) {
    if (!chunked && request.contentLength > maxBytes) {
        return 413;
    }
    bool tooLarge = false;
    input.SetDeadlineIn(input.TimeoutMs());
    bool ok = reader([&](const char* data, size_t length) {
        if (length > maxBytes - request.body.size()) {
            tooLarge = true;
            return false;
        }
        request.body.append(data, length);
        return true;
    });
    input.ClearDeadline();
    return ok ? 200 : tooLarge ? 413 : 400;
}

}  // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_.Reset();
}

int HttpServer::Listen(const std::string& host, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_.Valid()) {
        return -1;
    }
    platform::UniqueFd fd;
    int bound = -1;
    if (!platform::TcpListen(host, port, fd, bound)) {
        return -1;
    }
    listener_ = std::move(fd);
    listening_ = true;
    stop_.store(false);
    return bound;
}

void HttpServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    if (listening_) {
        listening_ = false;
        // Shutting the listener down wakes a blocked accept; the accept loop
        // closes it itself so that its descriptor cannot be reused under it.
        platform::TcpShutdown(listener_.Get(), platform::ShutdownHow::kBoth);
        if (!running_) {
            listener_.Reset();
        }
    }
    for (const Connection& c : connections_) {
        platform::TcpShutdown(c.fd, platform::ShutdownHow::kBoth);
    }
}

void HttpServer::Get(std::string pattern, HttpHandler handler) {
    routes_.push_back({"GET", std::move(pattern), std::move(handler), nullptr});
}

void HttpServer::Post(std::string pattern, HttpHandler handler) {
    routes_.push_back({"POST", std::move(pattern), std::move(handler), nullptr});
}

void HttpServer::Delete(std::string pattern, HttpHandler handler) {
    routes_.push_back({"DELETE", std::move(pattern), std::move(handler), nullptr});
}

void HttpServer::PostStream(std::string pattern, HttpStreamHandler handler) {
    routes_.push_back({"POST", std::move(pattern), nullptr, std::move(handler)});
}

void HttpServer::SetGate(RequestGate gate) {
    gate_ = std::move(gate);
}

void HttpServer::SetStaticRoot(WebAssetTable assets) {
    staticFallback_ = true;
    assets_ = assets;
}

void HttpServer::JoinFinished() {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done.swap(finished_);
    }
    for (std::thread& t : done) {
        t.join();
    }
}

void HttpServer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    while (listening_) {
        int listener = listener_.Get();
        lock.unlock();
        JoinFinished();
        platform::UniqueFd conn;
        platform::PeerAddress peer;
        platform::NetError error = platform::TcpAccept(listener, conn, peer);
        lock.lock();
        if (!listening_) {
            break;
        }
        if (error != platform::NetError::kNone) {
            if (error == platform::NetError::kInterrupted ||
                error == platform::NetError::kWouldBlock ||
                error == platform::NetError::kConnectionReset) {
                continue;
            }
            if (error == platform::NetError::kNoDescriptors ||
                error == platform::NetError::kNoBuffers) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                lock.lock();
                continue;
            }
            listening_ = false;
            break;
        }
        std::string host;
        int port = 0;
        bool named = platform::NumericPeerAddress(peer, host, port);
        std::string peerKey;
        if (stop_.load() || !platform::SetReceiveTimeout(conn.Get(), timeoutMs_) ||
            !platform::SetSendTimeout(conn.Get(), timeoutMs_) ||
            !AdmitPeer(host, port, named, peerKey)) {
            continue;  // conn closes without an answer
        }
        if (connections_.size() - evicted_ >= kMaxConnections && !EvictOldestIdle("")) {
            ReleasePeer(peerKey);
            continue;
        }
        int fd = conn.Release();
        connections_.push_back({fd, std::thread(), peerKey});
        auto self = std::prev(connections_.end());
        // The thread needs the mutex to finish, so it cannot end before its
        // handle is stored.
        try {
            self->thread = std::thread([this, self, fd, named, host = std::move(host), port]() {
                ConnectionMain(self, named ? fd : -1, host, port);
            });
        } catch (const std::system_error&) {
            // Out of threads: drop this connection, keep serving the others.
            platform::UniqueFd closer(self->fd);
            ReleasePeer(self->peer);
            connections_.erase(self);
        }
    }
    listener_.Reset();
    connectionEnded_.wait(lock, [this] { return connections_.empty(); });
    running_ = false;
    lock.unlock();
    JoinFinished();
}

bool HttpServer::AdmitPeer(const std::string& host, int port, bool named, std::string& peer) {
    peer.clear();
    if (!named || IsRelayedConnection(host, port)) {
        // Unnamed ones close at once; relay streams count against their
        // client once its first request names it.
        return true;
    }
    if (!TakeSlot(host)) {
        return false;
    }
    peer = host;
    return true;
}

bool HttpServer::TakeSlot(const std::string& key) {
    auto it = connectionsPerPeer_.find(key);
    const size_t held = it == connectionsPerPeer_.end() ? 0 : it->second;
    if (held >= maxPerPeer_ && !EvictOldestIdle(key)) {
        return false;
    }
    ++connectionsPerPeer_[key];
    return true;
}

bool HttpServer::EvictOldestIdle(const std::string& peer) {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->idleSince != 0 && !it->evicted && (peer.empty() || it->peer == peer) &&
            (oldest == connections_.end() || it->idleSince < oldest->idleSince)) {
            oldest = it;
        }
    }
    if (oldest == connections_.end()) {
        return false;
    }
    // Its thread wakes from its wait, sees the mark and ends; the slot is
    // free from now on.
    oldest->evicted = true;
    ReleasePeer(oldest->peer);
    oldest->peer.clear();
    ++evicted_;
    platform::TcpShutdown(oldest->fd, platform::ShutdownHow::kBoth);
    return true;
}

bool HttpServer::AwaitNextRequest(std::list<Connection>::iterator self, int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (self->evicted) {
            return false;
        }
        self->idleSince = ++idleSequence_;
    }
    pollfd wait{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&wait, 1, timeoutMs_);
    } while (ready < 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(mutex_);
    self->idleSince = 0;
    return ready > 0 && !self->evicted;
}

bool HttpServer::CountRelayedConnection(std::list<Connection>::iterator self,
                                        const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = "relay " + ClientAddress(request);
    if (!TakeSlot(key)) {
        return false;
    }
    self->peer = key;
    return true;
}

void HttpServer::ReleasePeer(const std::string& peer) {
    auto it = connectionsPerPeer_.find(peer);
    if (it != connectionsPerPeer_.end() && --it->second == 0) {
        connectionsPerPeer_.erase(it);
    }
}

void HttpServer::ConnectionMain(std::list<Connection>::iterator self, int fd, std::string host,
                                int port) {
    if (fd >= 0) {
        ServeConnection(self, fd, host, port);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (self->evicted) {
        --evicted_;
    }
    platform::UniqueFd closer(self->fd);
    ReleasePeer(self->peer);
    finished_.push_back(std::move(self->thread));
    connections_.erase(self);
    connectionEnded_.notify_all();
}

void HttpServer::ServeConnection(std::list<Connection>::iterator self, int fd,
                                 const std::string& host, int port) {
    SocketSource source(fd, timeoutMs_);
    HttpInput input(source, timeoutMs_);
    const bool relayed = IsRelayedConnection(host, port);
    for (bool first = true;; first = false) {
        // Between two requests the connection is idle: a new one of its peer
        // may take its place.
        if (!first && input.Available() == 0 && !AwaitNextRequest(self, fd)) {
            return;
        }
        HttpRequest request;
        request.remoteAddress = host;
        request.remotePort = port;
        HttpResponse response;
        response.cancelFlag = &stop_;

        int head = ReadRequestHead(input, request,
                                   first ? std::min(firstRequestTimeoutMs_, timeoutMs_) : 0);
        if (head == 0) {
            return;
        }
        // A relay stream's client is known from its first request; at its
        // share, the stream closes without an answer as a direct one would.
        if (first && relayed && head == 200 && !CountRelayedConnection(self, request)) {
            return;
        }
        bool chunked = request.HasHeader("transfer-encoding");
        bool bodyDone = !chunked && request.contentLength == 0;
        bool bodyTried = false;
        std::string expect = ToLowerAscii(request.Header("expect"));
        bool close = head != 200 || WantsClose(request.Header("connection"));

        BodyReader reader = [&](const BodySink& sink) -> bool {
            if (bodyDone) {
                return true;
            }
            if (bodyTried) {
                return false;  // a failed body leaves the stream unusable
            }
            bodyTried = true;
            if (!expect.empty() && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25)) {
                return false;
            }
            // An upload whose login has gone ends at its next piece.
            const BodySink checked = [&](const char* data, size_t length) {
                return (!response.loginHolds || response.loginHolds()) && sink(data, length);
            };
            const BodySink& into = response.loginHolds ? checked : sink;
            bodyDone = chunked ? ReadChunkedBody(input, into)
                               : ReadFixedBody(input, request.contentLength, into);
            return bodyDone;
        };

        if (head != 200) {
            response.status = head;
        } else if (!expect.empty() && expect != "100-continue") {
            response.status = 417;
            close = true;
        } else if (gate_ && gate_(request, response) != 1) {
            // the gate's answer goes out as it is
        } else {
            const std::string& method = request.method == "HEAD" ? "GET" : request.method;
            const HttpRoute* route = FindRoute(routes_, method, request);
            if (!route) {
                if (method != "GET" || !staticFallback_ ||
                    !ServeStaticAsset(assets_, request.path, response)) {
                    response.status = 404;
                }
            } else if (route->streamHandler) {
                route->streamHandler(request, response, reader);
            } else if (route->method == "GET") {
                route->handler(request, response);
            } else {
                int status = ReadBufferedBody(input, reader, chunked, maxBodyBytes_, request);
                if (status == 200) {
                    route->handler(request, response);
                } else {
                    response.status = status;  // the unread rest closes the connection
                }
            }
        }

        if (!WriteResponse(fd, response, request.method == "HEAD", close || !bodyDone)) {
            return;
        }
        if (close || !bodyDone) {
            LingeringClose(fd);
            return;
        }
    }
}

}  // namespace marlune
