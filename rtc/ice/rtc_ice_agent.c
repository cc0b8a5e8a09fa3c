#include "rtc/ice/rtc_ice_agent.h"

#include <string.h>

#include "rtc/ice/rtc_ice_addr.h"
#include "rtc/platform/rtc_platform.h"

static int copy_text(char* dst, size_t cap, const char* src) {
    size_t n = src ? strlen(src) : 0;
    if (src == NULL || n >= cap) {
        return -1;
    }
    memcpy(dst, src, n + 1);
    return 0;
}

int rtc_ice_agent_init(RtcIceAgent* agent, const char* local_ufrag, const char* local_pwd,
                       uint64_t tie_breaker, int overlay_only, const RtcIceCallbacks* callbacks) {
    if (agent == NULL) {
        return -1;
    }
    memset(agent, 0, sizeof *agent);
    if (callbacks) {
        agent->callbacks = *callbacks;
    }
    agent->tie_breaker = tie_breaker;
    agent->overlay_only = overlay_only;
    if (copy_text(agent->local_ufrag, sizeof agent->local_ufrag, local_ufrag) != 0 ||
        copy_text(agent->local_pwd, sizeof agent->local_pwd, local_pwd) != 0) {
        return -1;
    }
    return 0;
}

int rtc_ice_agent_set_remote(RtcIceAgent* agent, const char* remote_ufrag, const char* remote_pwd) {
    if (agent == NULL ||
        copy_text(agent->remote_ufrag, sizeof agent->remote_ufrag, remote_ufrag) != 0 ||
        copy_text(agent->remote_pwd, sizeof agent->remote_pwd, remote_pwd) != 0) {
        return -1;
    }
    return 0;
}

static int allowed(const RtcIceAgent* agent, const struct sockaddr* address) {
    return !agent->overlay_only || rtc_addr_in_overlay(address);
}

int rtc_ice_agent_add_candidate(RtcIceAgent* agent, const char* address, uint16_t port,
                                int dual_stack) {
    struct sockaddr_storage parsed;
    socklen_t len;
    if (agent == NULL || agent->remote_count >= RTC_ICE_MAX_CANDIDATES ||
        rtc_addr_parse(address, port, &parsed, &len) != 0 ||
        !allowed(agent, (const struct sockaddr*)&parsed)) {
        return -1;
    }
    RtcIcePath* slot = &agent->remote[agent->remote_count];
    if (rtc_addr_normalize((const struct sockaddr*)&parsed, dual_stack, &slot->address,
                           &slot->length) != 0) {
        return -1;
    }
    agent->remote_count++;
    return 0;
}

int rtc_ice_agent_send_binding_request(RtcIceAgent* agent, const struct sockaddr* address,
                                       socklen_t length, uint64_t now_us) {
    if (agent == NULL || address == NULL || length == 0 ||
        length > sizeof(struct sockaddr_storage) || !allowed(agent, address)) {
        return -1;
    }
    uint8_t id[12];
    if (rtc_random(id, sizeof id) != 0) {
        return -1;
    }
    static const uint8_t kZero[12] = {0};
    if (memcmp(id, kZero, sizeof id) == 0) {
        id[0] = 1;
    }
    uint8_t msg[RTC_STUN_MAX_MESSAGE];
    int n =
        rtc_stun_build_binding_request(agent->remote_ufrag, agent->local_ufrag, agent->remote_pwd,
                                       agent->tie_breaker, id, msg, sizeof msg);
    if (n < 0) {
        return -1;
    }
    StunTransaction* t = &agent->checks[agent->next_check];
    memcpy(t->id, id, sizeof id);
    memset(&t->destination, 0, sizeof t->destination);
    memcpy(&t->destination, address, length);
    t->sent_us = now_us;
    agent->next_check = (agent->next_check + 1) % RTC_STUN_MAX_CHECKS;
    if (agent->check_count < RTC_STUN_MAX_CHECKS) {
        agent->check_count++;
    }
    if (agent->callbacks.send == NULL ||
        agent->callbacks.send(agent->callbacks.user, msg, (size_t)n, address, length) < 0) {
        return -1;
    }
    return 0;
}

void rtc_ice_agent_send_checks(RtcIceAgent* agent, uint64_t now_us) {
    if (agent == NULL) {
        return;
    }
    if (agent->ice_connected && agent->selected_valid) {
        rtc_ice_agent_send_binding_request(agent, (const struct sockaddr*)&agent->selected.address,
                                           agent->selected.length, now_us);
        if (agent->alternate_pending) {
            rtc_ice_agent_send_binding_request(agent,
                                               (const struct sockaddr*)&agent->alternate.address,
                                               agent->alternate.length, now_us);
        }
        return;
    }
    for (int i = 0; i < agent->remote_count; i++) {
        rtc_ice_agent_send_binding_request(agent, (const struct sockaddr*)&agent->remote[i].address,
                                           agent->remote[i].length, now_us);
    }
}

static int store_path(RtcIcePath* path, const struct sockaddr* address, socklen_t length) {
    if (address == NULL || length == 0 || length > sizeof path->address) {
        return -1;
    }
    memset(&path->address, 0, sizeof path->address);
    memcpy(&path->address, address, length);
    path->length = length;
    return 0;
}

int rtc_ice_agent_select_path(RtcIceAgent* agent, const struct sockaddr* address,
                              socklen_t length) {
    if (agent == NULL || address == NULL || !allowed(agent, address)) {
        return -1;
    }
    int same = agent->selected_valid &&
               rtc_addr_equal((const struct sockaddr*)&agent->selected.address, address);
    if (store_path(&agent->selected, address, length) != 0) {
        return -1;
    }
    agent->selected_valid = 1;
    if (!same && !agent->dtls_connected) {
        agent->rtt_ms = 0; /* a new path, a new round trip */
    }
    return 0;
}

int rtc_ice_agent_set_alternate(RtcIceAgent* agent, const struct sockaddr* address,
                                socklen_t length) {
    if (agent == NULL || address == NULL || !allowed(agent, address) ||
        store_path(&agent->alternate, address, length) != 0) {
        return -1;
    }
    agent->alternate_pending = 1;
    return 0;
}

static int is_selected(const RtcIceAgent* agent, const struct sockaddr* a) {
    return agent->selected_valid &&
           rtc_addr_equal((const struct sockaddr*)&agent->selected.address, a);
}

static int is_alternate(const RtcIceAgent* agent, const struct sockaddr* a) {
    return agent->alternate_pending &&
           rtc_addr_equal((const struct sockaddr*)&agent->alternate.address, a);
}

static void mark_connected(RtcIceAgent* agent, uint64_t now_us) {
    if (!agent->ice_connected) {
        agent->last_consent_us = now_us;
        agent->ice_connected = 1;
    }
}

static void on_valid_request(RtcIceAgent* agent, const struct sockaddr* a, socklen_t len,
                             int use_candidate, uint64_t now_us) {
    if (!agent->selected_valid) {
        if (rtc_ice_agent_select_path(agent, a, len) != 0) {
            return;
        }
        agent->nominated = use_candidate;
        agent->alternate_pending = 0;
        mark_connected(agent, now_us);
    } else if (!use_candidate) {
        return;
    } else if (is_selected(agent, a)) {
        agent->nominated = 1;
        agent->alternate_pending = 0;
        mark_connected(agent, now_us);
    } else if (agent->ice_connected && (agent->nominated || agent->dtls_connected)) {
        /* Move only once the new path has answered a check of ours. */
        if (rtc_ice_agent_set_alternate(agent, a, len) == 0) {
            rtc_ice_agent_send_binding_request(agent, a, len, now_us);
        }
    } else {
        if (rtc_ice_agent_select_path(agent, a, len) != 0) {
            return;
        }
        agent->nominated = 1;
        agent->alternate_pending = 0;
        agent->last_consent_us = now_us;
        agent->ice_connected = 1;
    }
}

static void on_success(RtcIceAgent* agent, const struct sockaddr* a, socklen_t len,
                       uint64_t sent_us, uint64_t now_us) {
    if (agent->selected_valid && is_alternate(agent, a)) {
        if (rtc_ice_agent_select_path(agent, a, len) == 0) {
            agent->alternate_pending = 0;
            agent->last_consent_us = now_us;
        }
    } else if (is_selected(agent, a)) {
        agent->last_consent_us = now_us;
        agent->ice_connected = 1;
    } else if (!agent->selected_valid) {
        if (rtc_ice_agent_select_path(agent, a, len) != 0) {
            return;
        }
        agent->alternate_pending = 0;
        agent->last_consent_us = now_us;
        agent->ice_connected = 1;
    }
    if (!is_selected(agent, a)) {
        return;
    }
    double rtt = now_us > sent_us ? (double)(now_us - sent_us) / 1000.0 : 0.001;
    if (rtt <= 0) {
        rtt = 0.001;
    }
    if (!(agent->rtt_ms > 0)) {
        agent->rtt_ms = rtt;
    }
    if (agent->media_ready && agent->callbacks.on_rtt) {
        agent->callbacks.on_rtt(agent->callbacks.user, rtt);
    }
}

int rtc_ice_agent_on_stun(RtcIceAgent* agent, const uint8_t* data, size_t length,
                          const struct sockaddr* source, socklen_t source_length, uint64_t now_us) {
    if (agent == NULL || source == NULL) {
        return RTC_STUN_MALFORMED;
    }
    StunProcessResult r;
    uint8_t response[128];
    int rc = rtc_stun_process(data, length, source, agent->local_ufrag, agent->local_pwd,
                              agent->remote_ufrag, agent->remote_pwd, agent->checks,
                              agent->check_count, response, sizeof response, &r);
    if (rc > 0 && agent->callbacks.send) {
        agent->callbacks.send(agent->callbacks.user, response, (size_t)rc, source, source_length);
    }
    if (r.valid_request) {
        on_valid_request(agent, source, source_length, r.use_candidate, now_us);
    } else if (r.transaction_index >= 0) {
        StunTransaction* t = &agent->checks[r.transaction_index];
        uint64_t sent_us = t->sent_us;
        memset(t->id, 0, sizeof t->id);
        if (r.success_response) {
            on_success(agent, source, source_length, sent_us, now_us);
        } else if (r.error_code == 403) {
            if (is_selected(agent, source)) {
                if (agent->callbacks.on_failed) {
                    agent->callbacks.on_failed(agent->callbacks.user);
                }
            } else if (is_alternate(agent, source)) {
                agent->alternate_pending = 0;
            }
        }
    }
    return rc;
}

int rtc_ice_agent_consent_expired(const RtcIceAgent* agent, uint64_t now_us) {
    return agent != NULL && agent->media_ready && now_us > agent->last_consent_us &&
           now_us - agent->last_consent_us > (uint64_t)RTC_ICE_CONSENT_TIMEOUT_MS * 1000u;
}
