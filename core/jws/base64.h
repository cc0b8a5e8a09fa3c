#pragma once
// Strict base64 decoding for PEM bodies and JWS parts.

#include <optional>
#include <string>
#include <string_view>

namespace marlune {

// 0..63 for a character of the alphabet (URL: '-' '_', standard: '+' '/'),
// else -1.
int Base64Value(char c, bool urlAlphabet);
// Trailing '=' are stripped; a length of 4n+1 or non-zero left-over bits
// (a non-canonical last character) fail.
std::optional<std::string> Base64Decode(std::string_view text, bool urlAlphabet);
// A JWS part: URL alphabet and no '=' anywhere.
std::optional<std::string> DecodeJwsPart(std::string_view text);

}  // namespace marlune
