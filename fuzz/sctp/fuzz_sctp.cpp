// Feeds arbitrary bytes to the SCTP packet parser, both as raw packets and
// as chunks inside a well-formed packet of an established association, so
// that the chunk handlers past the checksum are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rtc/sctp/rtc_sctp.h"

namespace marlune {

namespace {

struct Capture {
    std::vector<uint8_t> last;
};

int Send(void* user, const uint8_t* packet, size_t length) {
    static_cast<Capture*>(user)->last.assign(packet, packet + length);
    return static_cast<int>(length);
}

void OnMessage(void* user, uint16_t, uint32_t, const uint8_t* data, size_t length) {
    // Touch every byte so that a bad pointer or length is seen by ASan.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < length; i++)
        sink = sink ^ data[i];
    (void)user;
    (void)sink;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::vector<uint8_t> Seal(uint32_t tag, const uint8_t* chunks, size_t length) {
    std::vector<uint8_t> p(12 + length);
    p[0] = 0x13, p[1] = 0x88, p[2] = 0x13, p[3] = 0x88;
    Put32(&p[4], tag);
    if (length)
        memcpy(&p[12], chunks, length);
    uint32_t crc = rtc_crc32c(p.data(), p.size());
    p[8] = uint8_t(crc), p[9] = uint8_t(crc >> 8), p[10] = uint8_t(crc >> 16),
    p[11] = uint8_t(crc >> 24);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Capture capture;
    RtcSctpConfig config{};
    config.user = &capture;
    config.send_packet = Send;
    config.on_message = OnMessage;
    RtcSctp* sctp = rtc_sctp_create(&config);
    if (!sctp)
        return 0;
    // INIT, then echo the cookie of our INIT ACK: established.
    uint8_t init[20] = {1, 0, 0, 20, 0x11, 0x22, 0x33, 0x44, 0, 4,
                        0, 0, 0, 64, 0,    64,   0,    0,    3, 0xE8};
    auto p = Seal(0, init, sizeof init);
    rtc_sctp_input(sctp, p.data(), p.size(), 1000000);
    uint32_t tag = 0;
    if (capture.last.size() >= 12 + 76) {
        const uint8_t* ack = &capture.last[12];
        tag = uint32_t(ack[4]) << 24 | uint32_t(ack[5]) << 16 | uint32_t(ack[6]) << 8 | ack[7];
        uint8_t echo[52] = {10, 0, 0, 52};
        memcpy(echo + 4, ack + 24, 48);
        p = Seal(tag, echo, sizeof echo);
        rtc_sctp_input(sctp, p.data(), p.size(), 1000000);
    }
    uint8_t open[24] = {0, 3, 0, 24, 0, 0, 3, 0xE8, 0, 0, 0, 0,
                        0, 0, 0, 50, 3, 0, 0, 0,    0, 0, 0, 0};
    p = Seal(tag, open, sizeof open);
    rtc_sctp_input(sctp, p.data(), p.size(), 1000000);
    rtc_sctp_send(sctp, "hello", 5);

    uint64_t now_us = 1001000;
    if (size > 0 && data[0] & 1) {
        rtc_sctp_input(sctp, data + 1, size - 1, now_us);
    } else if (size > 0) {
        // Several packets: each run of input up to a 0xFF byte is one.
        size_t start = 1;
        for (size_t i = 1; i <= size; i++) {
            if (i == size || data[i] == 0xFF) {
                p = Seal(tag, data + start, i - start);
                rtc_sctp_input(sctp, p.data(), p.size(), now_us);
                rtc_sctp_on_timer(sctp, now_us);
                now_us += 7000;
                start = i + 1;
            }
        }
    }
    rtc_sctp_on_timer(sctp, now_us + 5000000);
    rtc_sctp_destroy(sctp);
    return 0;
}

}  // namespace marlune
