#include "apps/setup/machine_path.h"

#include <unistd.h>

#include <vector>

#include "apps/setup/install_places.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/registry/registry_store.h"

namespace marlune {

namespace {

std::vector<std::string> Segments(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        if (end > start) {
            out.push_back(value.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The link in the bin folder points at the folder's executable while the
// folder is listed; a link to another installation is left alone.
void SyncSearchPathLink(const std::string& folder, bool listed) {
    const std::string link = PathJoin(CurrentInstallPlaces().binFolder, kInstalledExecutableName);
    const std::string target = PathJoin(folder, kInstalledExecutableName);
    char current[4096];
    const ssize_t n = readlink(link.c_str(), current, sizeof current - 1);
    const bool ours = n > 0 && std::string(current, static_cast<size_t>(n)) == target;
    if (listed && !ours) {
        CreateDirectoryTree(CurrentInstallPlaces().binFolder);
        const std::string temp = link + ".new";
        unlink(temp.c_str());
        if (symlink(target.c_str(), temp.c_str()) == 0 && rename(temp.c_str(), link.c_str()) != 0) {
            unlink(temp.c_str());
        }
    } else if (!listed && ours) {
        unlink(link.c_str());
    }
}

}  // namespace

std::optional<std::string> ChangePathValue(const std::string& value, const std::string& folder,
                                           bool add) {
    std::string text = value;
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    bool present = false;
    std::vector<std::string> kept;
    for (std::string& segment : Segments(text)) {
        if (segment == folder) {
            present = true;
            if (!add) {
                continue;
            }
        }
        kept.push_back(std::move(segment));
    }
    if (present == add) {
        return std::nullopt;
    }
    if (add) {
        kept.push_back(folder);
    }
    std::string joined;
    for (const std::string& segment : kept) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += segment;
    }
    return joined;
}

void UpdateMachinePath(const std::string& folder, bool add) {
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    std::string value;
    const int read = machine.GetString(kMachineEnvironmentKey, kMachinePathValue, value);
    if (read != platform::kRegistryOk && read != platform::kRegistryNotFound) {
        return;
    }
    // The value is the installer's alone here (the system keeps its own
    // search path elsewhere), so a missing one is an empty list.
    const std::optional<std::string> changed = ChangePathValue(value, folder, add);
    if (changed) {
        machine.SetString(kMachineEnvironmentKey, kMachinePathValue, *changed);
    }
    SyncSearchPathLink(folder,
                       ChangePathValue(changed.value_or(value), folder, true) == std::nullopt);
}

}  // namespace marlune
