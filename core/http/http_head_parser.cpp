#include "core/http/http_head_parser.h"

#include <cstring>

#include "core/http/http_request.h"
#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"

namespace marlune {

namespace {

bool IsTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Every element of a comma-separated Content-Length list must be the same
// plain decimal number.
bool ParseContentLengthList(std::string_view text, uint64_t& value) {
    bool any = false;
    uint64_t first = 0;
    for (;;) {
        size_t comma = text.find(',');
        uint64_t v = 0;
        if (!ParseDecimalU64(TrimSpaceTab(text.substr(0, comma)), v)) {
            return false;
        }
        if (any && v != first) {
            return false;
        }
        first = v;
        any = true;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    value = first;
    return true;
}

std::string* FindHeaderValue(HttpRequest& request, const std::string& name) {
    for (auto& [key, value] : request.headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

bool ParseQuery(std::string_view query, HttpRequest& request) {
    if (query.empty()) {
        return true;
    }
    for (;;) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        std::string key;
        std::string value;
        if (!PercentDecode(pair.substr(0, eq), true, key)) {
            return false;
        }
        if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value)) {
            return false;
        }
        bool present = false;
        for (const auto& entry : request.query) {
            if (entry.first == key) {
                present = true;
                break;
            }
        }
        if (!present) {
            request.query.emplace_back(std::move(key), std::move(value));
        }
        if (amp == std::string_view::npos) {
            return true;
        }
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string_view TrimSpaceTab(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool ParseDecimalU64(std::string_view text, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        unsigned digit = static_cast<unsigned>(ch - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool IsToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (unsigned char c : text) {
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            int hi = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
            int lo = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
            if (hi < 0 || lo < 0) {
                return false;
            }
            c = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        if (IsControl(c)) {
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return true;
}

bool WantsClose(std::string_view connection) {
    std::string lower = ToLowerAscii(connection);
    std::string_view rest = lower;
    for (;;) {
        size_t comma = rest.find(',');
        if (TrimSpaceTab(rest.substr(0, comma)) == "close") {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

bool ParseRequestLine(std::string_view line, HttpRequest& request) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) {
        return false;
    }
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
        return false;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" || !IsToken(method) || target.empty() || target[0] != '/') {
        return false;
    }
    size_t question = target.find('?');
    if (!PercentDecode(target.substr(0, question), false, request.path)) {
        return false;
    }
    if (question != std::string_view::npos && !ParseQuery(target.substr(question + 1), request)) {
        return false;
    }
    request.method = std::string(method);
    return true;
}

bool ParseHeaderLine(std::string_view line, std::string& name, std::string& value) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        return false;
    }
    std::string_view v = TrimSpaceTab(line.substr(colon + 1));
    for (unsigned char c : v) {
        if (IsControl(c) && c != '\t') {
            return false;
        }
    }
    name = ToLowerAscii(line.substr(0, colon));
    value = std::string(v);
    return true;
}

bool AddRequestHeader(std::string_view line, HttpRequest& request) {
    std::string name;
    std::string value;
    if (!ParseHeaderLine(line, name, value)) {
        return false;
    }
    std::string* existing = FindHeaderValue(request, name);
    if (name == "content-length") {
        uint64_t length = 0;
        if (!ParseContentLengthList(value, length)) {
            return false;
        }
        if (existing && length != request.contentLength) {
            return false;
        }
        request.contentLength = length;
        if (!existing) {
            request.headers.emplace_back(std::move(name), std::to_string(length));
        }
        return true;
    }
    if (!existing) {
        request.headers.emplace_back(std::move(name), std::move(value));
        return true;
    }
    if (name == "host" || name == "transfer-encoding") {
        return false;
    }
    existing->append(", ");
    existing->append(value);
    return true;
}

bool FinishRequestHead(const HttpRequest& request) {
    const std::string* host = nullptr;
    const std::string* encoding = nullptr;
    bool hasLength = false;
    for (const auto& [name, value] : request.headers) {
        if (name == "host") {
            host = &value;
        } else if (name == "transfer-encoding") {
            encoding = &value;
        } else if (name == "content-length") {
            hasLength = true;
        }
    }
    if (host) {
        if (host->empty()) {
            return false;
        }
        for (unsigned char c : *host) {
            if (c <= 0x20 || c == 0x7F || std::strchr("#/?@\\", c) != nullptr) {
                return false;
            }
        }
    }
    if (encoding && (hasLength || ToLowerAscii(*encoding) != "chunked")) {
        return false;
    }
    return true;
}

bool ParseChunkSizeLine(std::string_view line, uint64_t& size) {
    size_t semicolon = line.find(';');
    std::string_view digits = line.substr(0, semicolon);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) {
        digits.remove_suffix(1);
    }
    if (digits.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (unsigned char c : digits) {
        int digit = hex_digit_value(c);
        if (digit < 0 || v > (UINT64_MAX >> 4)) {
            return false;
        }
        v = (v << 4) | static_cast<uint64_t>(digit);
    }
    if (semicolon != std::string_view::npos) {
        bool quoted = false;
        bool escaped = false;
        for (unsigned char c : line.substr(semicolon + 1)) {
            if (c != '\t' && (c < 0x20 || c == 0x7F)) {
                return false;
            }
            if (escaped) {
                escaped = false;
            } else if (quoted && c == '\\') {
                escaped = true;
            } else if (c == '"') {
                quoted = !quoted;
            }
        }
        if (quoted) {
            return false;
        }
    }
    size = v;
    return true;
}

}  // namespace marlune
