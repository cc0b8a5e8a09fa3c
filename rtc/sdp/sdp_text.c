/*
 * Small text helpers for pulling apart SDP lines: ASCII comparison without regard to case, a
 * bounded copy, and a walk over parameters separated by semicolons.
 */
#include "rtc/sdp/sdp_text.h"

#include <string.h>

static int lower(int c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int rtc_sdp_iequal(const char* a, const char* b) {
    while (*a && *b) {
        if (lower((unsigned char)*a) != lower((unsigned char)*b)) {
            return 0;
        }
        a++;
        b++;
    }
    return *a == *b;
}

int rtc_sdp_iequal_n(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (lower((unsigned char)a[i]) != lower((unsigned char)b[i])) {
            return 0;
        }
        /* Both strings end here, so reading stops before running past a terminator. */
        if (a[i] == '\0') {
            return 1;
        }
    }
    return 1;
}

/* Cuts silently to cap - 1 characters and, unless cap is 0, terminates the result. */
void rtc_sdp_copy(char* dst, size_t cap, const char* src, size_t len) {
    if (cap == 0) {
        return;
    }
    if (len > cap - 1) {
        len = cap - 1;
    }
    memcpy(dst, src, len);
    dst[len] = '\0';
}

/* Yields slices of the input without a terminator: " a=1 ; b" gives "a=1", then "b", then 0. */
int rtc_sdp_next_param(const char** cursor, const char** param, size_t* len) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == ';') {
        p++;
    }
    if (*p == '\0') {
        *cursor = p;
        return 0;
    }
    const char* start = p;
    while (*p && *p != ';') {
        p++;
    }
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) {
        end--;
    }
    *param = start;
    *len = (size_t)(end - start);
    *cursor = p;
    return 1;
}
