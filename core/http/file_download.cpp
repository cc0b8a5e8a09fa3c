#include "core/http/file_download.h"

#include <algorithm>
#include <limits>

#include "core/http/http_head_parser.h"
#include "core/http/http_responses.h"

namespace marlune {

namespace {

constexpr char kRangeMessage[] = "Intervallo oltre la fine del file.";
constexpr char kRangeCode[] = "bad-range";
constexpr char kOctetStream[] = "application/octet-stream";

bool KeepsAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

ByteRangeResult ParseByteRange(std::string_view header, uint64_t size, ByteRange* range) {
    std::string_view text = TrimSpaceTab(header);
    constexpr std::string_view kUnit = "bytes=";
    if (text.substr(0, kUnit.size()) != kUnit) {
        return ByteRangeResult::kIgnore;
    }
    text.remove_prefix(kUnit.size());
    const size_t dash = text.find('-');
    if (text.find(',') != std::string_view::npos || dash == std::string_view::npos) {
        return ByteRangeResult::kIgnore;
    }
    const std::string_view before = text.substr(0, dash);
    const std::string_view after = text.substr(dash + 1);
    if (before.empty()) {
        uint64_t suffix = 0;
        if (!ParseDecimalU64(after, suffix)) {
            return ByteRangeResult::kIgnore;
        }
        if (suffix == 0 || size == 0) {
            return ByteRangeResult::kUnsatisfiable;
        }
        range->first = suffix < size ? size - suffix : 0;
        range->last = size - 1;
        return ByteRangeResult::kRange;
    }
    uint64_t first = 0;
    uint64_t last = std::numeric_limits<uint64_t>::max();
    if (!ParseDecimalU64(before, first) || (!after.empty() && !ParseDecimalU64(after, last))) {
        return ByteRangeResult::kIgnore;
    }
    if (last < first) {
        return ByteRangeResult::kIgnore;
    }
    if (first >= size) {
        return ByteRangeResult::kUnsatisfiable;
    }
    range->first = first;
    range->last = std::min(last, size - 1);
    return ByteRangeResult::kRange;
}

std::string ContentDispositionFor(std::string_view fileName) {
    std::string ascii;
    std::string encoded;
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        ascii.push_back(c < 0x20 || c > 0x7E || c == '"' || c == '\\' ? '_' : ch);
        if (KeepsAsIs(c)) {
            encoded.push_back(ch);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

bool SendFileAttachment(const HttpRequest& request, HttpResponse& response, platform::UniqueFd file,
                        uint64_t size, std::string_view fileName) {
    ByteRange range{0, size == 0 ? 0 : size - 1};
    bool partial = false;
    if (request.HasHeader("range")) {
        switch (ParseByteRange(request.Header("range"), size, &range)) {
            case ByteRangeResult::kUnsatisfiable: {
                response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
                response.SetHeader("Accept-Ranges", "bytes");
                JsonValue body = JsonMakeObject();
                JsonSetString(body, "error", kRangeMessage);
                JsonSetString(body, "code", kRangeCode);
                SendJson(response, body, 416);
                return true;
            }
            case ByteRangeResult::kRange:
                partial = true;
                break;
            case ByteRangeResult::kIgnore:
                break;
        }
    }
    const uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    if (!response.StreamFile(std::move(file), size, kOctetStream, range.first, length)) {
        return false;
    }
    response.status = partial ? 206 : 200;
    if (partial) {
        // Content-Range leads, ahead of the Content-Type the stream set.
        auto type = std::find_if(response.headers.begin(), response.headers.end(),
                                 [](const auto& h) { return h.first == "Content-Type"; });
        response.headers.insert(
            type, {"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(size)});
    }
    response.SetHeader("Accept-Ranges", "bytes");
    response.SetHeader("Content-Disposition", ContentDispositionFor(fileName));
    return true;
}

}  // namespace marlune
