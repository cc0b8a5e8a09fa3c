#pragma once
// Small credential primitives shared by the login code, the Direct access
// code and the clipboard agent channel. None of them takes a lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace marlune {

// Bytes from the system's random generator.
bool RandomBytes(void* buffer, size_t length);
// The random source handed to the clipboard agent channel: false for a null
// buffer or a length outside 1..4096.
bool FillRandom(void* buffer, size_t length);

// PBKDF2-HMAC-SHA256 of the password's bytes exactly as given, 32 bytes of
// output as 64 lower-case hex digits; empty on failure.
std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations);

// Pairs of hex digits (either case) to bytes; nothing for an odd length or
// any other character.
std::optional<std::string> HexDecode(std::string_view hex);

// False when a is empty or the lengths differ; otherwise compares every byte
// without an early exit.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A uniformly drawn six-digit code ("000042" included); empty with
// "Failed to generate random passcode" when the random source fails.
platform::Result<std::string> GeneratePasscode6();
// Exactly six characters, each 0-9.
bool IsSixDigitCode(std::string_view text);

// Seconds since 1970-01-01 UTC, from the credential clock.
int64_t UnixNow();

}  // namespace marlune
