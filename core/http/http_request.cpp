#include "core/http/http_request.h"

#include "core/text/text.h"

namespace marlune {

namespace {

const std::string* FindHeader(const HttpRequest& request, std::string_view name) {
    std::string lower = ToLowerAscii(name);
    for (const auto& [key, value] : request.headers) {
        if (key == lower) {
            return &value;
        }
    }
    return nullptr;
}

const std::string* FindQuery(const HttpRequest& request, std::string_view key) {
    for (const auto& [name, value] : request.query) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
    const std::string* value = FindHeader(*this, name);
    return value ? *value : std::string();
}

bool HttpRequest::HasHeader(std::string_view name) const {
    return FindHeader(*this, name);
}

std::string HttpRequest::QueryParam(std::string_view key) const {
    const std::string* value = FindQuery(*this, key);
    return value ? *value : std::string();
}

bool HttpRequest::HasQueryParam(std::string_view key) const {
    return FindQuery(*this, key);
}

}  // namespace marlune
