#include "platform/sessions/display_owner.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace marlune::platform {

int LocalDisplayNumber(std::string name) {
    if (name.rfind("unix:", 0) == 0) {
        name = name.substr(4);
    }
    if (name.empty() || name[0] != ':') {
        return -1;
    }
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + 1, &end, 10);
    if (end == name.c_str() + 1 || (*end != '\0' && *end != '.') || n < 0 || n > 65535) {
        return -1;
    }
    return static_cast<int>(n);
}

namespace {

std::optional<ucred> PeerCredentials(const std::string& socketPath, bool abstract) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (socketPath.size() + offset >= sizeof addr.sun_path) {
        close(fd);
        return std::nullopt;
    }
    std::memcpy(addr.sun_path + offset, socketPath.data(), socketPath.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                 socketPath.size() + (abstract ? 0 : 1));
    std::optional<ucred> found;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        ucred cred{};
        socklen_t credLen = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0) {
            found = cred;
        }
    }
    close(fd);
    return found;
}

std::optional<ucred> ServerCredentials(const std::string& display) {
    std::string name = display;
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        name = env != nullptr ? env : "";
    }
    const int number = LocalDisplayNumber(name);
    if (number < 0) {
        return std::nullopt;
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    if (auto cred = PeerCredentials(path, false)) {
        return cred;
    }
    return PeerCredentials(path, true);
}

}  // namespace

std::optional<uid_t> LocalDisplayOwnerUid(const std::string& display) {
    const std::optional<ucred> cred = ServerCredentials(display);
    return cred ? std::optional<uid_t>(cred->uid) : std::nullopt;
}

std::string LocalDisplayAuthorityFile(const std::string& display) {
    const std::optional<ucred> cred = ServerCredentials(display);
    if (!cred) {
        return {};
    }
    std::ifstream in("/proc/" + std::to_string(cred->pid) + "/cmdline", std::ios::binary);
    std::string argument;
    bool next = false;
    while (std::getline(in, argument, '\0')) {
        if (next) {
            return argument;
        }
        next = argument == "-auth";
    }
    return {};
}

}  // namespace marlune::platform
