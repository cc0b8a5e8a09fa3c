#pragma once
// An http or https URL split the way the download client needs it: host,
// port and the request target it sends.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlune {

struct ParsedUrl {
    std::string host;  // without brackets for an IPv6 literal
    std::string path;  // path, query and fragment; "/" when all are empty
    uint16_t port = 0;
    bool https = false;
    bool valid = false;
};

// The longest host, path and query-plus-fragment the client accepts, in
// bytes (the fixed buffers of the URL cracker less its terminator).
constexpr size_t kMaxUrlHost = 511;
constexpr size_t kMaxUrlPath = 2047;
constexpr size_t kMaxUrlExtra = 1023;

// Valid when the scheme is http or https (any letter case), the host is not
// empty, the port (if given) is a decimal number up to 65535 and nothing
// holds a blank or a control character. User information before the host is
// dropped; a missing or zero port is the scheme's default.
ParsedUrl ParseUrl(std::string_view url);

// "scheme://host:port" + path, the host bracketed when it holds a colon.
std::string UrlText(const ParsedUrl& url);

}  // namespace marlune
