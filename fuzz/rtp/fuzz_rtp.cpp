// Feeds arbitrary access units to both packetizers, in Annex-B and
// length-prefixed form, with the first bytes choosing the payload room and
// whether parameter sets are passed beside a key frame; every queued packet
// must fit its slot and carry the stream's header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtc/rtp/rtc_rtp_packetizer.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    static RtcSendQueue* queue = static_cast<RtcSendQueue*>(std::calloc(1, sizeof(RtcSendQueue)));
    uint16_t room = static_cast<uint16_t>(200 + (data[0] << 3));  // 200..2240
    int flags = data[1];
    const uint8_t* au = data + 2;
    size_t au_size = size - 2;
    RtpStream stream;
    rtc_rtp_stream_init(&stream, 1, 96, room);
    rtc_rtp_stream_set_ext_id(&stream, RTC_RTP_EXT_PLAYOUT_DELAY, flags & 1 ? 2 : 0);
    rtc_rtp_stream_set_ext_id(&stream, RTC_RTP_EXT_TRANSPORT_CC, flags & 2 ? 3 : 0);
    RtpPacketizeContext ctx;
    rtc_packetize_context_init(&ctx, queue, static_cast<uint8_t>(rtc_rtp_header_length(&stream)),
                               rtc_rtp_twcc_offset(&stream), 0, nullptr, nullptr);
    int prefixed = (flags >> 2) & 1;
    int key = (flags >> 3) & 1;
    size_t third = au_size / 3;
    const uint8_t* ps = (flags & 16) ? au : nullptr;
    if (flags & 32) {
        rtc_rtp_packetize_h265(&stream, au, au_size, prefixed, 90, key, ps, third, ps, third, ps,
                               third, &ctx);
    } else {
        rtc_rtp_packetize_h264(&stream, au, au_size, prefixed, 90, key, ps, third, ps, third, &ctx);
    }
    while (RtcSendSlot* slot = rtc_send_queue_peek(queue)) {
        if (slot->length > RTC_SEND_QUEUE_PACKET_ROOM || slot->length < slot->header_length ||
            (slot->data[0] & 0xC0) != 0x80) {
            std::abort();
        }
        rtc_send_queue_pop(queue);
    }
    return 0;
}

}  // namespace marlune
