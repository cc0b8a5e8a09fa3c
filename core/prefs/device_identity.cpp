#include "core/prefs/device_identity.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/system/system_services.h"
#include "core/system/ui_text.h"

namespace marlune {

std::string own_exe_path() {
    std::vector<char> buf(32768);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // A full buffer may be a cut-off path.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
        return {};
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ComputerDisplayNameFrom(const std::string& hostName, const std::string& nodeName) {
    if (!hostName.empty()) {
        return hostName;
    }
    if (!nodeName.empty()) {
        return nodeName;
    }
    return "This PC";
}

std::string computer_display_name() {
    char host[256] = {};
    std::string hostName;
    if (gethostname(host, sizeof host - 1) == 0) {
        hostName = host;
        // The DNS host name is the first label of a fully qualified name.
        hostName = hostName.substr(0, hostName.find('.'));
    }
    std::string nodeName;
    utsname u{};
    if (uname(&u) == 0) {
        nodeName = u.nodename;
    }
    return ComputerDisplayNameFrom(hostName, nodeName);
}

std::string DeviceKindForChassis(int chassisType) {
    switch (chassisType) {
        case 8:   // portable
        case 9:   // laptop
        case 10:  // notebook
        case 14:  // sub-notebook
        case 30:  // tablet
        case 31:  // convertible
        case 32:  // detachable
            return "laptop";
        default:
            return "desktop";
    }
}

std::string device_kind() {
    static const std::string kind = [] {
        std::ifstream in("/sys/class/dmi/id/chassis_type");
        int type = 0;
        in >> type;
        return DeviceKindForChassis(in ? type : 0);
    }();
    return kind;
}

std::string UiLanguageCode() {
    return DetectSystemLanguage();
}

}  // namespace marlune
