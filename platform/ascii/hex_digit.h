#pragma once
/* The value of one hexadecimal digit of either case, or -1 for any other
 * byte. Plain C, so that the engine's parsers read digits the same way as the
 * host's. */

#ifdef __cplusplus
extern "C" {
#endif

static inline int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

#ifdef __cplusplus
}
#endif
