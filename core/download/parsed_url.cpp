#include "core/download/parsed_url.h"

#include <cctype>

namespace marlune {

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

bool HasBlankOrControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool SchemeIs(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size()) {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) {
            return false;
        }
    }
    return true;
}

// Host and optional port of the authority, user information removed.
bool SplitAuthority(std::string_view authority, ParsedUrl& out) {
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty() || host.size() > kMaxUrlHost) {
        return false;
    }
    uint32_t value = 0;
    if (port.size() > 5) {
        return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    out.host = std::string(host);
    if (value != 0) {
        out.port = static_cast<uint16_t>(value);
    }
    return true;
}

}  // namespace

ParsedUrl ParseUrl(std::string_view url) {
    ParsedUrl out;
    if (HasBlankOrControl(url)) {
        return out;
    }
    size_t schemeLength = 0;
    if (SchemeIs(url, "https://")) {
        out.https = true;
        out.port = kHttpsPort;
        schemeLength = 8;
    } else if (SchemeIs(url, "http://")) {
        out.port = kHttpPort;
        schemeLength = 7;
    } else {
        return out;
    }
    std::string_view rest = url.substr(schemeLength);
    const size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (!SplitAuthority(authority, out)) {
        return ParsedUrl{};
    }
    std::string_view target =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    const size_t extraAt = target.find_first_of("?#");
    const std::string_view path = target.substr(0, extraAt);
    const std::string_view extra =
        extraAt == std::string_view::npos ? std::string_view() : target.substr(extraAt);
    if (path.size() > kMaxUrlPath || extra.size() > kMaxUrlExtra) {
        return ParsedUrl{};
    }
    out.path = std::string(path) + std::string(extra);
    if (path.empty()) {
        out.path = "/" + out.path;
    }
    out.valid = true;
    return out;
}

std::string UrlText(const ParsedUrl& url) {
    std::string text = url.https ? "https://" : "http://";
    if (url.host.find(':') != std::string::npos) {
        text += "[" + url.host + "]";
    } else {
        text += url.host;
    }
    return text + ":" + std::to_string(url.port) + url.path;
}

}  // namespace marlune
