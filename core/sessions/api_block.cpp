#include "core/sessions/api_block.h"

#include <cstdlib>
#include <cstring>

#include "core/identity/identity.h"
#include "core/sessions/seat_state.h"

namespace marlune {

namespace {

bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

}  // namespace

std::string ApiInfoText(uint16_t port, std::string_view token) {
    return "MARLUNE1 " + std::to_string(port) + " " + std::string(token);
}

std::optional<ApiEndpoint> ParseApiInfo(std::string_view text) {
    constexpr std::string_view kMagic = "MARLUNE1 ";
    if (text.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    text.remove_prefix(kMagic.size());
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank < 1 || blank > 5) {
        return std::nullopt;
    }
    const std::string_view port = text.substr(0, blank);
    const std::string_view token = text.substr(blank + 1);
    if (!AllDigits(port)) {
        return std::nullopt;
    }
    const unsigned long value = std::strtoul(std::string(port).c_str(), nullptr, 10);
    if (value < 1024 || value > 65535 || token.size() != 64) {
        return std::nullopt;
    }
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return ApiEndpoint{static_cast<uint16_t>(value), std::string(token)};
}

ApiEndpoint ReadApiInfo() {
    std::string bytes;
    if (!platform::SharedMemoryBlock::Read(kApiBlockName, kApiBlockSize, bytes)) {
        return {};
    }
    char buf[kApiBlockSize + 1] = {};
    std::memcpy(buf, bytes.data(), kApiBlockSize);
    auto parsed = ParseApiInfo(std::string_view(buf, std::strlen(buf)));
    return parsed ? *parsed : ApiEndpoint{};
}

namespace {

// Under the seat-state mutex: the block made anew with a new token.
ApiPublication PublishLocked(SeatRecord& seat, uint16_t port, std::optional<uid_t> reader) {
    seat.apiBlock.reset();
    ApiPublication result;
    std::string token = RandomTokenHex();
    if (token.empty()) {
        return result;
    }
    auto block = platform::SharedMemoryBlock::Publish(kApiBlockName, kApiBlockSize, reader);
    if (!block) {
        return result;
    }
    char buf[kApiBlockSize] = {};
    const std::string text = ApiInfoText(port, token);
    std::memcpy(buf, text.data(), std::min(text.size(), kApiBlockSize - 1));
    if (!block->Write(buf, sizeof buf)) {
        return result;
    }
    seat.apiBlock = std::move(block);
    result.ok = true;
    result.token = std::move(token);
    return result;
}

}  // namespace

ApiPublication PublishApiInfo(uint16_t port) {
    std::lock_guard<std::mutex> lock(SeatMutex());
    SeatRecord& seat = Seat();
    if (!IsSidString(seat.userSid)) {
        seat.apiBlock.reset();
        return {};
    }
    return PublishLocked(seat, port, platform::UidForSid(seat.userSid));
}

ApiPublication PublishHostApiInfo(uint16_t port, std::optional<uid_t> reader) {
    std::lock_guard<std::mutex> lock(SeatMutex());
    return PublishLocked(Seat(), port, reader);
}

bool SetApiInfoReader(std::optional<uid_t> reader) {
    std::lock_guard<std::mutex> lock(SeatMutex());
    SeatRecord& seat = Seat();
    return seat.apiBlock && seat.apiBlock->SetReader(reader);
}

void UnpublishApiInfo() {
    std::lock_guard<std::mutex> lock(SeatMutex());
    Seat().apiBlock.reset();
}

}  // namespace marlune
