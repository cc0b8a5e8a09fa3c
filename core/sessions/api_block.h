#pragma once
// The 256-byte block by which a seat host tells its session's tray where
// its local API listens: the zero-terminated ASCII text
// "MARLUNE1 <port> <64 lower-case hex token>", the rest zero.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlune {

inline constexpr const char kApiBlockName[] = "Local\\Marlune.Api";
inline constexpr size_t kApiBlockSize = 256;

struct ApiEndpoint {
    uint16_t port = 17581;
    std::string token;
};

std::string ApiInfoText(uint16_t port, std::string_view token);
// The block's text as the reader accepts it: magic, 1 to 5 digits of a
// port in 1024..65535, one blank, exactly 64 lower-case hex digits.
std::optional<ApiEndpoint> ParseApiInfo(std::string_view text);
// The session's published endpoint, or the default one.
ApiEndpoint ReadApiInfo();

struct ApiPublication {
    bool ok = false;
    std::string token;
};

// Publishes the port with a new random token, readable by the seat's user
// (seat hosts only).
ApiPublication PublishApiInfo(uint16_t port);
// Publishes the port with a new random token, readable by root, the host's
// own account and reader (the user the host acts for) alone.
ApiPublication PublishHostApiInfo(uint16_t port, std::optional<uid_t> reader);
// Hands read access to another reader (none: root and the host alone);
// false without a block or when the access could not be changed.
bool SetApiInfoReader(std::optional<uid_t> reader);
void UnpublishApiInfo();

}  // namespace marlune
