#pragma once
// Our SRTP context keyed with the given 30-byte local and remote key
// material (AES_CM_128_HMAC_SHA1_80), as DTLS would hand it over.

#include <cstdint>
#include <cstring>
#include <vector>

#include "rtc/srtp/rtc_srtp.h"

namespace marlune {

namespace rtc_test {

inline RtcSrtp* CreateTestSrtp(const std::vector<uint8_t>& local,
                               const std::vector<uint8_t>& remote) {
    SrtpKeys keys{};
    keys.profile = RTC_SRTP_PROFILE_AES128_CM_SHA1_80;
    std::memcpy(keys.local_key_material, local.data(), 30);
    keys.local_length = 30;
    std::memcpy(keys.remote_key_material, remote.data(), 30);
    keys.remote_length = 30;
    return rtc_srtp_create(&keys);
}

}  // namespace rtc_test

}  // namespace marlune
