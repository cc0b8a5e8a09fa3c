// Feeds arbitrary datagrams to a DTLS server endpoint: the ClientHello
// reassembly, the receive ring and the library's record and handshake
// parsers, with the retransmission timer driven by a fake clock.
//
// Input: a sequence of datagrams, each a 2-byte big-endian length and its
// bytes (a short tail is one last datagram). A length with its top bit set
// first moves the clock past the longest retransmission delay and runs the
// timer.
#include <cstddef>
#include <cstdint>

#include "rtc/dtls/rtc_dtls.h"

namespace marlune {

namespace {

int DropDatagram(void*, const uint8_t*, size_t length) {
    return static_cast<int>(length);
}

int g_context;

constexpr int kMaxDatagrams = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RtcDtls* dtls = rtc_dtls_create();
    if (dtls == nullptr) {
        return 0;
    }
    if (rtc_dtls_setup(dtls, 1, "00:11", DropDatagram, &g_context) != 0) {
        rtc_dtls_destroy(dtls);
        return 0;
    }
    uint64_t now_us = 1000000;
    SrtpKeys keys;
    static uint8_t record[RTC_DTLS_READ_BUFFER];
    size_t pos = 0;
    for (int n = 0; n < kMaxDatagrams && pos < size; ++n) {
        size_t length = size - pos;
        bool timer = false;
        if (length >= 2) {
            size_t declared = (static_cast<size_t>(data[pos] & 0x7F) << 8) | data[pos + 1];
            timer = (data[pos] & 0x80) != 0;
            pos += 2;
            length = declared < size - pos ? declared : size - pos;
        }
        int r = rtc_dtls_input(dtls, data + pos, length, now_us, &keys);
        pos += length;
        if (timer) {
            now_us += 20000000;
            r = rtc_dtls_on_timer(dtls, now_us, &keys);
        }
        while (r == RTC_DTLS_DATA && rtc_dtls_read(dtls, record) > 0) {
        }
        if (r < 0) {
            break;
        }
    }
    rtc_dtls_destroy(dtls);
    return 0;
}

}  // namespace marlune
