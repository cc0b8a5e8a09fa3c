#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlune {

// One parsed request. Header names are stored lower-cased; a repeated header
// is folded into the first with ", "; a repeated query key keeps its first
// value.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string routeParam;
    std::string body;
    std::string remoteAddress;
    int remotePort = 0;
    uint64_t contentLength = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> query;

    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    std::string QueryParam(std::string_view key) const;
    bool HasQueryParam(std::string_view key) const;
};

}  // namespace marlune
