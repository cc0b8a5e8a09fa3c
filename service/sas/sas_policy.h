#pragma once
// The machine policy that decides whether a service may produce the secure
// attention sequence ("SoftwareSASGeneration" in the machine registry), and
// the value it had before we first changed it, so that it can be put back.

#include <cstdint>

namespace marlune {

inline constexpr char kSasPolicyKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr char kSasPolicyValue[] = "SoftwareSASGeneration";
inline constexpr char kSasSavedKey[] = "SOFTWARE\\Marlune";
inline constexpr char kSasSavedValue[] = "SoftwareSASGenerationBefore";
// Saved in place of a policy value that was absent or not a number.
inline constexpr uint32_t kSasPolicyAbsent = 0xFFFFFFFFu;

// Makes the policy allow services (1, or 3 where 2 was set), saving the
// value from before the first change once. True when the policy allows it
// afterwards.
bool EnsureSasPolicy();
// Puts the saved value back (or removes the policy value when it had been
// absent) and forgets the saved value; nothing without one.
void RestoreSasPolicy();

}  // namespace marlune
