#pragma once
// What the service code asks about the process's own account.

#include <string>
#include <string_view>

namespace marlune {

// The process runs as the machine account (root).
bool IsLocalSystem();
// The SID of the process's account ("S-1-22-1-<uid>", root "S-1-5-18").
std::string CurrentUserSid();
// 8..184 characters of digits, "-" and "S", beginning "S-1-", and a well
// formed SID: "S-1-", an authority, and 1 to 15 sub-authorities, all
// decimal numbers of the sizes a SID holds.
bool IsValidSidText(std::string_view text);

}  // namespace marlune
