#include "host/api/display_services.h"

#include "core/filesystem/process_helpers.h"
#include "displays/display_modes.h"
#include "displays/vdd_install.h"
#include "displays/virtual_display.h"

namespace marlune {

DisplayServices SystemDisplayServices() {
    DisplayServices s;
    s.listDisplaysJson = [](JsonRef object, const DisplayInfo& d) { ListDisplaysJson(object, d); };
    s.listDisplayModesJson = [](JsonRef array, const DisplayInfo& d, std::string* error) {
        return ListDisplayModesJson(array, d, error);
    };
    s.setTemporaryDisplayMode = [](const DisplayInfo& d, int w, int h, std::string* error) {
        return SetTemporaryDisplayMode(d, w, h, error);
    };
    s.restoreTemporaryDisplayModes = [](const DisplayInfo& d) {
        return RestoreTemporaryDisplayModes(d);
    };
    s.vddDriverPresent = [] { return vdd_driver_present(); };
    s.isVddDisplay = [](const std::string& name) { return is_vdd_display_device(name); };
    s.vddSetMode = [](int w, int h, bool hiDpi, std::string* error) {
        return vdd_set_mode(w, h, hiDpi, error);
    };
    s.vddRemoveDisplay = [](std::string* error) { return vdd_remove_display(error); };
    s.vddInstall = [](int w, int h, std::string* error) {
        const vdd_install_result r = vdd_install_silent(w, h);
        *error = r.error;
        return r.ok;
    };
    s.processElevated = [] { return IsProcessElevated(); };
    return s;
}

}  // namespace marlune
