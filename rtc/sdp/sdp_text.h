/* Small text helpers shared by the SDP parser and the answer writer. */
#ifndef RTC_SDP_SDP_TEXT_H
#define RTC_SDP_SDP_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ASCII-only, locale-independent comparisons. */
int rtc_sdp_iequal(const char* a, const char* b);
int rtc_sdp_iequal_n(const char* a, const char* b, size_t n);

/* Copies at most cap - 1 bytes of src[0..len) and terminates. */
void rtc_sdp_copy(char* dst, size_t cap, const char* src, size_t len);

/* Steps through a ";"-separated parameter list: skips blanks, tabs and ";",
 * returns the next parameter with its trailing blanks and tabs removed.
 * Returns 0 when the list is used up. */
int rtc_sdp_next_param(const char** cursor, const char** param, size_t* len);

#ifdef __cplusplus
}
#endif

#endif
