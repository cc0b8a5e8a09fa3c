#include "files/droptarget/drop_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "core/sessionuser/session_user.h"
#include "core/text/text.h"
#include "core/text/utf16.h"
#include "stream/input/dom_code.h"

namespace marlune {

namespace {

// File managers whose windows are looked at for a folder (WM_CLASS, lower case).
constexpr std::array<std::string_view, 8> kFileManagerClasses = {
    "nautilus", "org.gnome.nautilus", "thunar", "nemo", "caja", "dolphin", "pcmanfm", "pcmanfm-qt"};

// What follows a folder's path in the titles of file managers that show it:
// " - Thunar", " — Dolphin".
constexpr std::array<std::string_view, 2> kTitleSeparators = {" - ", " \xE2\x80\x94 "};

// The pause between the click and Ctrl+V, so that the clicked window has
// taken the focus before the keys arrive.
constexpr std::chrono::milliseconds kClickToPastePause{45};

// A window title is read up to this many UTF-16 units.
constexpr size_t kMaxTitleUnits = 127;

constexpr std::string_view kExeSuffix = ".exe";

bool IsFileManager(const x11::PointedWindow& window) {
    const std::string cls = ToLowerAscii(window.resClass);
    const std::string name = ToLowerAscii(window.resName);
    return std::find(kFileManagerClasses.begin(), kFileManagerClasses.end(), cls) !=
               kFileManagerClasses.end() ||
           std::find(kFileManagerClasses.begin(), kFileManagerClasses.end(), name) !=
               kFileManagerClasses.end();
}

// A title's folder: the whole title, or what stands before the last
// separator, with "~" as the session user's home.
std::vector<std::string> FolderCandidates(const std::string& title, std::string home) {
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    std::vector<std::string> out{title};
    for (std::string_view separator : kTitleSeparators) {
        const size_t at = title.rfind(separator);
        if (at != std::string::npos && at > 0) {
            out.push_back(title.substr(0, at));
        }
    }
    for (std::string& candidate : out) {
        if (!home.empty() && (candidate == "~" || candidate.rfind("~/", 0) == 0)) {
            candidate = home + candidate.substr(1);
        }
        while (candidate.size() > 1 && candidate.back() == '/') {
            candidate.pop_back();
        }
    }
    return out;
}

std::string HomeOf(const SessionUserImpersonation& as) {
    if (as.user()) {
        return as.user()->home;
    }
    if (const char* home = std::getenv("HOME")) {
        return home;
    }
    auto me = platform::ProcessAccount();
    return me ? me->home : std::string();
}

// The executable's name of a process: its image, else its command name.
std::string ProcessName(uint32_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char image[PATH_MAX];
    const ssize_t n = readlink((proc + "/exe").c_str(), image, sizeof image - 1);
    if (n > 0) {
        std::string path(image, static_cast<size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            path.resize(path.size() - kDeleted.size());
        }
        return path.substr(path.rfind('/') + 1);
    }
    std::string comm;
    std::getline(std::ifstream(proc + "/comm"), comm);
    return comm;
}

std::string CutTitle(const std::string& title) {
    std::u16string wide = Utf8ToWide(title);
    if (wide.size() > kMaxTitleUnits) {
        size_t keep = kMaxTitleUnits;
        // Never half a surrogate pair.
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) {
            --keep;
        }
        wide.resize(keep);
    }
    return WideToUtf8(wide);
}

}  // namespace

DropTarget FallbackDropTarget() {
    return {"downloads", "Downloads", ""};
}

DropTarget DesktopDropTarget() {
    return {"desktop", "Desktop", ""};
}

bool IsUsableRect(const DisplayRect& rect) {
    return rect.left < rect.right && rect.top < rect.bottom;
}

PixelPoint PointInRect(double x, double y, const DisplayRect& rect) {
    const double fx = std::clamp(x, 0.0, 1.0);
    const double fy = std::clamp(y, 0.0, 1.0);
    const int64_t width = std::max<int64_t>(1, int64_t{rect.right} - rect.left);
    const int64_t height = std::max<int64_t>(1, int64_t{rect.bottom} - rect.top);
    return {static_cast<int32_t>(rect.left + std::lround(static_cast<double>(width - 1) * fx)),
            static_cast<int32_t>(rect.top + std::lround(static_cast<double>(height - 1) * fy))};
}

WindowLookup DisplayWindowLookup() {
    return [](int32_t x, int32_t y) -> std::optional<x11::PointedWindow> {
        auto connection = x11::Connection::Open();
        if (!connection) {
            return std::nullopt;
        }
        return x11::WindowAtPoint(*connection, x, y);
    };
}

DropTarget FindDropTarget(double x, double y, const DisplayRect& rect, const WindowLookup& lookup) {
    if (!IsUsableRect(rect) || !std::isfinite(x) || !std::isfinite(y)) {
        return FallbackDropTarget();
    }
    const PixelPoint p = PointInRect(x, y, rect);
    const std::optional<x11::PointedWindow> window = lookup(p.x, p.y);
    if (!window || (window->pid && *window->pid == static_cast<uint32_t>(getpid()))) {
        return FallbackDropTarget();
    }
    if (window->root || window->desktop) {
        return DesktopDropTarget();
    }
    if (IsFileManager(*window)) {
        const std::optional<std::string> folder = FileManagerFolderOfWindow(*window);
        if (!folder) {
            return FallbackDropTarget();
        }
        const std::string name = folder->substr(folder->rfind('/') + 1);
        return {"folder", name.empty() ? *folder : name, *folder};
    }
    const std::string label = AppLabelOfWindow(*window);
    if (label.empty()) {
        return FallbackDropTarget();
    }
    return {"app", label, ""};
}

std::optional<std::string> FileManagerFolderOfWindow(const x11::PointedWindow& window) {
    SessionUserImpersonation as(false);
    if (!as.ok() || window.title.empty()) {
        return std::nullopt;
    }
    for (const std::string& candidate : FolderCandidates(window.title, HomeOf(as))) {
        struct stat st;
        if (!candidate.empty() && candidate[0] == '/' && lstat(candidate.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string AppLabelOfWindow(const x11::PointedWindow& window) {
    std::string name = window.pid ? ProcessName(*window.pid) : std::string();
    if (name.size() > kExeSuffix.size() &&
        ToLowerAscii(name.substr(name.size() - kExeSuffix.size())) == kExeSuffix) {
        name.resize(name.size() - kExeSuffix.size());
    }
    if (!name.empty()) {
        if (name[0] >= 'a' && name[0] <= 'z') {
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        }
        return name;
    }
    return CutTitle(window.title);
}

bool PasteAtPoint(double x, double y, const DisplayRect& rect, platform::InputBackend& input) {
    if (!IsUsableRect(rect) || !std::isfinite(x) || !std::isfinite(y)) {
        return false;
    }
    const PixelPoint p = PointInRect(x, y, rect);
    const platform::InputAction click[] = {platform::MoveAction(p.x, p.y),
                                           platform::ButtonAction(0, true),
                                           platform::ButtonAction(0, false)};
    if (input.Send(click) != std::size(click)) {
        return false;
    }
    std::this_thread::sleep_for(kClickToPastePause);
    // V is the key that types "v" in the PC's layout, as the other
    // platform's virtual key is.
    const auto v = input.FindKey(U'v');
    const uint8_t vKey = v && v->key != 0 && v->modifiers == 0 ? v->key : DomCodeToScanCode("KeyV");
    const uint8_t control = DomCodeToScanCode("ControlLeft");
    const platform::InputAction keys[] = {
        platform::KeyAction(control, true), platform::KeyAction(vKey, true),
        platform::KeyAction(vKey, false), platform::KeyAction(control, false)};
    return input.Send(keys) == std::size(keys);
}

bool PasteAtPoint(double x, double y, const DisplayRect& rect) {
    if (!IsUsableRect(rect)) {
        return false;
    }
    const std::unique_ptr<platform::InputBackend> input = platform::OpenInputBackend();
    return PasteAtPoint(x, y, rect, *input);
}

}  // namespace marlune
