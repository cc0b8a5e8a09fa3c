/* SCTP data path: message queue, fragmentation, transmission under the
 * windows, SACK in both directions, retransmission, the receive ring,
 * reassembly, FORWARD-TSN and the data-channel establishment protocol. */
#include <stddef.h>
#include <string.h>

#include "rtc/platform/rtc_bytes.h"
#include "rtc/sctp/rtc_sctp.h"
#include "rtc/sctp/rtc_sctp_internal.h"

#define DCEP_OPEN 3
#define DCEP_ACK 2
#define DCEP_LABEL_MAX 127
#define SACK_DELAY_US 20000u
#define FAST_RETRANSMIT_LIMIT 8
#define T3_RESEND_LIMIT 16
#define ERROR_INVALID_STREAM 1

/* Indices run freely and are masked, which needs a power-of-two slot count. Entries from head to
   send_index are sent and not yet cumulatively acknowledged; those from send_index to fill_index
   wait for their first transmission. */
static SctpSendEntry* send_entry(RtcSctp* s, uint32_t index) {
    return &s->send_queue[index & (SCTP_SEND_SLOTS - 1)];
}

/* The slot follows directly from the TSN. TSNs a whole ring apart share a slot, so readers must
   compare slot->tsn as well as test present. */
static SctpRecvSlot* recv_slot(RtcSctp* s, uint32_t tsn) {
    return &s->slots[tsn & (SCTP_RECV_SLOTS - 1)];
}

static int outstanding(const RtcSctp* s) {
    return s->head != s->send_index;
}

/* Builds the packet afresh from the entry, which keeps its payload until acknowledged; the first
   transmission and both kinds of resend use it. A result of 0 or less means the packet was not
   taken. */
static int send_data_chunk(RtcSctp* s, const SctpSendEntry* e) {
    uint8_t* c = sctp_chunk_buffer(s);
    rtc_sctp_chunk_header(c, SCTP_CHUNK_DATA, e->flags, (uint16_t)(16 + e->length));
    rtc_write_be32(c + 4, e->tsn);
    rtc_write_be16(c + 8, e->stream);
    rtc_write_be16(c + 10, e->ssn);
    rtc_write_be32(c + 12, e->ppid);
    memcpy(c + 16, e->data, e->length);
    return rtc_sctp_emit(s, s->peer_tag, 16u + e->length);
}

static void start_t3(RtcSctp* s, uint64_t now_us) {
    s->t3_running = 1;
    s->t3_deadline_us = now_us + s->rto_us;
}

/* ---- sending ---- */

int rtc_sctp_send(RtcSctp* s, const void* data, size_t length) {
    if (!s || (!data && length) || length > RTC_SCTP_MAX_MESSAGE) {
        return RTC_SCTP_ERR_ARGS;
    }
    if (!atomic_load(&s->channel_open)) {
        return RTC_SCTP_ERR_NO_CHANNEL;
    }
    uint16_t stream = atomic_load(&s->channel_stream);
    int result = RTC_SCTP_ERR_QUEUE_FULL;
    rtc_mutex_lock(&s->send_lock);
    /* Both limits must hold: a free message record and enough free bytes. The counters run freely,
       and their differences give the amounts in use. */
    if (s->message_write - s->message_read < SCTP_MSG_SLOTS &&
        (size_t)(s->ring_write - s->ring_read) + length <= SCTP_BYTE_RING) {
        uint32_t at = s->ring_write & (SCTP_BYTE_RING - 1);
        /* A message may wrap around the ring's end. With 10 bytes left there, a 25-byte message
           puts 10 at the end and 15 at the start; without a wrap the second copy has length 0. */
        size_t first = length < SCTP_BYTE_RING - at ? length : SCTP_BYTE_RING - at;
        /* Data may be null for an empty message, and memcpy must not be given that pointer. */
        if (length) {
            memcpy(s->ring + at, data, first);
            memcpy(s->ring, (const uint8_t*)data + first, length - first);
        }
        SctpMessage* m = &s->messages[s->message_write & (SCTP_MSG_SLOTS - 1)];
        m->offset = at;
        m->length = (uint32_t)length;
        /* An empty message is marked by its identifier, because it travels as a one-byte filler
           that the receiver discards. */
        m->ppid = length ? RTC_SCTP_PPID_TEXT : RTC_SCTP_PPID_TEXT_EMPTY;
        m->stream = stream;
        s->ring_write += (uint32_t)length;
        s->message_write++;
        result = 0;
    }
    rtc_mutex_unlock(&s->send_lock);
    return result;
}

/* Sends waiting entries in order for as long as the smaller of the peer's window and the
   congestion window has room. */
static void transmit(RtcSctp* s, uint64_t now_us) {
    if (s->state != SCTP_ESTABLISHED) {
        return;
    }
    while (s->send_index != s->fill_index) {
        SctpSendEntry* e = send_entry(s, s->send_index);
        if (s->peer_rwnd) {
            uint32_t window = s->peer_rwnd < s->cwnd ? s->peer_rwnd : s->cwnd;
            /* With a window of 4000 and 3000 in flight, an entry of 1000 still goes out and one of
               1100 waits. When nothing is in flight the check is skipped, so a small window cannot
               block sending for good. */
            if (s->in_flight > 0 && window < s->in_flight + e->length) {
                break;
            }
        } else if (s->in_flight > 0) {
            break;
        }
        /* The entry stays at send_index and is offered again by a later call. */
        if (send_data_chunk(s, e) <= 0) {
            break;
        }
        e->sent = 1;
        e->last_sent_us = now_us;
        s->in_flight += e->length;
        s->send_index++;
        /* A running timer is left alone, so newer packets do not push back the deadline of older
           ones. */
        if (!s->t3_running) {
            start_t3(s, now_us);
        }
        /* A closed window lets through a single entry as a probe, whose acknowledgement can report
           a new window. */
        if (!s->peer_rwnd) {
            break;
        }
    }
}

/* Moves queued messages from the byte ring into send entries, one whole message at a time, and
   starts transmission after each. Sequence numbers are given out here on the I/O thread, not in
   rtc_sctp_send. */
void rtc_sctp_pump(RtcSctp* s, uint64_t now_us) {
    while (s->state == SCTP_ESTABLISHED) {
        rtc_mutex_lock(&s->send_lock);
        if (s->message_write == s->message_read) {
            rtc_mutex_unlock(&s->send_lock);
            break;
        }
        const SctpMessage* m = &s->messages[s->message_read & (SCTP_MSG_SLOTS - 1)];
        /* Rounds up, so one byte more than SCTP_FRAGMENT needs two entries. An empty message still
           needs one. */
        uint32_t count = m->length ? (m->length + SCTP_FRAGMENT - 1) / SCTP_FRAGMENT : 1;
        /* Entries are occupied from head on until acknowledged. If the fragments do not all fit,
           the message stays queued untouched, and no sequence number is used up. */
        if (s->fill_index + count - s->head > SCTP_SEND_SLOTS) {
            rtc_mutex_unlock(&s->send_lock);
            break;
        }
        uint16_t stream_index = m->stream % RTC_SCTP_STREAMS;
        /* All fragments of a message share one stream sequence number. */
        uint16_t ssn = s->out_ssn[stream_index]++;
        uint32_t at = m->offset;
        uint32_t rest = m->length;
        for (uint32_t i = 0; i < count; i++) {
            SctpSendEntry* e = send_entry(s, s->fill_index++);
            uint32_t n = rest < SCTP_FRAGMENT ? rest : SCTP_FRAGMENT;
            /* Fragments get consecutive TSNs, on which the receiver's reassembly relies. */
            e->tsn = s->next_tsn++;
            e->ppid = m->ppid;
            e->stream = m->stream;
            e->ssn = ssn;
            /* The first fragment carries B and the last E: three fragments have B, none, E, and a
               single one has both. */
            e->flags = (uint8_t)((i == 0 ? SCTP_FLAG_B : 0) | (i == count - 1 ? SCTP_FLAG_E : 0));
            e->sent = 0;
            e->gap = SCTP_GAP_NONE;
            e->miss = 0;
            if (m->length == 0) {
                e->length = 1;
                e->data[0] = 0;
                continue;
            }
            e->length = (uint16_t)n;
            uint32_t first = n < SCTP_BYTE_RING - at ? n : SCTP_BYTE_RING - at;
            memcpy(e->data, s->ring + at, first);
            memcpy(e->data + first, s->ring, n - first);
            at = (at + n) & (SCTP_BYTE_RING - 1);
            rest -= n;
        }
        /* The ring space is released only after the bytes are copied, since rtc_sctp_send may
           overwrite it next. */
        s->ring_read += m->length;
        s->message_read++;
        /* The lock is dropped before transmission, so the send callback never runs under it. */
        rtc_mutex_unlock(&s->send_lock);
        transmit(s, now_us);
    }
}

/* ---- acknowledgements from the peer ---- */

int rtc_sctp_handle_sack(RtcSctp* s, const uint8_t* c, size_t length, uint64_t now_us) {
    if (length < 16 || s->state != SCTP_ESTABLISHED) {
        return 0;
    }
    uint32_t cum_ack = rtc_read_be32(c + 4);
    uint32_t rwnd = rtc_read_be32(c + 8);
    uint16_t gaps = rtc_read_be16(c + 12);
    /* The announced number of gap blocks must fit in the chunk, because the loop below reads them
       unchecked. */
    if (length < 16 + 4 * (size_t)gaps) {
        return 0;
    }
    /* An older SACK that arrives late would bring back an outdated window. With TSN 100 at the
       head, 99 is accepted and 98 ignored. */
    if (outstanding(s) && sctp_serial_lt(cum_ack, send_entry(s, s->head)->tsn - 1)) {
        return 0;
    }
    s->peer_rwnd = rwnd;
    uint32_t acked = 0;
    int progress = 0;
    while (outstanding(s) && sctp_serial_le(send_entry(s, s->head)->tsn, cum_ack)) {
        SctpSendEntry* e = send_entry(s, s->head);
        /* Entries acknowledged earlier through a gap block have already left in_flight and must
           not be subtracted twice. */
        if (e->sent && e->gap == SCTP_GAP_NONE) {
            s->in_flight = s->in_flight > e->length ? s->in_flight - e->length : 0;
            acked += e->length;
        }
        s->head++;
        progress = 1;
    }
    if (!outstanding(s)) {
        progress = 1;
    }
    /* Gap acknowledgements can be withdrawn, so old marks are first set to ACKED_BEFORE. The
       blocks below renew those still reported; whatever keeps the older mark has been taken back
       by the peer. */
    for (uint32_t i = s->head; i != s->send_index; i++) {
        SctpSendEntry* e = send_entry(s, i);
        if (e->gap == SCTP_GAP_ACKED) {
            e->gap = SCTP_GAP_ACKED_BEFORE;
        }
    }
    uint32_t highest = cum_ack;
    for (uint16_t g = 0; g < gaps; g++) {
        uint16_t start = rtc_read_be16(c + 16 + 4 * g);
        uint16_t end = rtc_read_be16(c + 18 + 4 * g);
        if (start == 0 || end < start) {
            continue;
        }
        /* Block bounds are offsets from the cumulative TSN: with 100 acknowledged, a block of 2 to
           3 means that 102 and 103 arrived and 101 is missing. */
        uint32_t lo = cum_ack + start;
        uint32_t hi = cum_ack + end;
        if (sctp_serial_lt(highest, hi)) {
            highest = hi;
        }
        for (uint32_t i = s->head; i != s->send_index; i++) {
            SctpSendEntry* e = send_entry(s, i);
            if (sctp_serial_lt(e->tsn, lo) || sctp_serial_lt(hi, e->tsn)) {
                continue;
            }
            /* Only the first report of an entry counts towards in_flight and window growth. */
            if (e->gap == SCTP_GAP_NONE) {
                s->in_flight = s->in_flight > e->length ? s->in_flight - e->length : 0;
                acked += e->length;
            }
            e->gap = SCTP_GAP_ACKED;
        }
    }
    int reneged = 0;
    for (uint32_t i = s->head; i != s->send_index; i++) {
        SctpSendEntry* e = send_entry(s, i);
        /* The peer no longer holds this data, so it counts as in flight again and becomes eligible
           for resending. */
        if (e->gap == SCTP_GAP_ACKED_BEFORE) {
            e->gap = SCTP_GAP_NONE;
            s->in_flight += e->length;
            reneged = 1;
        }
    }
    if (reneged && !s->t3_running && outstanding(s)) {
        start_t3(s, now_us);
    }
    if (gaps > 0) {
        int resent = 0;
        for (uint32_t i = s->head; i != s->send_index && resent < FAST_RETRANSMIT_LIMIT; i++) {
            SctpSendEntry* e = send_entry(s, i);
            /* Only entries below the highest reported TSN count as missed, since later ones may
               still be on their way. */
            if (e->gap != SCTP_GAP_NONE || !sctp_serial_lt(e->tsn, highest)) {
                continue;
            }
            /* The third report triggers the resend, and the test for exactly 3 keeps the fourth
               from sending it again. The bytes are still in in_flight from the first transmission,
               so nothing is added. */
            if (++e->miss == 3) {
                send_data_chunk(s, e);
                e->last_sent_us = now_us;
                resent++;
            }
        }
    }
    if (acked > 0) {
        /* Below ssthresh the window grows by the bytes acknowledged; above it by one fragment for
           each SACK that acknowledges something new. */
        s->cwnd += s->cwnd < s->ssthresh ? acked : SCTP_FRAGMENT;
        if (s->cwnd > SCTP_MAX_CWND) {
            s->cwnd = SCTP_MAX_CWND;
        }
    }
    if (!outstanding(s)) {
        s->t3_running = 0;
        s->rto_us = SCTP_RTO_INITIAL_US;
    } else if (progress) {
        /* The head moved, so the timer starts over for the entries that remain, with the backoff
           undone. */
        s->t3_running = 1;
        s->t3_deadline_us = now_us + SCTP_RTO_INITIAL_US;
        s->rto_us = SCTP_RTO_INITIAL_US;
    }
    rtc_sctp_pump(s, now_us);
    /* The pump transmits only after it has moved a message. Entries that were already filled and
       held back by the window need this direct call. */
    transmit(s, now_us);
    return 0;
}

/* Treats the silence as congestion: shrinks the window, resends the oldest unacknowledged entries
   and doubles the wait. */
void rtc_sctp_t3_expired(RtcSctp* s, uint64_t now_us) {
    if (!outstanding(s)) {
        s->t3_running = 0;
        return;
    }
    /* Half the window, but at least 4096: 20000 gives 10000, while 6000 gives 4096. */
    s->ssthresh = s->cwnd < 8192 ? 4096 : s->cwnd / 2;
    s->cwnd = 4096;
    int resent = 0;
    for (uint32_t i = s->head; i != s->send_index && resent < T3_RESEND_LIMIT; i++) {
        SctpSendEntry* e = send_entry(s, i);
        /* Entries the peer reported in a gap block are not repeated and do not use up the resend
           limit. */
        if (e->gap != SCTP_GAP_NONE) {
            continue;
        }
        send_data_chunk(s, e);
        e->last_sent_us = now_us;
        /* Starting the count afresh lets fast retransmission act again if this copy is lost too. */
        e->miss = 0;
        resent++;
    }
    s->rto_us = s->rto_us * 2 > SCTP_RTO_MAX_US ? SCTP_RTO_MAX_US : s->rto_us * 2;
    s->t3_deadline_us = now_us + s->rto_us;
}

/* ---- acknowledgements to the peer ---- */

void rtc_sctp_send_sack(RtcSctp* s) {
    /* Cleared before the checks, so the delayed acknowledgement is cancelled even when nothing can
       be sent. */
    s->sack_pending = 0;
    if (!s->receive_base_known || s->state != SCTP_ESTABLISHED) {
        return;
    }
    uint8_t* c = sctp_chunk_buffer(s);
    int blocks = 0;
    uint32_t run_start = 0;
    /* Finds runs of received TSNs beyond the cumulative one. With 100 cumulative and 102, 103 and
       105 stored, the blocks are 2-3 and 5-5. The extra last pass counts as absent and closes a
       run that reaches the end of the ring. */
    for (uint32_t i = 1; i <= SCTP_RECV_SLOTS; i++) {
        int counted = 0;
        if (i < SCTP_RECV_SLOTS) {
            uint32_t tsn = s->cumulative_tsn + i;
            const SctpRecvSlot* slot = recv_slot(s, tsn);
            counted = slot->present && slot->tsn == tsn;
        }
        if (counted && !run_start) {
            run_start = i;
        } else if (!counted && run_start) {
            /* Further runs are left out; their TSNs simply look missing to the peer for now. */
            if (blocks < SCTP_MAX_GAP_BLOCKS) {
                rtc_write_be16(c + 16 + 4 * blocks, (uint16_t)run_start);
                rtc_write_be16(c + 18 + 4 * blocks, (uint16_t)(i - 1));
                blocks++;
            }
            run_start = 0;
        }
    }
    /* Duplicates follow the gap blocks directly, so their place is known only once the blocks are
       counted. */
    uint8_t* dups = c + 16 + 4 * blocks;
    for (int i = 0; i < s->dup_count; i++) {
        rtc_write_be32(dups + 4 * i, s->dups[i]);
    }
    uint32_t window = SCTP_DEFAULT_RWND - s->partial_total;
    /* From 0x30000 bytes of a partly assembled message onwards, the announced window stays at
       0x10000 and shrinks no further. */
    if (s->partial_total >= 0x30000) {
        window = 0x10000;
    }
    uint16_t length = (uint16_t)(16 + 4 * (blocks + s->dup_count));
    rtc_sctp_chunk_header(c, SCTP_CHUNK_SACK, 0, length);
    rtc_write_be32(c + 4, s->cumulative_tsn);
    rtc_write_be32(c + 8, window);
    rtc_write_be16(c + 12, (uint16_t)blocks);
    rtc_write_be16(c + 14, (uint16_t)s->dup_count);
    rtc_sctp_emit(s, s->peer_tag, length);
    /* Each duplicate is reported once, and the count towards the next acknowledgement starts
       again. */
    s->dup_count = 0;
    s->packets_since_sack = 0;
}

static void record_duplicate(RtcSctp* s, uint32_t tsn) {
    /* Duplicates beyond the array are not recorded, which also bounds the size of the SACK. */
    if (s->dup_count < SCTP_MAX_DUPS) {
        s->dups[s->dup_count++] = tsn;
    }
}

/* A DATA chunk on a stream that was never announced is acknowledged (so the
 * peer does not resend it forever) but its payload is discarded, and the
 * peer is told why. */
static void report_invalid_stream(RtcSctp* s, uint16_t stream) {
    uint8_t* c = sctp_chunk_buffer(s);
    rtc_sctp_chunk_header(c, SCTP_CHUNK_ERROR, 0, 12);
    rtc_write_be16(c + 4, ERROR_INVALID_STREAM);
    rtc_write_be16(c + 6, 8);
    rtc_write_be16(c + 8, stream);
    rtc_write_be16(c + 10, 0);
    rtc_sctp_emit(s, s->peer_tag, 12);
}

/* ---- delivery ---- */

static void handle_dcep(RtcSctp* s, uint16_t stream, const uint8_t* data, size_t length,
                        uint64_t now_us) {
    if (length == 0) {
        return;
    }
    if (data[0] == DCEP_ACK) {
        /* An acknowledgement binds its stream for sending only if no channel is open yet. */
        if (!atomic_load(&s->channel_open)) {
            atomic_store(&s->channel_stream, stream);
        }
        atomic_store(&s->channel_open, 1);
        return;
    }
    if (data[0] != DCEP_OPEN || length < 12) {
        return;
    }
    size_t label_length = rtc_read_be16(data + 8);
    size_t protocol_length = rtc_read_be16(data + 10);
    /* Both lengths come from the peer and must fit in the message before the label is copied. */
    if (length < 12 + label_length + protocol_length) {
        return;
    }
    char label[DCEP_LABEL_MAX + 1];
    /* Longer labels are cut to 127 bytes, which leaves room for the terminator. */
    size_t n = label_length < DCEP_LABEL_MAX ? label_length : DCEP_LABEL_MAX;
    memcpy(label, data + 12, n);
    label[n] = '\0';
    if (strcmp(label, "mouse") != 0) {
        /* The first channel not named "mouse" becomes the one rtc_sctp_send uses, and a later one
           named "input" takes over. A "mouse" channel is acknowledged and reported but never
           bound. */
        if (!atomic_load(&s->channel_open) || strcmp(label, "input") == 0) {
            atomic_store(&s->channel_stream, stream);
        }
        /* Stored after the stream, so a sender that sees the channel open also finds the stream
           set. */
        atomic_store(&s->channel_open, 1);
    }
    if (s->fill_index - s->head < SCTP_SEND_SLOTS) {
        /* The reply goes straight into the send entries and bypasses the message ring. The stream
           indexes out_ssn directly, which relies on the range check in rtc_sctp_handle_data. */
        SctpSendEntry* e = send_entry(s, s->fill_index++);
        e->tsn = s->next_tsn++;
        e->ppid = RTC_SCTP_PPID_DCEP;
        e->stream = stream;
        e->ssn = s->out_ssn[stream]++;
        e->length = 1;
        e->flags = SCTP_FLAG_B | SCTP_FLAG_E;
        e->sent = 0;
        e->gap = SCTP_GAP_NONE;
        e->miss = 0;
        e->data[0] = DCEP_ACK;
        transmit(s, now_us);
    }
    if (s->config.on_channel_open) {
        s->config.on_channel_open(s->config.user, stream, label);
    }
}

static void deliver(RtcSctp* s, uint16_t stream, uint32_t ppid, const uint8_t* data, size_t length,
                    uint64_t now_us) {
    switch (ppid) {
        case RTC_SCTP_PPID_DCEP:
            handle_dcep(s, stream, data, length, now_us);
            break;
        case RTC_SCTP_PPID_TEXT:
        case RTC_SCTP_PPID_BINARY:
            if (s->config.on_message) {
                s->config.on_message(s->config.user, stream, ppid, data, length);
            }
            break;
        case RTC_SCTP_PPID_TEXT_EMPTY:
        case RTC_SCTP_PPID_BINARY_EMPTY:
            if (s->config.on_message) {
                /* The filler byte that carried the empty message is dropped here. */
                s->config.on_message(s->config.user, stream, ppid, (const uint8_t*)"", 0);
            }
            break;
        default:
            break;
    }
}

static void update_expected(RtcSctp* s, uint16_t stream, uint16_t ssn) {
    uint16_t* e = &s->in_ssn[stream];
    /* Moves the expected number forward only, across wrap-around: with 5 expected, 7 sets it to 8,
       while 4 gives a difference of 65535 and changes nothing. */
    if ((uint16_t)(ssn - *e) < 0x7FFF) {
        *e = (uint16_t)(ssn + 1);
    }
}

/* Clears only the flag and the count. The collected bytes and partial_ppid remain, and reassemble
   depends on that when it delivers a finished message after this call. */
static void drop_partial(RtcSctp* s) {
    s->partial_active = 0;
    s->partial_total = 0;
}

/* Chunks reach here in TSN order; stream is below RTC_SCTP_STREAMS. */
static void reassemble(RtcSctp* s, uint8_t flags, uint16_t stream, uint16_t ssn, uint32_t ppid,
                       const uint8_t* data, size_t length, uint64_t now_us) {
    int ordered = !(flags & SCTP_FLAG_U);
    /* A message in a single chunk is delivered straight from its source and leaves the reassembly
       buffer untouched. */
    if ((flags & (SCTP_FLAG_B | SCTP_FLAG_E)) == (SCTP_FLAG_B | SCTP_FLAG_E)) {
        if (ordered) {
            update_expected(s, stream, ssn);
        }
        deliver(s, stream, ppid, data, length, now_us);
        return;
    }
    if (flags & SCTP_FLAG_B) {
        /* A first fragment replaces any unfinished message. */
        s->partial_active = 1;
        s->partial_stream = stream;
        s->partial_ssn = ssn;
        s->partial_ppid = ppid;
        s->partial_total = 0;
    } else if (!s->partial_active || s->partial_stream != stream ||
               (ordered && s->partial_ssn != ssn)) {
        /* A middle or last fragment without its matching beginning cannot be completed and is
           discarded. */
        drop_partial(s);
        return;
    }
    /* Checked before the copy, so a message never grows past RTC_SCTP_MAX_MESSAGE. */
    if (s->partial_total + length > RTC_SCTP_MAX_MESSAGE) {
        drop_partial(s);
        return;
    }
    memcpy(s->partial + s->partial_total, data, length);
    s->partial_total += (uint32_t)length;
    if (flags & SCTP_FLAG_E) {
        uint32_t total = s->partial_total;
        drop_partial(s);
        if (ordered) {
            update_expected(s, stream, ssn);
        }
        deliver(s, stream, s->partial_ppid, s->partial, total, now_us);
    }
}

static int is_whole_ordered(uint8_t flags) {
    return (flags & (SCTP_FLAG_U | SCTP_FLAG_B | SCTP_FLAG_E)) == (SCTP_FLAG_B | SCTP_FLAG_E);
}

/* Delivers the stored single-chunk messages of one ordered stream that have
 * become next in line. */
static void deliver_waiting(RtcSctp* s, uint16_t stream, uint64_t now_us) {
    int changed = 1;
    while (changed && !s->partial_active) {
        changed = 0;
        /* Looks beyond the missing TSN, so a loss on one stream does not hold back messages that
           are complete and in order on another. */
        for (uint32_t i = 1; i < SCTP_RECV_SLOTS; i++) {
            uint32_t tsn = s->cumulative_tsn + i;
            SctpRecvSlot* slot = recv_slot(s, tsn);
            if (!slot->present || slot->tsn != tsn || slot->delivered ||
                !is_whole_ordered(slot->flags) || slot->stream != stream ||
                slot->ssn != s->in_ssn[stream]) {
                continue;
            }
            /* Advanced before the callback. If 4 is expected and 4 and 5 are stored at rising
               TSNs, one pass delivers both. */
            s->in_ssn[stream]++;
            /* The slot stays present, so SACKs keep reporting the TSN and drain_ring passes over
               it without delivering it again. */
            slot->delivered = 1;
            deliver(s, stream, slot->ppid, slot->data, slot->length, now_us);
            slot->length = 0;
            changed = 1;
            if (s->partial_active) {
                break;
            }
        }
    }
}

/* Moves the cumulative TSN over every slot that now follows without a gap, feeding undelivered
   ones to reassemble, then lets the ordered streams concerned catch up. */
static void drain_ring(RtcSctp* s, uint64_t now_us) {
    /* One bit per stream; 64 bits suffice because stored streams are below RTC_SCTP_STREAMS. */
    uint64_t streams = 0;
    for (;;) {
        uint32_t tsn = s->cumulative_tsn + 1;
        SctpRecvSlot* slot = recv_slot(s, tsn);
        if (!slot->present || slot->tsn != tsn) {
            break;
        }
        s->cumulative_tsn = tsn;
        if (!slot->delivered) {
            reassemble(s, slot->flags, slot->stream, slot->ssn, slot->ppid, slot->data,
                       slot->length, now_us);
            if (!(slot->flags & SCTP_FLAG_U)) {
                streams |= (uint64_t)1 << slot->stream;
            }
        }
        /* Released only after reassembly, which reads the payload from the slot. */
        slot->present = 0;
    }
    /* Shifts the mask down one stream at a time and ends once no bits are left: 0b101 visits
       streams 0 and 2. */
    for (uint16_t stream = 0; streams; stream++, streams >>= 1) {
        if (streams & 1) {
            deliver_waiting(s, stream, now_us);
        }
    }
}

/* A slot that holds the place of a TSN whose data was delivered (or
 * discarded) out of order, so that the ring drain passes over it. */
static void mark_delivered(SctpRecvSlot* slot, uint32_t tsn, uint8_t flags) {
    /* Clears the fields ahead of the payload and leaves the large data array as it is. */
    memset(slot, 0, offsetof(SctpRecvSlot, data));
    slot->present = 1;
    slot->delivered = 1;
    slot->tsn = tsn;
    slot->flags = flags;
}

/* Sorts a DATA chunk by its distance from the cumulative TSN: the next one is processed directly,
   one further ahead is delivered early or stored, and an old one is noted as a duplicate. */
int rtc_sctp_handle_data(RtcSctp* s, const uint8_t* c, size_t length, uint64_t now_us) {
    if (length < 16 || s->state != SCTP_ESTABLISHED) {
        return 0;
    }
    uint8_t flags = c[1];
    uint32_t tsn = rtc_read_be32(c + 4);
    uint16_t stream = rtc_read_be16(c + 8);
    uint16_t ssn = rtc_read_be16(c + 10);
    uint32_t ppid = rtc_read_be32(c + 12);
    const uint8_t* data = c + 16;
    size_t data_length = length - 16;
    int valid_stream = stream < RTC_SCTP_STREAMS;
    if (!s->receive_base_known) {
        s->cumulative_tsn = tsn - 1;
        s->receive_base_known = 1;
    }
    /* The signed difference works across wrap-around: with 0xFFFFFFFF received, TSN 0 is 1 ahead. */
    int32_t diff = (int32_t)(tsn - s->cumulative_tsn);
    if (diff == 1) {
        s->cumulative_tsn = tsn;
        if (valid_stream) {
            reassemble(s, flags, stream, ssn, ppid, data, data_length, now_us);
        } else {
            /* The TSN has already been counted, so the peer's numbering moves on although the
               payload is dropped. */
            report_invalid_stream(s, stream);
        }
        drain_ring(s, now_us);
        /* drain_ring visits only streams it found in the ring, so the stream of this chunk needs
           its own check. */
        if (valid_stream && !(flags & SCTP_FLAG_U)) {
            deliver_waiting(s, stream, now_us);
        }
        /* Every second chunk in order is acknowledged at once; a single one waits up to 20 ms,
           until rtc_sctp_on_timer sends the SACK. */
        if (++s->packets_since_sack >= 2) {
            rtc_sctp_send_sack(s);
        } else if (!s->sack_pending) {
            s->sack_pending = 1;
            s->sack_deadline_us = now_us + SACK_DELAY_US;
        }
        return 0;
    }
    /* The upper bound keeps two pending TSNs from claiming one slot. A chunk further ahead is not
       stored and remains unacknowledged. */
    if (diff > 1 && diff < (int32_t)SCTP_RECV_SLOTS) {
        SctpRecvSlot* slot = recv_slot(s, tsn);
        if (slot->present && slot->tsn == tsn) {
            record_duplicate(s, tsn);
        } else if (!valid_stream) {
            mark_delivered(slot, tsn, 0);
            report_invalid_stream(s, stream);
        } else if ((flags & (SCTP_FLAG_U | SCTP_FLAG_B | SCTP_FLAG_E)) ==
                   (SCTP_FLAG_U | SCTP_FLAG_B | SCTP_FLAG_E)) {
            /* An unordered message in one chunk waits for nothing, so only a marker takes its
               slot. */
            mark_delivered(slot, tsn, flags);
            deliver(s, stream, ppid, data, data_length, now_us);
        } else if (is_whole_ordered(flags) && !s->partial_active && ssn == s->in_ssn[stream]) {
            /* This message is next on its stream even though an earlier TSN is missing, so it is
               delivered now and may release stored successors. */
            s->in_ssn[stream]++;
            mark_delivered(slot, tsn, flags);
            deliver(s, stream, ppid, data, data_length, now_us);
            deliver_waiting(s, stream, now_us);
        } else if (data_length <= SCTP_SLOT_DATA) {
            /* Fragments and messages not yet due wait here until the gap closes. A payload larger
               than the slot is not stored, and its TSN stays missing in the SACK. */
            slot->present = 1;
            slot->delivered = 0;
            slot->flags = flags;
            slot->stream = stream;
            slot->ssn = ssn;
            slot->ppid = ppid;
            slot->tsn = tsn;
            slot->length = (uint16_t)data_length;
            memcpy(slot->data, data, data_length);
        }
    } else if (diff <= 0) {
        record_duplicate(s, tsn);
    }
    /* Gaps and duplicates are acknowledged without delay, because the peer counts these reports to
       decide on a fast resend. */
    rtc_sctp_send_sack(s);
    return 0;
}

/* The peer has given up on all TSNs up to new_cumulative. Stored chunks in that range are still
   used where they form whole messages; those broken by a missing TSN are dropped. */
int rtc_sctp_handle_forward_tsn(RtcSctp* s, const uint8_t* c, size_t length, uint64_t now_us) {
    if (length < 8 || s->state != SCTP_ESTABLISHED) {
        return 0;
    }
    uint32_t new_cumulative = rtc_read_be32(c + 4);
    if (!s->receive_base_known) {
        s->cumulative_tsn = new_cumulative;
        s->receive_base_known = 1;
        rtc_sctp_send_sack(s);
        return 0;
    }
    int32_t diff = (int32_t)(new_cumulative - s->cumulative_tsn);
    if (diff > 0) {
        /* The TSN after the cumulative one is normally missing here, so a message under assembly
           has lost its next fragment. */
        drop_partial(s);
        /* Nothing further ahead than the ring can be stored, so a large jump needs no longer loop. */
        int32_t n = diff < (int32_t)SCTP_RECV_SLOTS - 1 ? diff : (int32_t)SCTP_RECV_SLOTS - 1;
        for (int32_t i = 1; i <= n; i++) {
            uint32_t tsn = s->cumulative_tsn + (uint32_t)i;
            SctpRecvSlot* slot = recv_slot(s, tsn);
            if (slot->present && slot->tsn == tsn) {
                slot->present = 0;
                if (!slot->delivered) {
                    reassemble(s, slot->flags, slot->stream, slot->ssn, slot->ppid, slot->data,
                               slot->length, now_us);
                }
            } else {
                /* A missing TSN breaks any message that was being assembled across it. */
                drop_partial(s);
            }
        }
        if (diff > (int32_t)SCTP_RECV_SLOTS - 1) {
            drop_partial(s);
        }
        /* Moved only after the loop, which uses the old value as its base. */
        s->cumulative_tsn = new_cumulative;
    }
    for (size_t off = 8; off + 4 <= length; off += 4) {
        uint16_t stream = rtc_read_be16(c + off);
        if (stream < RTC_SCTP_STREAMS) {
            /* Each pair names a stream and the last sequence number skipped on it: 7 makes 8 the
               next one expected, so later messages do not wait for abandoned ones. */
            update_expected(s, stream, rtc_read_be16(c + off + 2));
        }
    }
    /* Chunks stored right behind the new cumulative TSN are now in order. */
    drain_ring(s, now_us);
    rtc_sctp_send_sack(s);
    return 0;
}
