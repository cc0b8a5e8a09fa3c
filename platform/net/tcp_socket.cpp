#include "platform/net/tcp_socket.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <cstring>

namespace marlune::platform {
namespace {

NetError ClassifyErrno(int e) {
    switch (e) {
        case EINTR:
            return NetError::kInterrupted;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return NetError::kWouldBlock;
        case ECONNABORTED:
        case ECONNRESET:
        case EPROTO:
            return NetError::kConnectionReset;
        case EMFILE:
        case ENFILE:
            return NetError::kNoDescriptors;
        case ENOBUFS:
        case ENOMEM:
            return NetError::kNoBuffers;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
            return NetError::kInvalid;
        default:
            return NetError::kOther;
    }
}

bool SetTimeout(int fd, int option, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool TcpListen(const std::string& host, int port, UniqueFd& listener, int& boundPort) {
    // getaddrinfo takes any decimal service and keeps its low 16 bits, so
    // 65536 would quietly become "any port".
    if (port < 0 || port > 65535) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        return false;
    }
    UniqueFd fd(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    bool ok = fd.Valid();
    // Linux never lets two listeners share a port without SO_REUSEPORT;
    // SO_REUSEADDR only lets a restarted host bind past TIME_WAIT.
    int one = 1;
    ok = ok && setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
    ok = ok && bind(fd.Get(), found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    ok = ok && listen(fd.Get(), SOMAXCONN) == 0;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ok = ok && getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0;
    if (!ok) {
        return false;
    }
    if (bound.ss_family == AF_INET) {
        boundPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
        boundPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    } else {
        return false;
    }
    listener = std::move(fd);
    return true;
}

NetError TcpAccept(int listener, UniqueFd& connection, PeerAddress& peer) {
    peer.length = sizeof peer.storage;
    int fd =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length, SOCK_CLOEXEC);
    if (fd < 0) {
        return ClassifyErrno(errno);
    }
    connection.Reset(fd);
    return NetError::kNone;
}

bool NumericPeerAddress(const PeerAddress& peer, std::string& host, int& port) {
    char hostBuf[1025];
    char serviceBuf[32];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer.storage), peer.length, hostBuf,
                    sizeof hostBuf, serviceBuf, sizeof serviceBuf,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return false;
    }
    host = hostBuf;
    port = std::atoi(serviceBuf);
    return true;
}

bool SetReceiveTimeout(int fd, int milliseconds) {
    return SetTimeout(fd, SO_RCVTIMEO, milliseconds);
}

bool SetSendTimeout(int fd, int milliseconds) {
    return SetTimeout(fd, SO_SNDTIMEO, milliseconds);
}

bool SetCork(int fd, bool on) {
    int value = on ? 1 : 0;
    return setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
}

long TcpSendSome(int fd, const void* data, size_t length) {
    for (;;) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

long TcpReceive(int fd, void* buffer, size_t length) {
    for (;;) {
        ssize_t n = recv(fd, buffer, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

void TcpShutdown(int fd, ShutdownHow how) {
    shutdown(fd, how == ShutdownHow::kSend ? SHUT_WR : SHUT_RDWR);
}

}  // namespace marlune::platform
