/*
 * A small HTTP server on its own thread hands out the harness page and turns posted SDP offers
 * into answers from one RtcPeer. The peer's callbacks record what happens in events_, and the test
 * thread reads or waits on those records. mu_ guards the state shared between the test, server and
 * callback threads, and changed_ wakes waiters. Start must succeed before Url is of use, and the
 * peer exists only once an offer has been posted.
 */
#include "tests/rtc/peer/peer_harness.h"

#include "rtc/peer/rtc_peer_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace marlune {

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection the client
// has closed into an error return instead of a SIGPIPE that would kill the test process.
void SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        off += static_cast<size_t>(n);
    }
}

// Content-Length counts the bytes of body, so body must already have its final size. "Connection:
// close" matches Serve, which closes the socket after one request.
std::string Response(int status, const std::string& type, const std::string& body) {
    std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
}

}  // namespace

// The server thread is joined first, so it can neither poll a closed listen_fd_ nor create a peer
// after peer_ has been taken.
PeerHarness::~PeerHarness() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    if (server_.joinable()) {
        server_.join();
    }
    if (listen_fd_ >= 0) {
        close(listen_fd_);
    }
    RtcPeer* peer;
    {
        // Taken under the lock but destroyed outside it, because the peer's callbacks lock mu_
        // too.
        std::lock_guard<std::mutex> lock(mu_);
        peer = peer_;
        peer_ = nullptr;
    }
    rtc_peer_destroy(peer);
}

std::string PeerHarness::Start(std::vector<std::string> addresses,
                               const std::string& listen_address, uint16_t listen_port) {
    // Set before the server thread starts, which then reads it without a lock.
    addresses_ = std::move(addresses);
    listen_address_ = listen_address;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(listen_port);
    if (inet_pton(AF_INET, listen_address.c_str(), &a.sin_addr) != 1) {
        return "not an IPv4 address: " + listen_address;
    }
    // With listen_port 0 the kernel picks a free port, and getsockname writes it back into a for
    // Url to use. On failure the destructor closes the socket.
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return "cannot listen on " + listen_address;
    }
    port_ = ntohs(a.sin_port);
    server_ = std::thread([this] { Serve(); });
    return "";
}

std::string PeerHarness::Url() const {
    return "http://" + listen_address_ + ":" + std::to_string(port_) + "/";
}

int PeerHarness::accept_result() const {
    std::lock_guard<std::mutex> lock(mu_);
    return accept_result_;
}

int PeerHarness::renegotiate_result() const {
    std::lock_guard<std::mutex> lock(mu_);
    return renegotiate_result_;
}

std::string PeerHarness::offer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return offer_;
}

PeerHarness::Events PeerHarness::events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

// The predicate is tested before the first sleep, so an event that has already happened counts. It
// runs with mu_ held and must not call events(), peer() or other methods that lock it. A timeout
// returns the predicate's last result.
bool PeerHarness::WaitFor(const std::function<bool(const Events&)>& pred, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return pred(events_); });
}

// The pointer is not kept alive for the caller: OnClosed may hand the peer to rtc_peer_destroy at
// a later moment.
RtcPeer* PeerHarness::peer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peer_;
}

void PeerHarness::Serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) {
                return;
            }
        }
        pollfd p = {listen_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop see stop_ soon after it is set, even when no client
        // connects. Clients are served one at a time, so the destructor waits for the one in
        // progress.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            HandleClient(fd);
            close(fd);
        }
    }
}

void PeerHarness::HandleClient(int fd) {
    std::string request;
    size_t header_end = std::string::npos;
    size_t body_length = 0;
    // Bounded: at most 1 MiB and 100 waits of 100 ms.
    for (int waits = 0; waits < 100 && request.size() < (1u << 20);) {
        // header_end is where the blank line begins and 4 is the length of that "\r\n\r\n". With
        // header_end 80 and a body of 500, the request is complete at 584 bytes.
        if (header_end != std::string::npos && request.size() >= header_end + 4 + body_length) {
            break;
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waits++;
            continue;
        }
        char buf[16384];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        request.append(buf, static_cast<size_t>(n));
        if (header_end == std::string::npos &&
            (header_end = request.find("\r\n\r\n")) != std::string::npos) {
            // Header names are case-insensitive, so a lowered copy is searched while request keeps
            // its original text. The 15 skips "content-length:", and strtoul skips the space after
            // it. Without the header body_length stays 0, and a GET is complete at its blank line.
            std::string head = request.substr(0, header_end);
            for (auto& c : head) {
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            }
            size_t at = head.find("content-length:");
            if (at != std::string::npos) {
                body_length = strtoul(head.c_str() + at + 15, nullptr, 10);
            }
        }
    }
    if (header_end == std::string::npos) {
        return;
    }
    // The space after the path makes the match exact: "GET /x" falls through to the 404.
    if (request.rfind("GET / ", 0) == 0) {
        std::string page =
            ReadFile(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/peer/harness_page.html");
        SendAll(fd, Response(200, "text/html; charset=utf-8", page));
    } else if (request.rfind("POST /offer ", 0) == 0) {
        int status = 200;
        std::string answer = Answer(request.substr(header_end + 4, body_length), &status);
        SendAll(fd, Response(status, "application/sdp", answer));
    } else if (request.rfind("POST /renegotiate ", 0) == 0) {
        int status = 200;
        std::string answer = Renegotiate(request.substr(header_end + 4, body_length), &status);
        SendAll(fd, Response(status, "application/sdp", answer));
    } else {
        SendAll(fd, Response(404, "text/plain", "not found"));
    }
}

// Accepts one offer while peer_ is empty; a further offer gets 400 and its new peer is destroyed,
// leaving the current one untouched. mu_ stays held until the answer is ready, so a callback from
// the I/O thread waits until accept_result_ is stored.
std::string PeerHarness::Answer(const std::string& offer, int* status) {
    RtcPeerConfig config = {};
    config.user = this;
    config.on_connected = OnConnected;
    config.on_closed = OnClosed;
    config.on_keyframe_request = OnKeyframe;
    config.on_target_bitrate = OnTarget;
    config.on_datachannel_open = OnOpen;
    config.on_datachannel_message = OnMessage;
    config.media_port_first = media_port_first;
    config.media_port_count = media_port_count;
    RtcPeer* peer = rtc_peer_create(&config);
    std::vector<const char*> addresses = AddressList();
    std::string answer(16384, '\0');
    std::lock_guard<std::mutex> lock(mu_);
    if (peer == nullptr || peer_ != nullptr) {
        rtc_peer_destroy(peer);
        *status = 400;
        return "";
    }
    peer_ = peer;
    offer_ = offer;
    accept_result_ = rtc_peer_accept_offer(peer, offer.c_str(), addresses.data(), addresses.size(),
                                           answer.data(), answer.size());
    changed_.notify_all();
    if (accept_result_ != 0) {
        *status = 400;
        return "";
    }
    // The buffer was filled with 16384 zero bytes; cutting it at the first one keeps the padding
    // out of the response body.
    answer.resize(strlen(answer.c_str()));
    // Points the browser at the relay instead of the peer. If local_port is 40000 and relay
    // returns 50000, " 40000 typ host" becomes " 50000 typ host" in each candidate. The leading
    // space stops a match on the tail of a longer number. relay must return a different port, or
    // the search would keep finding its own replacement, and it must not call harness methods that
    // lock mu_.
    if (relay) {
        std::string from = " " + std::to_string(peer->local_port) + " typ host";
        std::string to = " " + std::to_string(relay(peer->local_port)) + " typ host";
        for (size_t at; (at = answer.find(from)) != std::string::npos;) {
            answer.replace(at, from.size(), to);
        }
    }
    return answer;
}

// The pointers borrow from addresses_, so they hold only while it is unchanged.
std::vector<const char*> PeerHarness::AddressList() const {
    std::vector<const char*> addresses;
    for (auto& a : addresses_) {
        addresses.push_back(a.c_str());
    }
    return addresses;
}

// Works on the peer that Answer stored, so an accepted offer has to come first. The result is kept
// for renegotiate_result(), and a nonzero one becomes a 400 with an empty body.
std::string PeerHarness::Renegotiate(const std::string& offer, int* status) {
    std::vector<const char*> addresses = AddressList();
    std::string answer(16384, '\0');
    std::lock_guard<std::mutex> lock(mu_);
    renegotiate_result_ = rtc_peer_renegotiate(peer_, offer.c_str(), addresses.data(),
                                               addresses.size(), answer.data(), answer.size());
    if (renegotiate_result_ != 0) {
        *status = 400;
        return "";
    }
    answer.resize(strlen(answer.c_str()));
    return answer;
}

void PeerHarness::OnConnected(void* user) {
    auto* h = static_cast<PeerHarness*>(user);
    std::lock_guard<std::mutex> lock(h->mu_);
    h->events_.connected++;
    h->changed_.notify_all();
}

// The count and the clearing of peer_ share one lock, so with destroy_on_closed a waiter that sees
// closed > 0 also sees peer() return null. Clearing it also keeps the destructor from destroying
// the same peer again.
void PeerHarness::OnClosed(void* user) {
    auto* h = static_cast<PeerHarness*>(user);
    RtcPeer* peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(h->mu_);
        h->events_.closed++;
        if (h->destroy_on_closed) {
            peer = h->peer_;
            h->peer_ = nullptr;
        }
        h->changed_.notify_all();
    }
    // On the peer's own I/O thread: returns at once, the loop frees it.
    rtc_peer_destroy(peer);
}

void PeerHarness::OnKeyframe(void* user) {
    auto* h = static_cast<PeerHarness*>(user);
    std::lock_guard<std::mutex> lock(h->mu_);
    h->events_.keyframe_requests++;
    h->changed_.notify_all();
}

// Does not notify: a WaitFor on target_reports is checked again only when another event arrives or
// time runs out.
void PeerHarness::OnTarget(void* user, uint32_t) {
    auto* h = static_cast<PeerHarness*>(user);
    std::lock_guard<std::mutex> lock(h->mu_);
    h->events_.target_reports++;
}

void PeerHarness::OnOpen(void* user, uint16_t, const char* label) {
    auto* h = static_cast<PeerHarness*>(user);
    std::lock_guard<std::mutex> lock(h->mu_);
    h->events_.opened.push_back(label);
    h->changed_.notify_all();
}

// The lock is held across the send, so neither OnClosed nor the destructor can take peer_ away in
// the middle. Messages are counted even when echo is off; echo_failures grows only when a send was
// tried and refused.
void PeerHarness::OnMessage(void* user, uint16_t, uint32_t, const uint8_t* data, size_t length) {
    auto* h = static_cast<PeerHarness*>(user);
    std::lock_guard<std::mutex> lock(h->mu_);
    h->events_.messages++;
    if (h->echo && h->peer_ != nullptr && rtc_peer_send_data(h->peer_, data, length) != 0) {
        h->events_.echo_failures++;
    }
    h->changed_.notify_all();
}

}  // namespace marlune
