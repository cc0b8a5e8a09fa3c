// Test helpers: OpenSSL's command line as a DTLS client, run as a child
// process, and a UDP loopback socket that carries our endpoint's datagrams.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace marlune {

namespace rtc_test {

using testing_support::TempDir;

// Runs a command and returns its standard output (empty on failure).
inline std::string RunCapture(const std::string& command) {
    return testing_support::RunCommand(command);
}

// A child process with a pipe to its standard input and one from its
// standard output and error together.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        fcntl(stdout_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        CloseStdin();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) {
            close(stdout_);
        }
    }
    bool ok() const { return pid_ > 0; }
    void Write(const std::string& s) {
        if (stdin_ >= 0) {
            (void)!write(stdin_, s.data(), s.size());
        }
    }
    void CloseStdin() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }
    // Collects whatever output is available.
    const std::string& Output() {
        char buf[4096];
        ssize_t n;
        while (stdout_ >= 0 && (n = read(stdout_, buf, sizeof buf)) > 0) {
            output_.append(buf, static_cast<size_t>(n));
        }
        return output_;
    }
    // Waits up to timeout for the child to end; true when it did.
    bool WaitExit(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                Output();
                return true;
            }
            Output();
            usleep(10000);
        }
        return pid_ <= 0;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

// A UDP socket on 127.0.0.1 that answers whoever sent to it last.
class LoopbackUdp {
  public:
    LoopbackUdp() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackUdp() { close(fd_); }
    uint16_t port() const { return port_; }
    bool has_peer() const { return has_peer_; }
    // Receives one datagram, waiting up to timeout_ms; empty when none.
    std::vector<uint8_t> Receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return {};
        }
        std::vector<uint8_t> buf(65536);
        socklen_t len = sizeof peer_;
        ssize_t n =
            recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer_), &len);
        if (n <= 0) {
            return {};
        }
        has_peer_ = true;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    int Send(const uint8_t* data, size_t length) {
        if (!has_peer_) {
            return -1;
        }
        ssize_t n = sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer_),
                           sizeof peer_);
        return n < 0 ? -1 : static_cast<int>(n);
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    sockaddr_in peer_{};
    bool has_peer_ = false;
};

// The text after marker up to the end of its line, or empty.
inline std::string AfterMarker(const std::string& text, const std::string& marker) {
    size_t p = text.find(marker);
    if (p == std::string::npos) {
        return {};
    }
    p += marker.size();
    size_t e = text.find_first_of("\r\n", p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// A P-256 key and self-signed certificate for the client, made by OpenSSL;
// fingerprint is OpenSSL's SHA-256 fingerprint text.
struct ClientIdentity {
    std::string cert, key, fingerprint;
};

inline ClientIdentity MakeClientIdentity(const TempDir& dir, const std::string& name) {
    ClientIdentity id;
    id.cert = dir / (name + ".crt");
    id.key = dir / (name + ".key");
    RunCapture(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout " +
        id.key + " -out " + id.cert + " -subj /CN=" + name + " -days 2 2>/dev/null");
    std::string fp =
        RunCapture("openssl x509 -in " + id.cert + " -noout -fingerprint -sha256 2>/dev/null");
    size_t eq = fp.find('=');
    if (eq != std::string::npos) {
        id.fingerprint = fp.substr(eq + 1);
        while (!id.fingerprint.empty() &&
               isspace(static_cast<unsigned char>(id.fingerprint.back()))) {
            id.fingerprint.pop_back();
        }
    }
    return id;
}

}  // namespace rtc_test

}  // namespace marlune
