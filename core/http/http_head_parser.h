#pragma once

// Strict parsing of the pieces of a request head and of chunk-size lines.
// Pure functions over complete lines (their CR LF already removed).

#include <cstdint>
#include <string>
#include <string_view>

namespace marlune {

struct HttpRequest;

// The text without its leading and trailing spaces and tabs.
std::string_view TrimSpaceTab(std::string_view text);

// An unsigned decimal of digits only that fits 64 bits.
bool ParseDecimalU64(std::string_view text, uint64_t& value);

// A non-empty run of token characters (letters, digits, !#$%&'*+-.^_`|~).
bool IsToken(std::string_view text);

// %XX escapes give one byte each; plusIsSpace turns + into a space (query
// parts). Fails on a broken escape and on any resulting control byte.
bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& out);

// Whether a Connection value holds the token "close".
bool WantsClose(std::string_view connection);

// Method, origin-form target (path and query) and version "HTTP/1.1".
bool ParseRequestLine(std::string_view line, HttpRequest& request);

// A "name: value" line: token name without space before the colon, value
// trimmed of spaces and tabs and free of control bytes other than tab.
bool ParseHeaderLine(std::string_view line, std::string& name, std::string& value);

// Adds one header line to the request, with the rules for Content-Length,
// Host and Transfer-Encoding. Returns false when the request must get 400.
bool AddRequestHeader(std::string_view line, HttpRequest& request);

// Checks made once the empty line arrived. Returns false for 400.
bool FinishRequestHead(const HttpRequest& request);

// The hexadecimal chunk size before any extension; the extension is checked
// and ignored. Sizes beyond 64 bits fail.
bool ParseChunkSizeLine(std::string_view line, uint64_t& size);

}  // namespace marlune
