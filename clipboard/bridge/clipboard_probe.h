#pragma once
// The clipboard probe: a short-lived child of our own executable that runs
// as the session user, reads the clipboard's file list and writes a small
// text report to its standard output. A host running as root reads the
// user's file list only through it.

#include <cstdint>
#include <functional>
#include <string>

#include "clipboard/bridge/host_clipboard.h"

namespace marlune {

struct ProbeReport {
    bool ok = false;
    std::string stage =
        "ok";  // identity, token, pipe, attributes, exe, start, reply, timeout, cancelled
    uint32_t code = 0;
    uint32_t seq = 0;
    uint32_t open = 0;
    int32_t formats = 0;
    ClipboardFileList files;
};

inline constexpr int kProbeExitNoOutput = 2;
inline constexpr int kProbeExitWriteFailed = 3;

// The probe role: writes the reply for the clipboard to outFd.
int run_clipboard_probe(platform::Clipboard& clipboard, int outFd);
// The probe role as the executable runs it: the display's clipboard to
// standard output.
int RunClipboardProbeRole();

bool parse_probe_reply(const std::string& text, ProbeReport& report);
// The reply text the probe writes for one reading.
std::string format_probe_reply(uint32_t seq, uint32_t open, int32_t formats,
                               const ClipboardFileList& files);

// Starts the probe as the session user (a root host) or as ourselves, and
// reads its reply; gives up after 6 s or as soon as cancelled() says so.
ProbeReport launch_clipboard_probe(const std::function<bool()>& cancelled);

// The executable the probe runs (tests point it at the built program);
// empty restores our own.
void SetProbeExecutableForTesting(const std::string& path);

}  // namespace marlune
