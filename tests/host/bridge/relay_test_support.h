/*
 * Runs a relay script as a separate process and a loopback TCP server, so tests can work against
 * real sockets. ScriptedRelay reads two ports while it is being built; after that, commands go in
 * as lines and event lines come back, which EventValue takes apart. EchoServer has one acceptor
 * thread and, unless it is a sink, one more thread per connection, all joined in its destructor.
 * WaitUntil polls for effects that show up on other threads.
 */
#pragma once
// What the relay client's tests share: the scripted relay as a process, a
// TCP echo server standing in for the Direct listener, and waiting for a
// condition.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "tests/testing/script_process.h"

namespace marlune::testing_support {

inline const std::string kScriptedRelay = MARLUNE_SOURCE_DIR "/scripts/relay/scripted_relay.py";

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a condition that came true during the final sleep still counts, and a
    // timeout of 0 still checks once.
    return condition();
}

class ScriptedRelay {
  public:
    explicit ScriptedRelay(const std::vector<std::string>& extra = {}) : process_(Argv(extra)) {
        agentPort_ = std::atoi(process_.ReadValue("agent").c_str());
        publicPort_ = std::atoi(process_.ReadValue("public").c_str());
    }
    int agentPort() const { return agentPort_; }
    int publicPort() const { return publicPort_; }
    std::string Url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(agentPort_) + "/__bridge/agent";
    }
    // Sends a command and waits until the relay has run it.
    void Command(const std::string& line) {
        process_.Send(line);
        process_.WaitForLine("done ");
    }
    // Sends a command without waiting for it (its own output comes first).
    void Send(const std::string& line) { process_.Send(line); }
    std::string WaitFor(const std::string& prefix, int timeoutMs = 10000) {
        return process_.WaitForLine(prefix, timeoutMs);
    }
    std::string ReadLine(int timeoutMs) { return process_.ReadLine(timeoutMs); }

  private:
    // Static because it runs in the constructor's initializer list, before process_ exists.
    static std::vector<std::string> Argv(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{"/usr/bin/python3", kScriptedRelay, "--stdin"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    ScriptProcess process_;
    int agentPort_ = 0;
    int publicPort_ = 0;
};

// The value of "key=" in an event line ("frame type=3 id=5 ..."), up to the
// next blank (the reason runs to the end of the line).
inline std::string EventValue(const std::string& line, const std::string& key) {
    // The leading blank keeps "id" from matching the tail of a longer key. It also means a key at
    // the very start of the line is not found.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    // The 2 covers the blank and the "=": in "frame type=3 id=5" the blank before "id" is at 12,
    // so the value starts at 12 + 2 + 2 = 16.
    const size_t start = at + key.size() + 2;
    if (key == "reason" || key == "ua") {
        return line.substr(start);
    }
    // For the last value find() gives npos; the count is then larger than what remains, and substr
    // stops at the end of the line.
    return line.substr(start, line.find(' ', start) - start);
}

// Echoes every connection's bytes back (or, as a sink, never reads them,
// with a small receive buffer); remembers the peers' ports.
class EchoServer {
  public:
    explicit EchoServer(bool sink = false) : sink_(sink) {
        listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (sink) {
            // Set before listen() so that accepted sockets inherit it; with nobody reading, a
            // sender then stalls after little data.
            const int small = 4096;
            setsockopt(listener_.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_.Get(), 128);
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last: the loop uses the listener and members declared after acceptor_, such as
        // mutex_, which are all ready by now.
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~EchoServer() {
        // Makes the blocked accept4 fail, which ends AcceptLoop. Once it is joined, no connection
        // or worker can be added.
        shutdown(listener_.Get(), SHUT_RDWR);
        acceptor_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : connections_) {
            // Wakes workers blocked in recv or send. They never take mutex_, so joining them with
            // the lock held cannot deadlock.
            shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : workers_) {
            t.join();
        }
        // Closed only after the joins, since a descriptor number freed earlier could be reused
        // while a worker still reads from it.
        for (int fd : connections_) {
            close(fd);
        }
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    std::vector<int> peerPorts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peerPorts_;
    }

  private:
    void AcceptLoop() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd =
                accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // Atomic because accepted() reads it without the lock. It is raised before the port is
            // stored, so it can briefly be ahead of peerPorts().
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            peerPorts_.push_back(ntohs(peer.sin_port));
            connections_.push_back(fd);
            if (sink_) {
                continue;
            }
            // Captures only the descriptor and touches no member, so it needs no lock.
            workers_.emplace_back([fd] {
                char buffer[65536];
                for (;;) {
                    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        break;
                    }
                    for (ssize_t sent = 0; sent < n;) {
                        // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL
                        // turns a vanished peer into an error instead of a SIGPIPE that would end
                        // the test process.
                        const ssize_t m = send(fd, buffer + sent, n - sent, MSG_NOSIGNAL);
                        if (m <= 0) {
                            return;
                        }
                        sent += m;
                    }
                }
                // Passes the peer's end of stream back once everything is echoed; the descriptor
                // itself stays open until the destructor.
                shutdown(fd, SHUT_WR);
            });
        }
    }

    const bool sink_;
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<int> peerPorts_;
    std::vector<std::thread> workers_;
};

}  // namespace marlune::testing_support
