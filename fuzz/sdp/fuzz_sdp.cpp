// Feeds arbitrary text to the offer parser and, when it is accepted, writes
// an answer from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc/sdp/sdp_answer.h"
#include "rtc/sdp/sdp_offer.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* preferred = (size > 0 && data[0] & 1) ? "H265" : nullptr;
    SdpOffer offer;
    if (rtc_sdp_parse_offer(text.c_str(), preferred, &offer) != 0) {
        return 0;
    }
    const char* addresses[] = {"127.0.0.1", "::1"};
    SdpAnswerParams p = {};
    p.offer = &offer;
    p.ufrag = "abcdefgh";
    p.pwd = "abcdefghijklmnopqrstuvwx";
    p.fingerprint = "AA:BB";
    p.dtls_role = 1;
    p.video_ssrc = 1;
    p.rtx_ssrc = 2;
    p.audio_ssrc = 3;
    p.audio = 1;
    p.datachannel = 1;
    p.port = 5000;
    p.addresses = addresses;
    p.address_count = 2;
    static char answer[16384];
    rtc_sdp_write_answer(&p, answer, sizeof answer);
    rtc_sdp_write_answer(&p, answer, 300);
    return 0;
}

}  // namespace marlune
