#pragma once
// The version of the running program.

#include <string>

namespace marlune {

// Major, minor and build number of this build ("1.0.0" when it has none).
std::string program_version();

}  // namespace marlune
