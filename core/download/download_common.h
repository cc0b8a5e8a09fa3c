#pragma once
// Pieces the three download operations share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlune {

// "Network request failed (error N)".
std::string NetworkFailureText(uint32_t systemError);

// Writes every byte; false on an error or a write of nothing.
bool WriteAll(int fd, const char* data, size_t length);

// The CR LF separated header lines of a header block, empty lines dropped.
std::vector<std::string> SplitHeaderLines(std::string_view block);

// A decimal number of 1 to maxDigits digits and nothing else.
bool ParseDecimal(std::string_view text, size_t maxDigits, uint64_t* value);

}  // namespace marlune
