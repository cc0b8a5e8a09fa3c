#pragma once
// What the setup command line tells the install engine, for the whole
// process: where the payload is, which process started this one (it is
// never stopped, and the self-deletion waits for it), and the version that
// is registered.

#include <cstdint>
#include <string>

namespace marlune {

struct SetupContext {
    // Empty: the folder of the running executable.
    std::string payloadFolder;
    // 0 when not given.
    uint32_t parentProcessId = 0;
    std::string versionText;
};

SetupContext& CurrentSetupContext();

}  // namespace marlune
