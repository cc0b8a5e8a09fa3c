#include "host/api/host_state.h"

#include "clipboard/bridge/host_clipboard.h"
#include "core/direct/direct_addresses.h"
#include "core/prefs/device_identity.h"
#include "core/sessions/seat.h"
#include "core/system/system_services.h"
#include "platform/x11/x11_wake.h"
#include "service/sas/sas.h"
#include "stream/input/session_guard.h"
#include "stream/session/rtc_session.h"

namespace marlune {

RemoteControlServices SystemRemoteControlServices() {
    RemoteControlServices s;
    s.setInputBlockState = [](bool block, bool privacy, const std::string& language) {
        const InputBlockResult r = SetInputBlockState(block, privacy, language);
        return InputBlockPair{r.inputBlocked, r.privacyShown};
    };
    s.inputBlockState = [] {
        const InputBlockResult r = InputBlockState();
        return InputBlockPair{r.inputBlocked, r.privacyShown};
    };
    s.privacyScreenSupported = [] { return PrivacyScreenSupported(); };
    s.uiLanguageCode = [] { return UiLanguageCode(); };
    s.seatActive = [] { return SeatActive(); };
    s.tokenIsLocalSystem = [] { return TokenIsLocalSystem(); };
    s.requestSas = [] { return RequestSas(); };
    return s;
}

HostState::HostState()
    : displayList([] { return EnumerateDisplays(); }),
      makeSession([this](const DisplayInfo& display, int fps, int bitrate, bool showCursor) {
          return MakeRtcSession(hevcProbe, display, fps, bitrate, showCursor);
      }),
      newSessionId([] { return NewSessionId(); }),
      selectHostAddress([](std::string_view host, std::string_view client) {
          return SelectDirectHostAddress(host, client);
      }),
      wakeDisplay([] { x11::WakeDisplay(); }),
      control(SystemRemoteControlServices()),
      clipboardTurnedOff([] {}),
      dropTargetAt(
          [](double x, double y, const DisplayRect& rect) { return FindDropTarget(x, y, rect); }),
      pasteAt([](double x, double y, const DisplayRect& rect) { return PasteAtPoint(x, y, rect); }),
      displays(SystemDisplayServices()) {}

// Sessions end before the probe thread is joined; their destruction needs
// none of the other members.
HostState::~HostState() {
    SessionTable doomed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(doomed, sessions);
    }
}

bool SendTextToSession(HostState& state, std::string_view sessionId, std::string_view text) {
    std::shared_ptr<RtcSession> session;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (SessionEntry* entry = state.sessions.Find(sessionId)) {
            session = entry->session;
        }
    }
    return session && session->SendText(text);
}

}  // namespace marlune
