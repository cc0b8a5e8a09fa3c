#include "core/sessions/seat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/identity/identity.h"
#include "core/prefs/device_identity.h"
#include "core/sessions/seat_state.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
#include "core/settings/settings_store.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"

namespace marlune {

std::mutex& SeatMutex() {
    static std::mutex m;
    return m;
}

SeatRecord& Seat() {
    static SeatRecord seat;
    return seat;
}

namespace {

// The seat folder holds the seat's settings (its PIN, its relay device key):
// it must be this account's own and closed to every other one, whatever the
// umask made of it. Changed through a descriptor that refuses a link.
bool MakePrivate(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
              ((st.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
    close(fd);
    return ok;
}

// Steps 3 to 7 of deciding the seat; the caller holds the seat mutex.
int DecideSeat(SeatRecord& seat) {
    if (!IsSeatSession()) {
        return kSeatNone;
    }
    const std::string sid = SessionUserSid(seat.sessionId);
    if (!IsSidString(sid)) {
        return kSeatUnusable;
    }
    bool exists = false;
    std::unique_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::Create("Global\\Marlune.Seat." + sid, &exists);
    // A second host of the same account (another remote session) gets a
    // directory of its own.
    const std::string suffix = mutex ? "" : "-s" + std::to_string(seat.sessionId);

    std::string dir;
    if (TokenIsLocalSystem()) {
        const std::string programData = KnownFolderPath(KnownFolder::ProgramData);
        if (programData.empty()) {
            return kSeatUnusable;
        }
        const std::string seats = PathJoin(programData, "MarluneSeats");
        if (!EnsureSecureFolder(seats)) {
            return kSeatUnusable;
        }
        dir = PathJoin(seats, sid + suffix);
    } else {
        const std::string localAppData = KnownFolderPath(KnownFolder::LocalAppData);
        if (localAppData.empty()) {
            return kSeatUnusable;
        }
        dir = PathJoin(PathJoin(localAppData, "Marlune"), "Seat" + suffix);
    }
    CreateDirectoryTree(dir, nullptr);
    if (!IsDirectory(dir) || IsReparsePoint(dir) || !MakePrivate(dir)) {
        return kSeatUnusable;
    }
    SetSettingsDirectory(dir);
    seat.seatMutex = std::move(mutex);
    seat.userSid = sid;
    seat.directory = dir;
    return kSeatActive;
}

}  // namespace

int SeatMode() {
    std::lock_guard<std::mutex> lock(SeatMutex());
    SeatRecord& seat = Seat();
    if (seat.initialised) {
        return seat.state;
    }
    seat.initialised = true;
    seat.sessionId = CurrentSessionId();
    seat.state = DecideSeat(seat);
    return seat.state;
}

bool SeatActive() {
    std::lock_guard<std::mutex> lock(SeatMutex());
    return Seat().initialised && Seat().state == kSeatActive;
}

std::string SeatDirectory() {
    std::lock_guard<std::mutex> lock(SeatMutex());
    return Seat().directory;
}

std::string SeatDisplayName() {
    std::string name = computer_display_name();
    SessionInfo info = QuerySessionInfo(CurrentSessionId());
    if (info.hasUser) {
        size_t slash = info.user.find_last_of('\\');
        name +=
            " \xC2\xB7 " + (slash == std::string::npos ? info.user : info.user.substr(slash + 1));
    }
    return name;
}

std::string SeatStatusJson() {
    SessionInfo info = QuerySessionInfo(CurrentSessionId());
    JsonValue o = JsonMakeObject();
    JsonSetString(o, "type", "seat");
    JsonSetString(o, "client", info.client);
    JsonSetString(o, "clientIp", info.clientIp);
    JsonSetString(o, "state", info.disconnected ? "disconnected" : "active");
    return JsonToString(o, false);
}

std::string SeatProof(std::string_view machineDeviceKey, std::string_view seatDeviceKey) {
    const std::string machineHash = Sha256Hex(machineDeviceKey);
    const std::string seatHash = Sha256Hex(seatDeviceKey);
    if (machineHash.empty() || seatHash.empty()) {
        return {};
    }
    return HmacSha256Hex(machineHash, std::string(kSeatProofLabel) + seatHash);
}

void AddSeatRegistration(JsonRef object, std::string_view seatDeviceKey) {
    AddSessionInfo(object);
    JsonValue machine = LoadMachineSettings();
    JsonRef bridge = JsonGet(machine, "bridge");
    const std::string machineKey = JsonGetString(bridge, "deviceKey", "");
    const std::string machineId = JsonGetString(bridge, "id", "");
    if (!IsHexKey(machineKey) || !IsNineDigitId(machineId) || machineKey == seatDeviceKey) {
        return;
    }
    const std::string proof = SeatProof(machineKey, seatDeviceKey);
    if (!proof.empty()) {
        JsonSetString(object, "machine", machineId);
        JsonSetString(object, "proof", proof);
    }
}

void ResetSeatForTesting() {
    std::lock_guard<std::mutex> lock(SeatMutex());
    Seat() = SeatRecord();
    SetSettingsDirectory("");
    ResetMultiSessionModeForTesting();
}

}  // namespace marlune
