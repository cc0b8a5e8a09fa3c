/*
 * Builds an SDP answer as text from a parsed offer and the local transport parameters.
 * rtc_sdp_write_answer checks its input, decides which m-lines are accepted, and settles the
 * BUNDLE group before it writes a single line. It then walks the offer's m-lines in order and
 * hands them to one writer per kind, so the answer has the same number and order of m-lines as the
 * offer. The writers share a Writer, which carries the buffer, the derived address and port, and a
 * failure flag that stops further output once a line does not fit.
 */
#include "rtc/sdp/sdp_answer.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "rtc/sdp/sdp_text.h"

#define CANDIDATE_PRIORITY 2122260223u /* type preference 126, local 65535, component 1 */

/* Appends formatted text at *length, which counts characters without the terminator. On failure
   *length stays put and the terminator is put back there, so the buffer still ends after the last
   append that fitted. With 10 bytes of room, 9 characters fit; 10 fail because vsnprintf also
   needs space for the terminator. */
int rtc_sdp_append(char* buffer, size_t capacity, size_t* length, const char* format, ...) {
    if (buffer == NULL || length == NULL || *length >= capacity) {
        return -1;
    }
    size_t room = capacity - *length;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer + *length, room, format, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= room) {
        buffer[*length] = '\0';
        return -1;
    }
    *length += (size_t)n;
    return 0;
}

/* Copies the parameter list one entry at a time, joined with ';', and forces any
   sprop-max-don-diff value to 0; a NULL list gives an empty string. For example,
   "profile-id=1;sprop-max-don-diff=2" becomes "profile-id=1;sprop-max-don-diff=0". */
void rtc_sdp_filter_fmtp(const char* params, char out[144]) {
    size_t used = 0;
    out[0] = '\0';
    const char* cursor = params ? params : "";
    const char* param;
    size_t len;
    while (rtc_sdp_next_param(&cursor, &param, &len)) {
        static const char kDonDiff[] = "sprop-max-don-diff=";
        if (len >= sizeof kDonDiff - 1 && rtc_sdp_iequal_n(param, kDonDiff, sizeof kDonDiff - 1)) {
            param = "sprop-max-don-diff=0";
            len = strlen(param);
        }
        if (used > 0 && used < 143) {
            out[used++] = ';';
        }
        /* At most 143 characters are kept so that the terminator fits in out[144]; whatever is
           longer is cut there. */
        size_t take = len < 143 - used ? len : 143 - used;
        memcpy(out + used, param, take);
        used += take;
        out[used] = '\0';
    }
}

/* State for writing one answer. The pointers are borrowed from the parameters, the offer or string
   literals, so a Writer must not outlive the call that fills it. */
typedef struct Writer {
    const SdpAnswerParams* p;
    const SdpOffer* o;
    char* buf;
    size_t cap;
    size_t len;
    int failed;
    const char* addr_type;
    const char* address;
    const char* setup;
    unsigned port;
    int candidates_written;
} Writer;

/* Failure latches: after the first line that does not fit, later LINE calls do nothing, so a
   shorter line cannot slip in after a missing one. Callers can therefore write a whole section and
   test failed once. The macro evaluates w several times, so pass a plain pointer. */
#define LINE(w, ...)                                                                           \
    do {                                                                                       \
        if (!(w)->failed && rtc_sdp_append((w)->buf, (w)->cap, &(w)->len, __VA_ARGS__) != 0) { \
            (w)->failed = 1;                                                                   \
        }                                                                                      \
    } while (0)

/* The ICE and DTLS attributes are the same in every section that calls this. The data channel
   passes with_rtcp as 0 because it carries no RTP. */
static void write_transport(Writer* w, int with_rtcp) {
    LINE(w, "c=IN %s %s\r\n", w->addr_type, w->address);
    if (with_rtcp) {
        LINE(w, "a=rtcp:%u IN %s %s\r\n", w->port, w->addr_type, w->address);
    }
    LINE(w, "a=ice-ufrag:%s\r\n", w->p->ufrag);
    LINE(w, "a=ice-pwd:%s\r\n", w->p->pwd);
    LINE(w, "a=ice-options:trickle\r\n");
    LINE(w, "a=fingerprint:sha-256 %s\r\n", w->p->fingerprint);
    LINE(w, "a=setup:%s\r\n", w->setup);
}

/* The first accepted section carries the candidate list; later ones get only the end marker, as
   the sections are bundled on one transport. */
static void write_candidates(Writer* w) {
    if (!w->candidates_written) {
        for (size_t i = 0; i < w->p->address_count; i++) {
            const char* a = w->p->addresses[i];
            if (a == NULL || a[0] == '\0') {
                continue;
            }
            /* Taking off 256 lowers the local preference part of the priority by one per address,
               so earlier addresses are preferred: index 0 gets 2122260223, index 1 gets
               2122259967. The foundation is i + 1, so a skipped empty address leaves a gap and the
               others keep their numbers. */
            LINE(w, "a=candidate:%zu 1 udp %u %s %u typ host generation 0\r\n", i + 1,
                 (unsigned)(CANDIDATE_PRIORITY - 256u * (unsigned)i), a, w->port);
        }
        w->candidates_written = 1;
    }
    LINE(w, "a=end-of-candidates\r\n");
}

/* Retransmission needs both an offered payload type and a local SSRC; write_video drops every rtx
   line if either is zero. */
static int rtx_used(const Writer* w) {
    return w->o->rtx_pt != 0 && w->p->rtx_ssrc != 0;
}

static void write_video(Writer* w) {
    const SdpOffer* o = w->o;
    unsigned pt = o->video_pt ? o->video_pt : o->h264_pt;
    int rtx = rtx_used(w);
    if (rtx) {
        LINE(w, "m=video %u UDP/TLS/RTP/SAVPF %u %u\r\n", w->port, pt, (unsigned)o->rtx_pt);
    } else {
        LINE(w, "m=video %u UDP/TLS/RTP/SAVPF %u\r\n", w->port, pt);
    }
    write_transport(w, 1);
    LINE(w, "a=mid:%s\r\n", o->video_mid);
    /* The direction is seen from the answering side: an offerer that will not receive gets
       "inactive", any other gets "sendonly". */
    int dir = o->mlines[o->video_index].direction;
    LINE(w, "a=%s\r\n",
         (dir == RTC_SDP_SENDONLY || dir == RTC_SDP_INACTIVE) ? "inactive" : "sendonly");
    LINE(w, "a=msid:desktop-video screen\r\n");
    LINE(w, "a=rtcp-mux\r\n");
    LINE(w, "a=rtcp-rsize\r\n");
    LINE(w, "a=rtpmap:%u %s\r\n", pt,
         o->video_codec == RTC_SDP_CODEC_H265 ? "H265/90000" : "H264/90000");
    if (o->fb_ccm_fir) {
        LINE(w, "a=rtcp-fb:%u ccm fir\r\n", pt);
    }
    if (o->fb_nack_pli) {
        LINE(w, "a=rtcp-fb:%u nack pli\r\n", pt);
    }
    /* Generic NACK is accepted only together with rtx, since lost packets are resent on that
       stream. */
    if (o->fb_nack && rtx) {
        LINE(w, "a=rtcp-fb:%u nack\r\n", pt);
    }
    if (o->fb_transport_cc) {
        LINE(w, "a=rtcp-fb:%u transport-cc\r\n", pt);
    }
    if (o->video_codec == RTC_SDP_CODEC_H265) {
        char fmtp[144];
        rtc_sdp_filter_fmtp(o->video_fmtp, fmtp);
        if (fmtp[0]) {
            LINE(w, "a=fmtp:%u %s\r\n", pt, fmtp);
        }
    } else {
        LINE(w, "a=fmtp:%u level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=%s\r\n",
             pt, o->profile_level_id);
    }
    if (rtx) {
        LINE(w, "a=rtpmap:%u rtx/90000\r\n", (unsigned)o->rtx_pt);
        /* apt ties the rtx payload type to the video one, and the FID group below pairs the two
           SSRCs, primary first. */
        LINE(w, "a=fmtp:%u apt=%u\r\n", (unsigned)o->rtx_pt, pt);
        LINE(w, "a=ssrc-group:FID %u %u\r\n", w->p->video_ssrc, w->p->rtx_ssrc);
    }
    LINE(w, "a=ssrc:%u cname:orbetyl\r\n", w->p->video_ssrc);
    LINE(w, "a=ssrc:%u msid:desktop-video screen\r\n", w->p->video_ssrc);
    if (rtx) {
        LINE(w, "a=ssrc:%u cname:orbetyl\r\n", w->p->rtx_ssrc);
        LINE(w, "a=ssrc:%u msid:desktop-video screen\r\n", w->p->rtx_ssrc);
    }
    /* IDs 1 to 14 are the range usable in one-byte RTP header extensions; anything else, including
       0, leaves the extension out of the answer. */
    if (o->playout_delay_id >= 1 && o->playout_delay_id <= 14) {
        LINE(w, "a=extmap:%u " RTC_SDP_PLAYOUT_DELAY_URI "\r\n", (unsigned)o->playout_delay_id);
    }
    if (o->transport_cc_id >= 1 && o->transport_cc_id <= 14) {
        LINE(w, "a=extmap:%u " RTC_SDP_TRANSPORT_CC_URI "\r\n", (unsigned)o->transport_cc_id);
    }
    write_candidates(w);
}

static const char* audio_mid(const SdpOffer* o) {
    return o->audio_mid[0] ? o->audio_mid : o->mlines[o->audio_index].mid;
}

static void write_audio_active(Writer* w) {
    const SdpOffer* o = w->o;
    LINE(w, "m=audio %u UDP/TLS/RTP/SAVPF %u\r\n", w->port, (unsigned)o->opus_pt);
    write_transport(w, 1);
    LINE(w, "a=mid:%s\r\n", audio_mid(o));
    LINE(w, "a=sendonly\r\n");
    LINE(w, "a=msid:desktop-audio system-audio\r\n");
    LINE(w, "a=rtcp-mux\r\n");
    LINE(w, "a=rtpmap:%u opus/48000/2\r\n", (unsigned)o->opus_pt);
    LINE(w, "a=fmtp:%u %s\r\n", (unsigned)o->opus_pt,
         o->audio_fmtp[0] ? o->audio_fmtp : "minptime=10;useinbandfec=1");
    LINE(w, "a=ssrc:%u cname:orbetyl\r\n", w->p->audio_ssrc);
    LINE(w, "a=ssrc:%u msid:desktop-audio system-audio\r\n", w->p->audio_ssrc);
    write_candidates(w);
}

/* Keeps the audio section in the bundle with a real port but no media. Without an Opus payload
   type it echoes the offered format, so the m-line still names one. */
static void write_audio_inactive(Writer* w) {
    const SdpOffer* o = w->o;
    const SdpMline* m = &o->mlines[o->audio_index];
    if (o->opus_pt) {
        LINE(w, "m=audio %u %s %u\r\n", w->port, m->proto, (unsigned)o->opus_pt);
    } else {
        LINE(w, "m=audio %u %s %s\r\n", w->port, m->proto, m->format);
    }
    write_transport(w, 1);
    LINE(w, "a=mid:%s\r\n", audio_mid(o));
    LINE(w, "a=inactive\r\n");
    LINE(w, "a=rtcp-mux\r\n");
    if (o->opus_pt) {
        LINE(w, "a=rtpmap:%u opus/48000/2\r\n", (unsigned)o->opus_pt);
    }
    write_candidates(w);
}

static void write_datachannel(Writer* w) {
    const SdpOffer* o = w->o;
    LINE(w, "m=application %u UDP/DTLS/SCTP webrtc-datachannel\r\n", w->port);
    write_transport(w, 0);
    LINE(w, "a=mid:%s\r\n", o->app_mid);
    LINE(w, "a=sctp-port:%u\r\n", o->sctp_port ? (unsigned)o->sctp_port : 5000u);
    LINE(w, "a=max-message-size:262144\r\n");
    write_candidates(w);
}

/* Port 0 refuses the m-line, yet it must still be written to keep later m-lines in position. A
   missing mid is replaced by the index. */
static void write_rejected(Writer* w, int index) {
    const SdpMline* m = &w->o->mlines[index];
    LINE(w, "m=%s 0 %s %s\r\n", m->media, m->proto, m->format);
    LINE(w, "c=IN IP4 0.0.0.0\r\n");
    if (m->mid[0]) {
        LINE(w, "a=mid:%s\r\n", m->mid);
    } else {
        LINE(w, "a=mid:%d\r\n", index);
    }
    LINE(w, "a=inactive\r\n");
}

/* The answered mids, first in the order of the offer's BUNDLE line, then the
 * rest in m-line order. Returns -1 when the text would exceed 255 characters. */
static int bundle_text(const SdpOffer* o, const char* const* mids, int count, char out[256]) {
    int used[RTC_SDP_MAX_MLINES] = {0};
    size_t len = 0;
    out[0] = '\0';
    /* Pass 0 follows the offer's group order, pass 1 adds what is left. With the offered group "1
       0" and answered mids 0, 1, 2 the result is "1 0 2". */
    for (int pass = 0; pass < 2; pass++) {
        int rounds = pass == 0 ? o->bundle_count : 1;
        for (int b = 0; b < rounds; b++) {
            for (int i = 0; i < count; i++) {
                if (used[i] || (pass == 0 && strcmp(o->bundle[b], mids[i]) != 0)) {
                    continue;
                }
                used[i] = 1;
                if (rtc_sdp_append(out, 256, &len, "%s%s", len ? " " : "", mids[i]) != 0) {
                    return -1;
                }
            }
        }
    }
    return 0;
}

int rtc_sdp_write_answer(const SdpAnswerParams* p, char* buffer, size_t capacity) {
    if (p == NULL || p->offer == NULL || buffer == NULL || capacity < 256 || p->addresses == NULL ||
        p->address_count == 0 || p->addresses[0] == NULL || p->addresses[0][0] == '\0' ||
        p->ufrag == NULL || p->pwd == NULL || p->fingerprint == NULL) {
        return -1;
    }
    const SdpOffer* o = p->offer;
    /* Video is mandatory, and the m-line bound protects the fixed mids array below as well as the
       indexing of mlines. */
    if (o->video_index < 0 || o->video_index >= o->mline_count ||
        o->mline_count > RTC_SDP_MAX_MLINES) {
        return -1;
    }
    buffer[0] = '\0';

    unsigned char scratch[16];
    Writer w = {0};
    w.p = p;
    w.o = o;
    w.buf = buffer;
    w.cap = capacity;
    w.address = p->addresses[0];
    /* scratch only receives the parsed address; 16 bytes is the size of an IPv6 one. Whatever does
       not parse as IPv6 is labelled IP4. */
    w.addr_type = inet_pton(AF_INET6, w.address, scratch) == 1 ? "IP6" : "IP4";
    w.setup = p->dtls_role ? "passive" : "active";
    w.port = p->port ? p->port : 9;

    int has_audio = o->audio_index >= 0 && o->audio_index < o->mline_count;
    int audio_dir = has_audio ? o->mlines[o->audio_index].direction : RTC_SDP_SENDRECV;
    /* An offerer that does not want to receive audio gets an inactive section even when local
       audio is off. Audio that is wanted but cannot be sent is rejected instead. */
    int audio_inactive =
        has_audio && (audio_dir == RTC_SDP_SENDONLY || audio_dir == RTC_SDP_INACTIVE);
    int audio_active =
        !audio_inactive && has_audio && p->audio && o->audio_enabled && o->opus_pt && p->audio_ssrc;
    int datachannel = p->datachannel && o->datachannel_present && o->app_index >= 0 &&
                      o->app_index < o->mline_count;

    const char* mids[RTC_SDP_MAX_MLINES];
    int mid_count = 0;
    /* These conditions must match the writing loop below, or the BUNDLE line would name a rejected
       section or omit an accepted one. */
    for (int i = 0; i < o->mline_count; i++) {
        if (i == o->video_index) {
            mids[mid_count++] = o->video_mid;
        } else if (i == o->audio_index && (audio_active || audio_inactive)) {
            mids[mid_count++] = audio_mid(o);
        } else if (i == o->app_index && datachannel) {
            mids[mid_count++] = o->app_mid;
        }
    }
    char group[256];
    if (bundle_text(o, mids, mid_count, group) != 0) {
        return -1;
    }

    LINE(&w, "v=0\r\n");
    LINE(&w, "o=- 4219847261 %u IN IP4 127.0.0.1\r\n",
         p->session_version < 2 ? 2u : p->session_version);
    LINE(&w, "s=-\r\n");
    LINE(&w, "t=0 0\r\n");
    LINE(&w, "a=group:BUNDLE %s\r\n", group);
    LINE(&w, "a=extmap-allow-mixed\r\n");
    LINE(&w, "a=msid-semantic: WMS desktop-video desktop-audio\r\n");
    for (int i = 0; i < o->mline_count && !w.failed; i++) {
        if (i == o->video_index) {
            write_video(&w);
        } else if (i == o->audio_index && audio_active) {
            write_audio_active(&w);
        } else if (i == o->audio_index && audio_inactive) {
            write_audio_inactive(&w);
        } else if (i == o->app_index && datachannel) {
            write_datachannel(&w);
        } else {
            write_rejected(&w, i);
        }
    }
    /* On -1 from here the buffer holds an answer cut after its last complete line, so the caller
       must discard it. */
    return w.failed ? -1 : 0;
}
