#pragma once
// Installing the virtual display driver: its release archive is located,
// downloaded, checked against its SHA-256 digest, unpacked with bsdtar and
// its files' publisher signatures checked; the "--install-vdd" role then
// writes the driver's settings and brings up a first virtual display.
//
// Here the driver's monitors are the X server's spare outputs, so the steps
// that install a driver into the system (the driver store, the device node)
// have nothing to do: the installation succeeds when spare outputs exist.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlune {

// Exit codes of "--install-vdd".
inline constexpr int kVddExitOk = 0;
inline constexpr int kVddExitUsage = 2;
inline constexpr int kVddExitNoInf = 3;
inline constexpr int kVddExitNoSettings = 4;
inline constexpr int kVddExitNoDevice = 5;
inline constexpr int kVddExitNoMode = 6;
// The package in the folder no longer passes its signature check.
inline constexpr int kVddExitUntrusted = 7;

inline constexpr char kVddUserAgent[] = "Marlune-VDD/1.0";

struct vdd_source {
    std::string version;
    std::vector<std::string> urls;
    std::string sha256;  // 64 lower-case hex digits
};

struct vdd_download_result {
    std::string stageFolder;
    std::string infFolder;
    std::string error;
    bool ok = false;
};

struct vdd_install_result {
    bool ok = false;
    bool cancelled = false;
    // The elevated installer outlived the wait and goes on by itself.
    bool running = false;
    std::string error;
};

// "downloading", "verifying", "installing".
using VddProgress = std::function<void(const char* stage)>;

// The payload of the release manifest once its signature checked out; false
// when there is none. Unsigned documents never name the driver's archive.
// The update layer has the reader; the roles that may install register it
// (this layer cannot call that one).
using VddSignedManifestReader = std::function<bool(std::string* payload)>;
void SetVddSignedManifestReader(VddSignedManifestReader reader);

// The built-in source (version, the project's release and the product's
// mirror, the archive's digest).
vdd_source BuiltInVddSource();
// The manifest's "drivers" → "windows-x64-vdd" entry when it names at least
// one URL and a 64-digit digest; otherwise the built-in source.
vdd_source VddSourceFromManifest(std::string_view payload, const vdd_source& builtIn);
vdd_source vdd_fetch_source();

// Where downloads and unpacked packages go (a folder of this account's own
// in the temporary folder).
std::string VddWorkFolder();

vdd_download_result vdd_download_and_verify(const std::string& stagePrefix,
                                            const VddProgress& progress);

// The body of "--install-vdd": the switch itself, the INF folder, and
// optionally "1" (apply a mode), width and height.
int vdd_install_elevated(const std::vector<std::string>& args);

// Downloads and verifies as this account, then runs the own executable
// elevated with "--install-vdd" to install and show a 1920 x 1080 display.
vdd_install_result vdd_install_from_panel(const VddProgress& progress);

// The same for a host that is already elevated, in this process, with a
// first mode (clamped to the driver's limits).
vdd_install_result vdd_install_silent(int width, int height);

// The executable started elevated by the panel's install (empty: the own
// one).
void SetVddInstallerExecutableForTesting(const std::string& path);

}  // namespace marlune
