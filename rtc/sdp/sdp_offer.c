/*
 * Parses the offer in two passes over the same text and fills an SdpOffer. The first pass records
 * the m-lines with their mids and directions and the BUNDLE group; assign_roles then settles which
 * m-line serves as video, audio and data channel. The second pass needs those indexes to tell
 * which section an attribute belongs to, and gathers codec facts per payload type in a ParseState.
 * The final choice waits until the whole text is read, so rtpmap, fmtp and rtcp-fb lines of a
 * section may come in any order.
 */
#include "rtc/sdp/sdp_offer.h"

#include <arpa/inet.h>
#include <limits.h>
#include <string.h>

#include "platform/ascii/hex_digit.h"
#include "rtc/sdp/sdp_text.h"

/* next_line cuts longer lines to this length and drops the remainder; it is not read as a further
   line. */
#define LINE_MAX_CHARS 1023
/* One past the highest payload type, 127, so the slot cannot collide with a real one; the loops in
   choose_video stop below it. */
#define WILDCARD_PT 128

/* The order must match the kinds table in read_rtcp_fb, which sets fb[] by position. */
enum { FB_NACK, FB_NACK_PLI, FB_CCM_FIR, FB_TRANSPORT_CC, FB_COUNT };

/* What the video section says about one payload type (index 128 holds the
 * rtcp-fb lines written for "*"). */
typedef struct PtInfo {
    uint8_t is_h264;
    uint8_t is_h265;
    uint8_t is_rtx;
    int apt; /* -1 = none */
    int packetization_mode;
    int profile_id;
    int level_id;
    int max_recv_level_id;
    char profile_level_id[16];
    /* Cut to 127 characters, while the parsed fields above come from the uncut parameter list, so
       they can reflect a parameter that is absent here. */
    char fmtp[128];
    uint8_t fb[FB_COUNT];
} PtInfo;

/* Scratch data for one parse, indexed directly by payload type. With 4-byte ints it takes about 38
   KB, and it lives on the stack of rtc_sdp_parse_offer, which matters to callers on small thread
   stacks. */
typedef struct ParseState {
    PtInfo pts[WILDCARD_PT + 1];
    char audio_fmtp[128][128];
    /* Set once a value has been stored; from then on only the video section may replace it. */
    int have_ufrag;
    int have_pwd;
    int have_fingerprint;
    int default_direction;
} ParseState;

/* ---- scanning, with the semantics of scanf's %s and %u but no overflow ---- */

static int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

/* Reads one blank-separated token of at most cap - 1 characters. */
static int scan_token(const char** p, char* out, size_t cap) {
    const char* s = *p;
    while (is_space(*s)) {
        s++;
    }
    size_t n = 0;
    /* An overlong token is split, not skipped: the cursor stops after cap - 1 characters and the
       next scan starts in the middle of the token. */
    while (*s && !is_space(*s) && n < cap - 1) {
        out[n++] = *s++;
    }
    out[n] = '\0';
    *p = s;
    return n > 0;
}

/* Reads leading decimal digits, saturating at UINT_MAX. */
static int scan_digits(const char** p, unsigned* out) {
    const char* s = *p;
    if (!is_digit(*s)) {
        return 0;
    }
    unsigned long long v = 0;
    while (is_digit(*s)) {
        v = v * 10 + (unsigned)(*s - '0');
        /* Clamping after each digit keeps v * 10 + 9 far inside 64 bits however long the number
           is. Callers can then refuse huge values with a plain range check, as no wrapped-around
           small number can appear. */
        if (v > UINT_MAX) {
            v = UINT_MAX;
        }
        s++;
    }
    *out = (unsigned)v;
    *p = s;
    return 1;
}

/* Accepts leading blanks and a plus sign, but no minus. On failure the cursor stays where it was,
   unlike in scan_token, which moves it past blanks even when it finds nothing. */
static int scan_uint(const char** p, unsigned* out) {
    const char* s = *p;
    while (is_space(*s)) {
        s++;
    }
    if (*s == '+') {
        s++;
    }
    if (!scan_digits(&s, out)) {
        return 0;
    }
    *p = s;
    return 1;
}

static int starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

/* Compares the whole line, which works because next_line has already trimmed trailing blanks and
   the CR. Returns -1 for any other line, so callers test for dir >= 0. */
static int parse_direction(const char* line) {
    if (strcmp(line, "a=sendrecv") == 0) {
        return RTC_SDP_SENDRECV;
    }
    if (strcmp(line, "a=recvonly") == 0) {
        return RTC_SDP_RECVONLY;
    }
    if (strcmp(line, "a=sendonly") == 0) {
        return RTC_SDP_SENDONLY;
    }
    if (strcmp(line, "a=inactive") == 0) {
        return RTC_SDP_INACTIVE;
    }
    return -1;
}

typedef struct Mline {
    char media[16];
    unsigned port;
    char proto[32];
    char format[32];
} Mline;

/* Skips "m=" and reads four fields: "m=video 9 UDP/TLS/RTP/SAVPF 96 97" gives media "video", port
   9, the protocol, and "96" as the format. Further formats are ignored. Both passes rely on this
   result to count m-lines, so it must depend on the line alone. */
static int scan_mline(const char* line, Mline* m) {
    const char* p = line + 2;
    return scan_token(&p, m->media, sizeof m->media) && scan_uint(&p, &m->port) &&
           scan_token(&p, m->proto, sizeof m->proto) && scan_token(&p, m->format, sizeof m->format);
}

/* ---- line iteration ---- */

typedef struct LineCursor {
    /* Points into the caller's offer text, whereas line is a private copy that the following
       next_line call overwrites. Pointers into line must not be kept across calls. */
    const char* next;
    char line[LINE_MAX_CHARS + 1];
} LineCursor;

/* Returns 0 only at the end of the text. A blank line yields an empty string and 1, and a last
   line without a newline is still delivered. */
static int next_line(LineCursor* c) {
    if (*c->next == '\0') {
        return 0;
    }
    const char* start = c->next;
    const char* nl = strchr(start, '\n');
    size_t n = nl ? (size_t)(nl - start) : strlen(start);
    c->next = nl ? nl + 1 : start + n;
    /* Removes the CR of a CR LF ending together with trailing blanks; the exact comparisons such
       as "a=rtcp-mux" would fail otherwise. */
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\r' ||
                     start[n - 1] == '\n')) {
        n--;
    }
    rtc_sdp_copy(c->line, sizeof c->line, start, n);
    return 1;
}

/* ---- pass 1: m-lines, mids, directions, the BUNDLE group ---- */

static void add_bundle_tokens(SdpOffer* o, const char* p) {
    char token[32];
    /* Several BUNDLE lines add up in one list; mids beyond RTC_SDP_MAX_BUNDLE are dropped. */
    while (o->bundle_count < RTC_SDP_MAX_BUNDLE && scan_token(&p, token, sizeof token)) {
        memcpy(o->bundle[o->bundle_count++], token, sizeof token);
    }
}

static int in_bundle(const SdpOffer* o, const char* mid) {
    for (int i = 0; i < o->bundle_count; i++) {
        if (strcmp(o->bundle[i], mid) == 0) {
            return 1;
        }
    }
    return 0;
}

static void read_structure(const char* text, SdpOffer* o, int* default_direction) {
    LineCursor c = {text, {0}};
    SdpMline* cur = NULL;
    *default_direction = RTC_SDP_SENDRECV;
    while (next_line(&c)) {
        const char* line = c.line;
        if (starts_with(line, "m=")) {
            Mline m;
            /* Cleared before the scan, so that attributes following an m-line that is not recorded
               do not land in the section before it. */
            cur = NULL;
            if (o->mline_count < RTC_SDP_MAX_MLINES && scan_mline(line, &m)) {
                cur = &o->mlines[o->mline_count++];
                memcpy(cur->media, m.media, sizeof cur->media);
                cur->port = (uint16_t)(m.port > 65535 ? 65535 : m.port);
                memcpy(cur->proto, m.proto, sizeof cur->proto);
                memcpy(cur->format, m.format, sizeof cur->format);
                /* Starts from the session-level direction seen so far; a direction line inside the
                   section replaces it further down. */
                cur->direction = *default_direction;
            }
            continue;
        }
        int dir = parse_direction(line);
        if (cur == NULL) {
            if (starts_with(line, "a=group:BUNDLE ")) {
                add_bundle_tokens(o, line + strlen("a=group:BUNDLE "));
            } else if (dir >= 0) {
                *default_direction = dir;
            }
        } else if (starts_with(line, "a=mid:")) {
            rtc_sdp_copy(cur->mid, sizeof cur->mid, line + 6, strlen(line + 6));
        } else if (strcmp(line, "a=bundle-only") == 0) {
            cur->bundle_only = 1;
        } else if (dir >= 0) {
            cur->direction = dir;
        }
    }
}

/* Gives each role to the first usable m-line of its kind; later ones stay in mlines without a
   role. Runs after the first pass has finished, since mid and bundle-only lines follow their
   m-line and usability depends on them. */
static void assign_roles(SdpOffer* o) {
    for (int i = 0; i < o->mline_count; i++) {
        const SdpMline* m = &o->mlines[i];
        /* Port 0 normally means a rejected section. With bundle-only it is still usable, provided
           its mid is listed in the BUNDLE group, because it then shares the transport of another
           section. */
        int usable = m->port != 0 || (m->bundle_only && m->mid[0] && in_bundle(o, m->mid));
        if (!usable) {
            continue;
        }
        if (o->video_index < 0 && strcmp(m->media, "video") == 0) {
            o->video_index = i;
            o->video_present = 1;
            memcpy(o->video_mid, m->mid, sizeof o->video_mid);
        } else if (o->audio_index < 0 && strcmp(m->media, "audio") == 0) {
            o->audio_index = i;
            memcpy(o->audio_mid, m->mid, sizeof o->audio_mid);
        } else if (o->app_index < 0 && strcmp(m->media, "application") == 0 &&
                   rtc_sdp_iequal(m->proto, "UDP/DTLS/SCTP") &&
                   rtc_sdp_iequal(m->format, "webrtc-datachannel")) {
            o->app_index = i;
            o->datachannel_present = 1;
            memcpy(o->app_mid, m->mid, sizeof o->app_mid);
            /* Defaults for an offer without these attributes; read_application_attribute may
               overwrite them in the second pass. */
            o->sctp_port = 5000;
            o->max_message_size = 65536;
        }
    }
}

/* ---- pass 2: attributes ---- */

/* Returns -1 when the credential is empty or too long. */
static int take_credential(const char* value, int in_video, int* have, char* dst, size_t cap) {
    size_t n = strlen(value);
    /* The length check runs for each credential line, including those whose value is not stored,
       so one bad line in any section rejects the offer. It also means the copy never shortens a
       value: 256 characters fit the 257-byte fields. */
    if (n == 0 || n > RTC_SDP_MAX_ICE_CREDENTIAL) {
        return -1;
    }
    /* The first value found is kept as a fallback, and one from the video section takes precedence
       over it. */
    if (!*have || in_video) {
        rtc_sdp_copy(dst, cap, value, n);
        *have = 1;
    }
    return 0;
}

/* inet_pton does no name lookup, so host names, including mDNS ".local" ones, are refused. */
static int is_ip_literal(const char* text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

/* Collects candidates of all sections into one list. A candidate that is malformed or of no use is
   skipped without failing the offer. The type must be present, but its value is not examined. */
static void read_candidate(SdpOffer* o, const char* p) {
    char foundation[64], transport[16], address[64], typ[16], type[32];
    unsigned component, priority, port;
    if (!(scan_token(&p, foundation, sizeof foundation) && scan_uint(&p, &component) &&
          scan_token(&p, transport, sizeof transport) && scan_uint(&p, &priority) &&
          scan_token(&p, address, sizeof address) && scan_uint(&p, &port) &&
          scan_token(&p, typ, sizeof typ) && scan_token(&p, type, sizeof type))) {
        return;
    }
    /* Keeps component 1 over UDP. The port is checked while still unsigned int, before the cast to
       16 bits could turn 65537 into 1. */
    if (component != 1 || !rtc_sdp_iequal(transport, "udp") || port < 1 || port > 65535 ||
        !is_ip_literal(address)) {
        return;
    }
    /* Bundled sections often repeat the same candidates; one entry per address and port keeps
       repeats from using up the table. */
    for (int i = 0; i < o->candidate_count; i++) {
        if (o->candidates[i].port == port && strcmp(o->candidates[i].address, address) == 0) {
            return;
        }
    }
    if (o->candidate_count >= RTC_SDP_MAX_CANDIDATES) {
        return;
    }
    SdpCandidate* cand = &o->candidates[o->candidate_count++];
    memcpy(cand->address, address, sizeof cand->address);
    cand->port = (uint16_t)port;
}

/* "<pt> <rest>" with pt at most 127; returns the pt or -1. */
static int payload_type_prefix(const char* p, const char** rest) {
    unsigned pt;
    /* The bound protects the arrays indexed with the result. A number that is not followed by a
       blank is refused, so "96" alone gives -1. */
    if (!scan_digits(&p, &pt) || pt > 127 || *p != ' ') {
        return -1;
    }
    *rest = p + 1;
    return (int)pt;
}

/* Reads the leading digits and ignores what follows. Without a digit *out keeps its earlier value;
   large numbers are capped so that they fit an int. */
static int int_value(const char* v, int* out) {
    unsigned u;
    if (!scan_digits(&v, &u)) {
        return 0;
    }
    *out = u > 1000000000u ? 1000000000 : (int)u;
    return 1;
}

/* A level is all digits (leading zeros allowed), below 256 and not 0;
 * anything else leaves it unset. */
static void level_value(const char* v, size_t n, int* out) {
    if (n == 0) {
        return;
    }
    int level = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_digit(v[i])) {
            return;
        }
        /* Accumulation stops once the value reaches 256, so long input cannot overflow: "0093"
           gives 93, while "2550" climbs to 2550 and is refused below. */
        if (level < 256) {
            level = level * 10 + (v[i] - '0');
        }
    }
    if (level > 0 && level < 256) {
        *out = level;
    }
}

/* Walks the parameters and overwrites the fields they name. A second fmtp line for the same
   payload type replaces the text but leaves fields it does not mention as they were. */
static void read_video_fmtp(PtInfo* pt, const char* params) {
    rtc_sdp_copy(pt->fmtp, sizeof pt->fmtp, params, strlen(params));
    const char* cursor = params;
    const char* param;
    size_t len;
    while (rtc_sdp_next_param(&cursor, &param, &len)) {
        /* The search is bounded by len because param points into the longer list and does not end
           with a zero; an unbounded search could find the "=" of the next parameter. */
        const char* eq = memchr(param, '=', len);
        if (eq == NULL || eq + 1 == param + len) {
            continue;
        }
        size_t name_len = (size_t)(eq - param);
        const char* value = eq + 1;
        size_t value_len = len - name_len - 1;
        char v[128];
        /* A terminated copy for int_value, which scans until a non-digit. */
        rtc_sdp_copy(v, sizeof v, value, value_len);
/* Comparing the lengths first keeps a mere prefix from matching: "level-id" does not match
   "max-recv-level-id" or "level". */
#define NAME_IS(s) (name_len == strlen(s) && rtc_sdp_iequal_n(param, s, name_len))
        if (NAME_IS("packetization-mode")) {
            int_value(v, &pt->packetization_mode);
        } else if (NAME_IS("profile-level-id")) {
            rtc_sdp_copy(pt->profile_level_id, sizeof pt->profile_level_id, value, value_len);
            for (char* c = pt->profile_level_id; *c; c++) {
                if (*c >= 'A' && *c <= 'Z') {
                    *c = (char)(*c - 'A' + 'a');
                }
            }
        } else if (NAME_IS("apt")) {
            int apt;
            if (int_value(v, &apt) && apt <= 127) {
                pt->apt = apt;
            }
        } else if (NAME_IS("profile-id")) {
            int_value(v, &pt->profile_id);
        } else if (NAME_IS("level-id")) {
            level_value(value, value_len, &pt->level_id);
        } else if (NAME_IS("max-recv-level-id")) {
            level_value(value, value_len, &pt->max_recv_level_id);
        }
#undef NAME_IS
    }
}

static void read_rtcp_fb(ParseState* st, const char* p) {
    PtInfo* pt;
    if (p[0] == '*' && p[1] == ' ') {
        pt = &st->pts[WILDCARD_PT];
        p += 2;
    } else {
        /* The first argument is passed by value, so handing over &p as the result pointer as well
           is fine; p moves past the number on success only. */
        int n = payload_type_prefix(p, &p);
        if (n < 0) {
            return;
        }
        pt = &st->pts[n];
    }
    while (*p == ' ') {
        p++;
    }
    static const char* const kinds[FB_COUNT] = {"nack", "nack pli", "ccm fir", "transport-cc"};
    /* The text must match a kind in full, so "nack pli" sets its own flag and not the one for
       "nack". */
    for (int i = 0; i < FB_COUNT; i++) {
        if (rtc_sdp_iequal(p, kinds[i])) {
            pt->fb[i] = 1;
        }
    }
}

static int is_direction_word(const char* s) {
    return strcmp(s, "sendrecv") == 0 || strcmp(s, "sendonly") == 0 || strcmp(s, "recvonly") == 0 ||
           strcmp(s, "inactive") == 0;
}

/* Records the ids of the two known extensions; others are ignored. A later line for the same URI
   replaces the earlier id. */
static void read_extmap(SdpOffer* o, const char* p) {
    char first[32], uri[128];
    if (!scan_token(&p, first, sizeof first) || !scan_token(&p, uri, sizeof uri)) {
        return;
    }
    const char* q = first;
    unsigned id;
    if (!scan_digits(&q, &id)) {
        return;
    }
    /* The id may stand alone or carry a direction: "3" and "3/recvonly" pass, "3x" and "3/foo" do
       not. */
    if (*q == '/' ? !is_direction_word(q + 1) : *q != '\0') {
        return;
    }
    /* Id 0 has to be refused because the record uses 0 for an extension that was not offered. */
    if (id < 1 || id > 14) {
        return;
    }
    if (strcmp(uri, RTC_SDP_PLAYOUT_DELAY_URI) == 0) {
        o->playout_delay_id = (uint8_t)id;
    } else if (strcmp(uri, RTC_SDP_TRANSPORT_CC_URI) == 0) {
        o->transport_cc_id = (uint8_t)id;
    }
}

/* Gets the lines of the video section that read_attributes has not handled itself. The results
   stay in st until choose_video has picked a payload type. */
static void read_video_attribute(ParseState* st, SdpOffer* o, const char* line) {
    const char* rest;
    if (strcmp(line, "a=rtcp-mux") == 0) {
        o->rtcp_mux = 1;
    } else if (starts_with(line, "a=extmap:")) {
        read_extmap(o, line + 9);
    } else if (starts_with(line, "a=rtpmap:")) {
        const char* p = line + 9;
        unsigned pt;
        char enc[64];
        if (!scan_uint(&p, &pt) || pt > 127 || !scan_token(&p, enc, sizeof enc)) {
            return;
        }
        if (rtc_sdp_iequal(enc, "H264/90000")) {
            st->pts[pt].is_h264 = 1;
        } else if (rtc_sdp_iequal(enc, "H265/90000") || rtc_sdp_iequal(enc, "HEVC/90000")) {
            st->pts[pt].is_h265 = 1;
        } else if (rtc_sdp_iequal(enc, "rtx/90000")) {
            st->pts[pt].is_rtx = 1;
        }
    } else if (starts_with(line, "a=fmtp:")) {
        int pt = payload_type_prefix(line + 7, &rest);
        if (pt >= 0) {
            read_video_fmtp(&st->pts[pt], rest);
        }
    } else if (starts_with(line, "a=rtcp-fb:")) {
        read_rtcp_fb(st, line + 10);
    }
}

static void read_audio_attribute(ParseState* st, SdpOffer* o, const char* line) {
    const char* rest;
    if (starts_with(line, "a=rtpmap:")) {
        const char* p = line + 9;
        unsigned pt;
        char enc[64];
        /* The first Opus entry wins, as opus_pt is nonzero from then on. */
        if (o->opus_pt == 0 && scan_uint(&p, &pt) && pt <= 127 && scan_token(&p, enc, sizeof enc) &&
            rtc_sdp_iequal(enc, "opus/48000/2")) {
            o->opus_pt = (uint8_t)pt;
        }
    } else if (starts_with(line, "a=fmtp:")) {
        int pt = payload_type_prefix(line + 7, &rest);
        if (pt >= 0) {
            /* Stored for whichever payload type is named, since the rtpmap line that identifies
               Opus may come later. */
            rtc_sdp_copy(st->audio_fmtp[pt], sizeof st->audio_fmtp[pt], rest, strlen(rest));
        }
    }
}

static void read_application_attribute(SdpOffer* o, const char* line) {
    if (starts_with(line, "a=sctp-port:")) {
        const char* p = line + 12;
        unsigned port;
        if (scan_uint(&p, &port) && port >= 1 && port <= 65535) {
            o->sctp_port = (uint16_t)port;
        }
    } else if (starts_with(line, "a=max-message-size:")) {
        const char* p = line + 19;
        unsigned size;
        if (scan_digits(&p, &size) && *p == '\0') {
            /* A size of 0 or above 262144 becomes 262144. If other text follows the digits, the
               default set by assign_roles stays. */
            o->max_message_size = (size >= 1 && size <= 262144) ? size : 262144;
        }
    }
}

/* Returns -2 on an unusable credential, otherwise 0. Transport attributes are taken from several
   sections; codec and data channel attributes go to the reader for the section's role. */
static int read_attributes(ParseState* st, const char* text, SdpOffer* o) {
    LineCursor c = {text, {0}};
    int section = -1; /* -1: session level (or an m-line that was not recorded) */
    int recorded = 0;
    while (next_line(&c)) {
        const char* line = c.line;
        if (starts_with(line, "m=")) {
            Mline m;
            section = -1;
            /* Must accept the same m-lines as read_structure, with the same limit, or section
               would no longer line up with the indexes in mlines. */
            if (recorded < RTC_SDP_MAX_MLINES && scan_mline(line, &m)) {
                section = recorded++;
            }
            continue;
        }
        /* The section >= 0 test is needed because video_index is -1 without a video section, which
           would make session-level lines count as video. */
        int in_video = section >= 0 && section == o->video_index;
        if (starts_with(line, "a=ice-ufrag:")) {
            if (take_credential(line + 12, in_video, &st->have_ufrag, o->ice_ufrag,
                                sizeof o->ice_ufrag) < 0) {
                return -2;
            }
        } else if (starts_with(line, "a=ice-pwd:")) {
            if (take_credential(line + 10, in_video, &st->have_pwd, o->ice_pwd, sizeof o->ice_pwd) <
                0) {
                return -2;
            }
        } else if (starts_with(line, "a=fingerprint:sha-256 ") ||
                   starts_with(line, "a=fingerprint:SHA-256 ")) {
            if (!st->have_fingerprint || in_video) {
                /* Both accepted spellings have the same length, so one offset serves for either. */
                const char* v = line + strlen("a=fingerprint:sha-256 ");
                rtc_sdp_copy(o->fingerprint, sizeof o->fingerprint, v, strlen(v));
                for (char* p = o->fingerprint; *p; p++) {
                    if (*p >= 'a' && *p <= 'z') {
                        *p = (char)(*p - 'a' + 'A');
                    }
                }
                st->have_fingerprint = 1;
            }
        } else if (starts_with(line, "a=setup:")) {
            /* A session-level setup is used until the video section states its own; setup lines in
               audio or application sections have no effect. */
            if (section < 0 || in_video) {
                const char* v = line + 8;
                o->setup = rtc_sdp_iequal(v, "active")    ? RTC_SDP_SETUP_ACTIVE
                           : rtc_sdp_iequal(v, "passive") ? RTC_SDP_SETUP_PASSIVE
                                                          : RTC_SDP_SETUP_ACTPASS;
            }
        } else if (starts_with(line, "a=candidate:")) {
            read_candidate(o, line + 12);
        } else if (section < 0) {
            /* Without this step a session-level line would match an absent role, as both section
               and the missing index are -1. */
            continue;
        } else if (in_video) {
            read_video_attribute(st, o, line);
        } else if (section == o->audio_index) {
            read_audio_attribute(st, o, line);
        } else if (section == o->app_index) {
            read_application_attribute(o, line);
        }
    }
    return 0;
}

/* ---- choice of the video payload type ---- */

/* The level decides before the profile: an entry whose level is too low
 * for the picture is refused by a decoder that enforces it, whatever its
 * profile, so a higher level of a simpler profile wins. */
#define H264_LEVEL_WEIGHT 1000
#define H264_MODE1_WEIGHT 100000

/* Profile scores reach at most 500, less than one level step of 1000, so the level dominates: in
   mode 1, "42e034" scores 100000 + 52000 + 200 = 152200 and beats "64001f" with 100000 + 31000 +
   500 = 131500. A null string counts as empty. */
int rtc_sdp_h264_score(const char* profile_level_id, int packetization_mode) {
    const char* plid = profile_level_id ? profile_level_id : "";
    size_t n = strlen(plid);
    int score;
    if (n == 0) {
        score = 0;
    } else if (n >= 4 && (rtc_sdp_iequal_n(plid, "6400", 4) || rtc_sdp_iequal_n(plid, "640c", 4))) {
        score = 500;
    } else if (n >= 4 && (rtc_sdp_iequal_n(plid, "4d00", 4) || rtc_sdp_iequal_n(plid, "4d40", 4))) {
        score = 300;
    } else if (n >= 4 && rtc_sdp_iequal_n(plid, "42e0", 4)) {
        score = 200;
    } else {
        score = 100;
    }
    if (packetization_mode == 1) {
        score += H264_MODE1_WEIGHT;
    }
    if (n == 6) {
        /* The level byte, read like strtol would: up to two hex digits. */
        int hi = hex_digit_value((unsigned char)plid[4]);
        if (hi >= 0) {
            int lo = hex_digit_value((unsigned char)plid[5]);
            score += (lo >= 0 ? hi * 16 + lo : hi) * H264_LEVEL_WEIGHT;
        }
    }
    return score;
}

/* The receive level replaces the plain level when it is given. Parsed levels stay below 256, so
   profile 1 beats profile 0 at any level: 600 against at most 300 + 255 = 555. An absent
   profile-id counts as 0. */
int rtc_sdp_h265_score(int profile_id, int level_id, int max_recv_level_id) {
    int score = profile_id == 1 ? 600 : profile_id == 0 ? 300 : 100;
    if (max_recv_level_id != 0) {
        score += max_recv_level_id;
    } else if (level_id != 0) {
        score += level_id;
    }
    return score;
}

/* Picks the best payload type per codec, then the codec, and copies the winner's data into the
   record. Returns -2 if neither codec has a usable entry. */
static int choose_video(const ParseState* st, SdpOffer* o, const char* preferred) {
    int best264 = -1, score264 = INT_MIN;
    int best265 = -1, score265 = INT_MIN;
    for (int pt = 0; pt < WILDCARD_PT; pt++) {
        const PtInfo* info = &st->pts[pt];
        /* An absent packetization-mode parses as 0, so such an H.264 entry is never chosen. */
        if (info->is_h264 && info->packetization_mode == 1) {
            int s = rtc_sdp_h264_score(info->profile_level_id, info->packetization_mode);
            /* The strict comparison leaves a tie with the lowest payload type. */
            if (s > score264) {
                best264 = pt;
                score264 = s;
            }
        }
        if (info->is_h265) {
            int s = rtc_sdp_h265_score(info->profile_id, info->level_id, info->max_recv_level_id);
            if (s > score265) {
                best265 = pt;
                score265 = s;
            }
        }
    }
    int wants265 = preferred != NULL &&
                   (rtc_sdp_iequal(preferred, "H265") || rtc_sdp_iequal(preferred, "HEVC"));
    int pt;
    if (wants265 && best265 >= 0) {
        pt = best265;
        o->video_codec = RTC_SDP_CODEC_H265;
    } else if (best264 >= 0) {
        pt = best264;
        o->video_codec = RTC_SDP_CODEC_H264;
    } else if (best265 >= 0) {
        pt = best265;
        o->video_codec = RTC_SDP_CODEC_H265;
    } else {
        return -2;
    }
    const PtInfo* win = &st->pts[pt];
    const PtInfo* any = &st->pts[WILDCARD_PT];
    o->video_pt = (uint8_t)pt;
    memcpy(o->video_fmtp, win->fmtp, sizeof o->video_fmtp);
    /* Feedback written for "*" applies to all payload types, so it is merged with the winner's
       own. */
    o->fb_nack = win->fb[FB_NACK] || any->fb[FB_NACK];
    o->fb_nack_pli = win->fb[FB_NACK_PLI] || any->fb[FB_NACK_PLI];
    o->fb_ccm_fir = win->fb[FB_CCM_FIR] || any->fb[FB_CCM_FIR];
    o->fb_transport_cc = win->fb[FB_TRANSPORT_CC] || any->fb[FB_TRANSPORT_CC];
    if (o->video_codec == RTC_SDP_CODEC_H264) {
        o->h264_pt = (uint8_t)pt;
        o->packetization_mode = win->packetization_mode;
        const char* plid = win->profile_level_id[0] ? win->profile_level_id : "42e01f";
        rtc_sdp_copy(o->profile_level_id, sizeof o->profile_level_id, plid, strlen(plid));
    }
    /* An rtx entry names the payload type it repairs in apt; the lowest-numbered match is used,
       and without one rtx_pt stays 0. */
    for (int r = 0; r < WILDCARD_PT; r++) {
        if (st->pts[r].is_rtx && st->pts[r].apt == pt) {
            o->rtx_pt = (uint8_t)r;
            break;
        }
    }
    return 0;
}

/* Leaves audio disabled when there is no usable audio section or no Opus entry. */
static void finish_audio(const ParseState* st, SdpOffer* o) {
    if (o->audio_index < 0 || o->opus_pt == 0) {
        return;
    }
    const char* fmtp = st->audio_fmtp[o->opus_pt];
    memcpy(o->audio_fmtp, fmtp, sizeof o->audio_fmtp);
    const char* cursor = fmtp;
    const char* param;
    size_t len;
    while (rtc_sdp_next_param(&cursor, &param, &len)) {
        /* The length test makes the match exact, so "stereo=10" does not switch stereo on. */
        if ((len == 8 && rtc_sdp_iequal_n(param, "stereo=1", 8)) ||
            (len == 14 && rtc_sdp_iequal_n(param, "sprop-stereo=1", 14))) {
            o->stereo = 1;
        }
    }
    int dir = o->mlines[o->audio_index].direction;
    /* The direction is the offerer's view: audio can be sent to it only if it is willing to
       receive. */
    o->audio_enabled = dir == RTC_SDP_SENDRECV || dir == RTC_SDP_RECVONLY;
}

int rtc_sdp_parse_offer(const char* offer, const char* preferred_codec, SdpOffer* out) {
    if (offer == NULL || out == NULL) {
        return -1;
    }
    /* Zero doubles as the default in many fields: empty strings, no payload type, actpass,
       sendrecv. The indexes need -1, because 0 is a valid m-line. */
    memset(out, 0, sizeof *out);
    out->video_index = out->audio_index = out->app_index = -1;

    ParseState st;
    memset(&st, 0, sizeof st);
    for (int i = 0; i <= WILDCARD_PT; i++) {
        /* Payload type 0 is valid, so a zeroed apt would tie an rtx entry to it. */
        st.pts[i].apt = -1;
    }

    /* The order is fixed: roles need the recorded m-lines, the attribute pass needs the roles, and
       the choice of codec needs all attributes. After a -2 the record may be partly filled. */
    read_structure(offer, out, &st.default_direction);
    assign_roles(out);
    if (read_attributes(&st, offer, out) < 0) {
        return -2;
    }
    if (!out->video_present || !out->ice_ufrag[0] || !out->ice_pwd[0] || !out->fingerprint[0]) {
        return -2;
    }
    if (choose_video(&st, out, preferred_codec) < 0) {
        return -2;
    }
    if (!out->video_mid[0]) {
        /* Fallback names for sections without a mid; the mid in mlines itself stays empty. */
        strcpy(out->video_mid, "0");
    }
    if (out->audio_index >= 0 && !out->audio_mid[0]) {
        strcpy(out->audio_mid, "1");
    }
    if (out->datachannel_present && !out->app_mid[0]) {
        strcpy(out->app_mid, "2");
    }
    finish_audio(&st, out);
    return 0;
}
