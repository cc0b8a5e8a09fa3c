#include "update/version/program_version.h"

namespace marlune {

std::string program_version() {
    // The build stamps its version into the executable; there is no
    // separate version resource to read on this platform.
    const std::string version = MARLUNE_PROGRAM_VERSION;
    return version.empty() ? std::string("1.0.0") : version;
}

}  // namespace marlune
