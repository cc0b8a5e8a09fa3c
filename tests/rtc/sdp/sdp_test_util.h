// Helpers for the SDP tests: fixture files and a small offer builder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace marlune {

inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/sdp/fixtures/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A minimal usable offer: session lines, then the video section (with the
// given extra lines in place of the default codec list), then `tail`.
inline std::string MakeOffer(const std::vector<std::string>& video_lines = {},
                             const std::string& tail = "", const std::string& session_extra = "") {
    std::string s =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session_extra +
        "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdefghijklmn\r\n"
        "a=fingerprint:sha-256 aa:bb:cc\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=recvonly\r\n";
    if (video_lines.empty()) {
        s += "a=rtpmap:102 H264/90000\r\n"
             "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n";
    }
    for (const auto& l : video_lines) {
        s += l + "\r\n";
    }
    return s + tail;
}

}  // namespace marlune
