#include "service/sas/sas_policy.h"

#include "platform/registry/registry_store.h"

namespace marlune {

namespace {

// Services may produce the sequence (1), services and ease-of-access
// programs may (3); 2 (ease of access alone) gains services as 3.
constexpr uint32_t kServicesAllowed = 1;
constexpr uint32_t kEaseOfAccessAllowed = 2;
constexpr uint32_t kServicesAndEaseOfAccessAllowed = 3;

}  // namespace

bool EnsureSasPolicy() {
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    uint32_t value = kSasPolicyAbsent;
    const int read = machine.GetDword(kSasPolicyKey, kSasPolicyValue, value);
    if (read == platform::kRegistryAccessDenied || read == platform::kRegistryNoPath ||
        read == platform::kRegistryBadHive) {
        return false;
    }
    if (read != platform::kRegistryOk) {
        value = kSasPolicyAbsent;
    }
    if (value == kServicesAllowed || value == kServicesAndEaseOfAccessAllowed) {
        return true;
    }
    const uint32_t wanted =
        value == kEaseOfAccessAllowed ? kServicesAndEaseOfAccessAllowed : kServicesAllowed;
    uint32_t saved = 0;
    if (machine.GetDword(kSasSavedKey, kSasSavedValue, saved) == platform::kRegistryNotFound) {
        machine.SetDword(kSasSavedKey, kSasSavedValue, value);
    }
    return machine.SetDword(kSasPolicyKey, kSasPolicyValue, wanted) == platform::kRegistryOk;
}

void RestoreSasPolicy() {
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    uint32_t saved = 0;
    if (machine.GetDword(kSasSavedKey, kSasSavedValue, saved) != platform::kRegistryOk) {
        return;
    }
    if (saved == kSasPolicyAbsent) {
        machine.DeleteValue(kSasPolicyKey, kSasPolicyValue);
    } else {
        machine.SetDword(kSasPolicyKey, kSasPolicyValue, saved);
    }
    machine.DeleteValue(kSasSavedKey, kSasSavedValue);
}

}  // namespace marlune
