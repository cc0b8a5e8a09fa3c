#pragma once
// The host-wide state the API routes share with the host's main routine and
// its monitor thread. The main routine owns one HostState for as long as it
// runs; routes and threads hold references to it. The members that reach
// the machine (displays, network addresses, input blocking, the service)
// are callables with the real operation as default, so that tests can stand
// in for the machine.
//
// Lock order: HostState::mutex (the host's shared mutex, which guards the
// session table, its entries, lastSessionError and displayRestore) is taken
// after the remote-control apply mutex and before any lock of a session.
// Under it the routes read the Direct configuration and the login sessions,
// whose own mutexes are innermost.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/droptarget/drop_target.h"
#include "host/api/display_services.h"
#include "host/api/session_table.h"
#include "stream/displays/display_info.h"
#include "stream/session/hevc_probe.h"

namespace marlune {

class ClipboardAgentBridge;
class HostClipboard;

// Makes the viewer session for an offer: display, frames per second,
// bitrate in bits per second, whether to draw the pointer.
using SessionFactory = std::function<std::shared_ptr<RtcSession>(
    const DisplayInfo& display, int fps, int bitrate, bool showCursor)>;

// What the input-blocking module applies for the whole host.
struct InputBlockPair {
    bool inputBlocked = false;
    bool privacyShown = false;
    bool operator==(const InputBlockPair&) const = default;
};

// The machine's side of the remote-control routes.
struct RemoteControlServices {
    // Applies {block, privacy} with the language of the privacy screen's
    // texts; the pair actually applied.
    std::function<InputBlockPair(bool block, bool privacy, const std::string& language)>
        setInputBlockState;
    std::function<InputBlockPair()> inputBlockState;
    std::function<bool()> privacyScreenSupported;
    std::function<std::string()> uiLanguageCode;
    // The host serves a Remote Desktop seat.
    std::function<bool()> seatActive;
    std::function<bool()> tokenIsLocalSystem;
    // Asks the service for the secure attention sequence; false with a text.
    std::function<platform::Result<void>()> requestSas;
};

// The real services of this machine.
RemoteControlServices SystemRemoteControlServices();

struct HostState {
    HostState();
    ~HostState();
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    std::mutex mutex;
    SessionTable sessions;
    LastSessionError lastSessionError;
    // Temporary display modes are restored once no session has existed for
    // a while: pending says a restore is due, since when the table has been
    // empty (unset while sessions exist).
    struct DisplayRestore {
        bool pending = false;
        std::optional<uint64_t> since;
    } displayRestore;

    HevcProbe hevcProbe;

    // HostDisplayList: every display of the PC.
    std::function<std::vector<DisplayInfo>()> displayList;
    SessionFactory makeSession;
    // NewSessionId.
    std::function<platform::Result<std::string>()> newSessionId;
    // SelectDirectHostAddress: the address offered to a viewer as the
    // host candidate, from the request's Host header and the client address.
    std::function<std::string(std::string_view hostHeader, std::string_view clientAddress)>
        selectHostAddress;
    // Turns the monitors on before capture starts.
    std::function<void()> wakeDisplay;
    RemoteControlServices control;
    // A viewer switched the clipboard off: the clipboard forgets its file
    // list and cancels every pending pull of virtual clipboard files.
    std::function<void()> clipboardTurnedOff;
    // The host's one clipboard object (null without a display to reach):
    // the clipboard and file routes use it, and the drop target grants its
    // folders through it.
    std::shared_ptr<HostClipboard> clipboard;
    // The bridge to the clipboard agent (virtual clipboard files); null
    // until the host makes it.
    std::shared_ptr<ClipboardAgentBridge> agentBridge;
    // FindDropTarget and PasteAtPoint: the window under a point of the
    // display rectangle (fractions of it), and a paste there.
    std::function<DropTarget(double x, double y, const DisplayRect& rect)> dropTargetAt;
    std::function<bool(double x, double y, const DisplayRect& rect)> pasteAt;
    DisplayServices displays;
};

// Under the shared mutex, the session with that id; then, without the
// mutex, sends it the text. False for an unknown id or a text the session
// did not send.
bool SendTextToSession(HostState& state, std::string_view sessionId, std::string_view text);

}  // namespace marlune
