#include "core/http/http_route.h"

#include <string_view>

namespace marlune {

bool RouteMatches(const std::string& pattern, const std::string& path, std::string& param) {
    size_t open = pattern.find('{');
    if (open == std::string::npos) {
        return pattern == path;
    }
    size_t close = pattern.find('}', open);
    std::string_view prefix(pattern.data(), open);
    std::string_view suffix;
    if (close != std::string::npos) {
        suffix = std::string_view(pattern).substr(close + 1);
    }
    std::string_view p(path);
    if (p.size() < prefix.size() + suffix.size() || p.substr(0, prefix.size()) != prefix ||
        p.substr(p.size() - suffix.size()) != suffix) {
        return false;
    }
    std::string_view value = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
    if (value.empty() || value.find('/') != std::string_view::npos) {
        return false;
    }
    if (pattern.compare(open, 9, "{session}") == 0 &&
        value.find_first_not_of("0123456789abcdefABCDEF-") != std::string_view::npos) {
        return false;
    }
    param = std::string(value);
    return true;
}

}  // namespace marlune
