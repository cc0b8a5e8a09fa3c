#include "platform/servicemanager/service_manager.h"

#include <mutex>

namespace marlune::platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<ServiceManager> g_manager;

}  // namespace

std::string ServiceUnitName(std::string_view name) {
    std::string unit;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            if (i > 0) {
                unit += '-';
            }
            unit += static_cast<char>(c - 'A' + 'a');
        } else {
            unit += c;
        }
    }
    return unit + ".service";
}

ServiceManager& CurrentServiceManager() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_manager) {
        g_manager = MakeSystemdServiceManager();
    }
    return *g_manager;
}

void SetServiceManager(std::shared_ptr<ServiceManager> manager) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_manager = std::move(manager);
}

}  // namespace marlune::platform
