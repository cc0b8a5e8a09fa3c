/* Writes the SDP answer to a parsed offer. */
#ifndef RTC_SDP_SDP_ANSWER_H
#define RTC_SDP_SDP_ANSWER_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/sdp/sdp_offer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SdpAnswerParams {
    const SdpOffer* offer;
    const char* ufrag;       /* local ICE ufrag */
    const char* pwd;         /* local ICE pwd */
    const char* fingerprint; /* local certificate SHA-256, colon-separated upper-case hex */
    int32_t dtls_role;       /* nonzero = server */
    uint32_t video_ssrc;
    uint32_t rtx_ssrc;
    uint32_t audio_ssrc;
    int32_t audio;       /* answer audio actively */
    int32_t datachannel; /* answer the data channel */
    uint32_t session_version;
    uint16_t port;
    const char* const* addresses; /* local host addresses, in order */
    size_t address_count;
} SdpAnswerParams;

/* Writes the answer, CR LF after every line, zero-terminated. Returns 0, or -1
 * for a missing offer, buffer, address or local credential, a capacity below
 * 256, or a text that does not fit (the buffer then holds a partial text). */
int rtc_sdp_write_answer(const SdpAnswerParams* params, char* buffer, size_t capacity);

/* Bounded formatted append at *length; fails (-1) unless the whole piece fits
 * with its terminating zero. */
int rtc_sdp_append(char* buffer, size_t capacity, size_t* length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* Normalises an fmtp parameter list: parameters joined by ";" without blanks,
 * cut to 143 characters, sprop-max-don-diff forced to 0. */
void rtc_sdp_filter_fmtp(const char* params, char out[144]);

#ifdef __cplusplus
}
#endif

#endif
