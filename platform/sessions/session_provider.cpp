#include "platform/sessions/session_provider.h"

#include <arpa/inet.h>

#include <mutex>

namespace marlune::platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<SessionProvider> g_installed;
std::shared_ptr<SessionProvider> g_system;

}  // namespace

SessionProvider& CurrentSessionProvider() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_installed) {
        return *g_installed;
    }
    if (!g_system) {
        std::unique_ptr<SessionProvider> p = MakeLogindSessionProvider();
        if (!p) {
            p = MakeUtmpSessionProvider();
        }
        g_system = std::move(p);
    }
    return *g_system;
}

void SetSessionProvider(std::shared_ptr<SessionProvider> provider) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = std::move(provider);
}

std::optional<UserAccount> SessionUser(uint32_t id) {
    if (id == kNoSession) {
        return std::nullopt;
    }
    auto rec = CurrentSessionProvider().Query(id);
    if (!rec || rec->userName.empty()) {
        return std::nullopt;
    }
    auto byUid = LookupUser(rec->uid);
    if (byUid && byUid->name == rec->userName) {
        return byUid;
    }
    return LookupUserByName(rec->userName);
}

std::string Ipv4Literal(const std::string& host) {
    in_addr a{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) {
        return {};
    }
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace marlune::platform
