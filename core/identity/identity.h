#pragma once
// Security helpers shared by the seat logic, the access credentials and the
// relay settings: hex encoding, SHA-256 and HMAC-SHA-256 as hex text, random
// tokens, format checks, the SID of an account, and a folder that only the
// machine account may touch. Failures give an empty text or false.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"

namespace marlune {

// Lower-case hex, two characters per byte, high nibble first.
std::string HexLower(const void* bytes, size_t length);

// Hex of the SHA-256 of the text's bytes (64 characters).
std::string Sha256Hex(std::string_view text);
// Hex of HMAC-SHA-256 keyed with the key text's bytes.
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// 32 random bytes as hex (64 characters).
std::string RandomTokenHex();

// 32..128 characters, even length, only 0-9 and a-f.
bool IsHexKey(std::string_view text);
// Exactly nine digits.
bool IsNineDigitId(std::string_view text);
// 8..184 characters starting "S-1-", only digits, hyphens and 'S'.
bool IsSidString(std::string_view text);

// The SID string of the account a token stands for; empty without one.
std::string TokenUserSid(const std::optional<platform::UserAccount>& token);
// The SID of a session's user when the process runs as the machine
// account, else the process's own SID.
std::string SessionUserSid(uint32_t sessionId);

using platform::KnownFolder;
using platform::KnownFolderPath;

// The path's owner (the path itself, links not followed) is root.
bool IsOwnedBySystemOrAdmins(std::string_view path);
// Makes a folder root's alone: owner root, mode 0700. Refuses links.
bool ApplySecureFolderAcl(std::string_view path);
// True when the path ends as a secure folder; whatever stood in its way is
// moved aside to "<path>.non-sicura-<ms>", never deleted.
bool EnsureSecureFolder(std::string_view path);

}  // namespace marlune
