#include "platform/x11/x11_wake.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

void WakeDisplay() {
    std::unique_ptr<Connection> connection = Connection::Open();
    if (!connection) {
        return;
    }
    Display* display = connection->display();
    XForceScreenSaver(display, ScreenSaverReset);
    int eventBase = 0;
    int errorBase = 0;
    if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn) {
            DPMSForceLevel(display, DPMSModeOn);
        }
    }
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    if (XTestQueryExtension(display, &xtestEvent, &xtestError, &major, &minor)) {
        XTestFakeRelativeMotionEvent(display, 0, 0, CurrentTime);
    }
    XSync(display, False);
}

}  // namespace marlune::x11
