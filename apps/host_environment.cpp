#include "apps/host_environment.h"

#include <cstdlib>
#include <string>

#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"

namespace marlune {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

// MARLUNE_STATE_DIR holds the machine and user data, MARLUNE_RUNTIME_DIR the
// named objects.
void ApplyHostFolders() {
    const std::string state = Environment("MARLUNE_STATE_DIR");
    if (!state.empty()) {
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, state + "/programdata");
        platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, state + "/localappdata");
    }
    const std::string runtime = Environment("MARLUNE_RUNTIME_DIR");
    if (!runtime.empty()) {
        std::string prefix = "marlune";
        for (char c : runtime) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                prefix += c;
            }
        }
        platform::SetIpcRoots(runtime, prefix);
    }
}

// Besides the folders, MARLUNE_API_PORT is the loopback port (0: any).
HostOptions HostOptionsFromEnvironment() {
    ApplyHostFolders();
    HostOptions options;
    const std::string port = Environment("MARLUNE_API_PORT");
    if (!port.empty()) {
        char* end = nullptr;
        const long value = std::strtol(port.c_str(), &end, 10);
        if (end && *end == '\0' && value >= 0 && value <= 65535) {
            options.loopbackPort = static_cast<int>(value);
        }
    }
    return options;
}

}  // namespace marlune
