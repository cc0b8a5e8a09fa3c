#pragma once

// TCP over BSD sockets. Every socket is created close-on-exec and every send
// uses MSG_NOSIGNAL, so a vanished peer gives an error instead of SIGPIPE.
// Retry policy, time-outs and limits belong to the callers.

#include <sys/socket.h>

#include <cstddef>
#include <string>

#include "platform/fd/unique_fd.h"

namespace marlune::platform {

enum class NetError {
    kNone,
    kInterrupted,      // a signal arrived
    kWouldBlock,       // time-out or non-blocking socket with nothing to do
    kConnectionReset,  // the peer gave up before the call completed
    kNoDescriptors,    // process or system descriptor table full
    kNoBuffers,        // kernel memory exhausted
    kInvalid,          // the socket is no longer usable (closed or shut down)
    kOther,
};

struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Resolves the numeric host and port (0 to 65535), binds a listening socket with the
// system's maximum backlog and reports the bound port. The listener refuses
// to share its port with another listener; TIME_WAIT leftovers don't block it.
bool TcpListen(const std::string& host, int port, UniqueFd& listener, int& boundPort);

NetError TcpAccept(int listener, UniqueFd& connection, PeerAddress& peer);

// Numeric host and port of a peer address.
bool NumericPeerAddress(const PeerAddress& peer, std::string& host, int& port);

bool SetReceiveTimeout(int fd, int milliseconds);
bool SetSendTimeout(int fd, int milliseconds);

// While corked, the socket sends only full segments; uncorking sends what is
// left at once.
bool SetCork(int fd, bool on);

// One send or receive call. Send returns the bytes taken or -1; receive
// returns the bytes read, 0 when the peer closed, or -1 (time-out included).
long TcpSendSome(int fd, const void* data, size_t length);
long TcpReceive(int fd, void* buffer, size_t length);

enum class ShutdownHow { kSend, kBoth };
void TcpShutdown(int fd, ShutdownHow how);

}  // namespace marlune::platform
