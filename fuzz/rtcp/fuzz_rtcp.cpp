// Feeds arbitrary datagrams to the RTCP compound parser and every
// transport-wide feedback it finds (or the whole input) to the congestion
// controller, which has seen a run of sent packets first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rtc/cc/rtc_cc.h"
#include "rtc/rtcp/rtc_rtcp.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RtcpFirState fir = {};
    RtcpSummary summary;
    rtc_rtcp_parse(data, size, 0x0A0B0C0D, 1700000000000000ull, &fir, &summary);

    static auto cc = std::make_unique<CongestionController>();
    rtc_cc_init(cc.get(), 0, 0);
    for (uint16_t n = 0; n < 300; n++) {
        rtc_cc_on_packet_sent(cc.get(), static_cast<uint16_t>(n + 65400), 1000000 + n * 500u, 1200,
                              n % 7 == 0);
    }
    uint32_t target = 0;
    const uint8_t* fb = summary.transport_cc ? summary.feedback : data;
    size_t fb_length = summary.transport_cc ? summary.feedback_length : size;
    for (uint64_t now = 1200000; now < 1500000; now += 100000) {
        rtc_cc_on_feedback(cc.get(), fb, fb_length, now, &target);
    }
    return 0;
}

}  // namespace marlune
