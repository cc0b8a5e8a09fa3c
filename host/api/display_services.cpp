#include "host/api/display_services.h"

#include "core/filesystem/process_helpers.h"
#include "displays/display_modes.h"
#include "displays/vdd_install.h"
#include "displays/virtual_display.h"

namespace marlune {

DisplayServices SystemDisplayServices() {
    DisplayServices s;
    s.listDisplaysJson = [](JsonRef object, const DisplayInfo& d) { ListDisplaysJson(object, d); };
    s.listDisplayModesJson = [](JsonRef array, const DisplayInfo& d) {
        return ListDisplayModesJson(array, d);
    };
    s.setTemporaryDisplayMode = [](const DisplayInfo& d, int w, int h) {
        return SetTemporaryDisplayMode(d, w, h);
    };
    s.restoreTemporaryDisplayModes = [](const DisplayInfo& d) {
        return RestoreTemporaryDisplayModes(d);
    };
    s.vddDriverPresent = [] { return vdd_driver_present(); };
    s.isVddDisplay = [](const std::string& name) { return is_vdd_display_device(name); };
    s.vddSetMode = [](int w, int h, bool hiDpi) { return vdd_set_mode(w, h, hiDpi); };
    s.vddRemoveDisplay = [] { return vdd_remove_display(); };
    s.vddInstall = [](int w, int h) -> platform::Result<void> {
        vdd_install_result r = vdd_install_silent(w, h);
        if (!r.ok)
            return platform::Error{std::move(r.error)};
        return {};
    };
    s.processElevated = [] { return IsProcessElevated(); };
    return s;
}

}  // namespace marlune
