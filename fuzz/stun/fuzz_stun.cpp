// Feeds arbitrary datagrams to the STUN checker, both as a request to our
// agent and as a response to an outstanding check, and through the agent's
// path rules.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtc/ice/rtc_ice_agent.h"
#include "rtc/ice/rtc_stun.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sockaddr_in6 src = {};
    src.sin6_family = AF_INET6;
    src.sin6_port = htons(5000);
    src.sin6_addr.s6_addr[15] = 1;
    StunTransaction table[RTC_STUN_MAX_CHECKS] = {};
    if (size >= 20) {
        memcpy(table[0].id, data + 8, 12);  // let responses match
    }
    memcpy(&table[0].destination, &src, sizeof src);
    uint8_t response[256];
    StunProcessResult r;
    rtc_classify_datagram(data, size);
    rtc_stun_process(data, size, reinterpret_cast<const sockaddr*>(&src), "LOCALUFR",
                     "localpassword", "REMOTE", "remotepassword", table, 1, response,
                     sizeof response, &r);

    static RtcIceAgent agent;
    RtcIceCallbacks cb = {};
    cb.send = [](void*, const uint8_t*, size_t n, const sockaddr*, socklen_t) -> long {
        return (long)n;
    };
    rtc_ice_agent_init(&agent, "LOCALUFR", "localpassword", 1, 0, &cb);
    rtc_ice_agent_set_remote(&agent, "REMOTE", "remotepassword");
    rtc_ice_agent_on_stun(&agent, data, size, reinterpret_cast<const sockaddr*>(&src), sizeof src,
                          1000);
    return 0;
}

}  // namespace marlune
