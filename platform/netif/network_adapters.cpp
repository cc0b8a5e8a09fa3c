#include "platform/netif/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>

namespace marlune::platform {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

NetworkAdapter* FindOrAdd(std::vector<NetworkAdapter>& list, const char* name) {
    for (NetworkAdapter& a : list) {
        if (a.name == name) {
            return &a;
        }
    }
    list.push_back(NetworkAdapter{});
    list.back().name = name;
    return &list.back();
}

}  // namespace

uint32_t InterfaceTypeFromSysfs(const std::string& sysfsRoot, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return kIfTypeOther;
    }
    const std::string dir = sysfsRoot + "/" + name;
    std::ifstream in(dir + "/type");
    int arpType = -1;
    if (!(in >> arpType)) {
        return kIfTypeOther;
    }
    switch (arpType) {
        case ARPHRD_LOOPBACK:
            return kIfTypeSoftwareLoopback;
        case ARPHRD_ETHER:
            return Exists(dir + "/wireless") || Exists(dir + "/phy80211") ? kIfTypeWifi
                                                                          : kIfTypeEthernet;
        case ARPHRD_NONE:  // tun, WireGuard
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case 823:  // ARPHRD_IP6GRE
            return kIfTypeTunnel;
        default:
            return kIfTypeOther;
    }
}

std::optional<std::vector<NetworkAdapter>> EnumerateIpv4Adapters() {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        return std::nullopt;
    }
    std::vector<NetworkAdapter> list;
    for (ifaddrs* it = head; it; it = it->ifa_next) {
        if (!it->ifa_name) {
            continue;
        }
        NetworkAdapter* a = FindOrAdd(list, it->ifa_name);
        a->up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        if (it->ifa_flags & IFF_LOOPBACK) {
            a->ifType = kIfTypeSoftwareLoopback;
        }
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) {
                a->ipv4.push_back(text);
            }
        }
    }
    freeifaddrs(head);
    for (NetworkAdapter& a : list) {
        if (a.ifType != kIfTypeSoftwareLoopback) {
            // An address label such as eth0:1 names its device before the colon.
            a.ifType = InterfaceTypeFromSysfs("/sys/class/net", a.name.substr(0, a.name.find(':')));
        }
    }
    return list;
}

}  // namespace marlune::platform
