#include "service/diag/service_diag.h"

#include "platform/registry/registry_store.h"

namespace marlune {

ServiceDiag ReadServiceDiag() {
    ServiceDiag diag;
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    uint32_t code = 0;
    if (machine.GetDword(kServiceDiagKey, "LastChildExitCode", code) == platform::kRegistryOk) {
        diag.hasExitCode = true;
        diag.exitCode = code;
    }
    std::string at;
    if (machine.GetString(kServiceDiagKey, "LastChildExitAt", at) == platform::kRegistryOk) {
        for (char c : at) {
            if (c >= 0x20 && c <= 0x7e) {
                diag.exitAt.push_back(c);
            }
        }
    }
    return diag;
}

}  // namespace marlune
