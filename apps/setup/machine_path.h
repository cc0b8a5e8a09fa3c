#pragma once
// The machine search path. Its list of folders is the value "Path" of the
// machine environment key in the registry store, kept by the add and remove
// rules below; what the system's shells see of it is one link per listed
// install folder, <bin folder>/marlune, to that folder's executable.

#include <optional>
#include <string>

namespace marlune {

inline constexpr char kMachineEnvironmentKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr char kMachinePathValue[] = "Path";

// The value after adding or removing folder, or nothing when it stays as it
// is. Segments are split at ";", empty ones dropped; a segment equal to the
// folder (exactly: names differ by case here) counts as the folder.
std::optional<std::string> ChangePathValue(const std::string& value, const std::string& folder,
                                           bool add);

// Applies the change to the machine's value and keeps the link in step.
void UpdateMachinePath(const std::string& folder, bool add);

}  // namespace marlune
