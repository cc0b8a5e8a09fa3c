// The service manager over systemd's D-Bus API (org.freedesktop.systemd1).

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/servicemanager/service_manager.h"
#include "platform/servicemanager/unit_file.h"

namespace marlune::platform {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kUnitFolder = "/etc/systemd/system";
constexpr const char* kPolkitFolder = "/etc/polkit-1/rules.d";
// How long a start may wait for systemd to take up its job: 10 s in steps
// of 10 ms (a busy machine can take seconds).
constexpr int kStartSettlePolls = 1000;
constexpr useconds_t kStartSettlePollUs = 10000;

// One connection per operation, like a service-manager handle that each
// call opens and closes.
class Bus {
  public:
    explicit Bus(const std::string& address) {
        int r = 0;
        if (address.empty()) {
            r = sd_bus_open_system(&bus_);
        } else {
            r = sd_bus_new(&bus_);
            if (r >= 0) {
                r = sd_bus_set_address(bus_, address.c_str());
            }
            if (r >= 0) {
                r = sd_bus_set_bus_client(bus_, 1);
            }
            if (r >= 0) {
                r = sd_bus_start(bus_);
            }
        }
        if (r < 0) {
            bus_ = sd_bus_flush_close_unref(bus_);
        }
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

  private:
    sd_bus* bus_ = nullptr;
};

class BusError {
  public:
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name); }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

class Reply {
  public:
    ~Reply() { sd_bus_message_unref(message_); }
    sd_bus_message** out() { return &message_; }
    sd_bus_message* get() const { return message_; }

  private:
    sd_bus_message* message_ = nullptr;
};

int ResultOfBusError(const BusError& error) {
    if (error.Is(SD_BUS_ERROR_ACCESS_DENIED) ||
        error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) ||
        error.Is("org.freedesktop.DBus.Error.AuthFailed")) {
        return kServiceAccessDenied;
    }
    if (error.Is("org.freedesktop.systemd1.NoSuchUnit") ||
        error.Is("org.freedesktop.systemd1.UnitMasked")) {
        return kServiceDoesNotExist;
    }
    if (error.Is("org.freedesktop.systemd1.OnlyByDependency")) {
        return kServiceDisabled;
    }
    if (error.Is(SD_BUS_ERROR_NO_REPLY) || error.Is(SD_BUS_ERROR_TIMEOUT)) {
        return kServiceRequestTimeout;
    }
    return kServiceFailed;
}

int ResultOfErrno(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? kServiceAccessDenied : kServiceFailed;
}

// Replaces the file in one step: a reader sees the old text or the new.
int WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temp = path + ".marlune-new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return ResultOfErrno(errno);
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = errno;
            close(fd);
            unlink(temp.c_str());
            return ResultOfErrno(err);
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    close(fd);
    if (!synced || rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return ResultOfErrno(err);
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return kServiceOk;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

class SystemdServiceManager final : public ServiceManager {
  public:
    explicit SystemdServiceManager(SystemdLocation location) : location_(std::move(location)) {}

    int Create(std::string_view name, const ServiceConfig& config) override {
        const std::string unit = ServiceUnitName(name);
        if (FileExists(UnitPath(unit))) {
            return kServiceExists;
        }
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        UnitState state;
        if (LoadedState(bus, unit, state) && state.active) {
            return kServiceMarkedForDelete;
        }
        return WriteUnit(bus, unit, config);
    }

    int Change(std::string_view name, const ServiceConfig& config) override {
        const std::string unit = ServiceUnitName(name);
        if (!FileExists(UnitPath(unit))) {
            return kServiceDoesNotExist;
        }
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        return WriteUnit(bus, unit, config);
    }

    int Delete(std::string_view name) override {
        const std::string unit = ServiceUnitName(name);
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        if (!FileExists(UnitPath(unit))) {
            return Missing(bus, unit);
        }
        SetEnabled(bus, unit, false);
        if (unlink(UnitPath(unit).c_str()) != 0 && errno != ENOENT) {
            return ResultOfErrno(errno);
        }
        unlink(PolkitRulePath(unit).c_str());
        return Reload(bus);
    }

    int Start(std::string_view name) override {
        const std::string unit = ServiceUnitName(name);
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        if (!FileExists(UnitPath(unit))) {
            return Missing(bus, unit);
        }
        UnitState state;
        if (LoadedState(bus, unit, state) && (state.active || state.activating)) {
            return kServiceAlreadyRunning;
        }
        std::string job;
        const int started = Job(bus, "StartUnit", unit, &job);
        if (started == kServiceOk) {
            AwaitStartUnderWay(bus, unit, job);
        }
        return started;
    }

    int Stop(std::string_view name) override {
        const std::string unit = ServiceUnitName(name);
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        UnitState state;
        if (!LoadedState(bus, unit, state)) {
            return FileExists(UnitPath(unit)) ? kServiceNotActive : kServiceDoesNotExist;
        }
        if (!state.active && !state.activating) {
            return kServiceNotActive;
        }
        return Job(bus, "StopUnit", unit);
    }

    int QueryStatus(std::string_view name, ServiceStatus& out) override {
        const std::string unit = ServiceUnitName(name);
        const bool file = FileExists(UnitPath(unit));
        Bus bus(location_.busAddress);
        if (!bus) {
            return kServiceManagerUnavailable;
        }
        UnitState state;
        const bool loaded = LoadedState(bus, unit, state);
        if (!file && !(loaded && (state.active || state.activating || state.deactivating))) {
            return kServiceDoesNotExist;
        }
        ServiceStatus status;
        status.markedForDelete = !file;
        if (loaded) {
            status.state = state.StateOf();
            ReadServiceProperties(bus, state.path, status);
        }
        out = std::move(status);
        return kServiceOk;
    }

    int QueryConfig(std::string_view name, ServiceConfig& out) override {
        std::string text;
        if (!ReadFile(UnitPath(ServiceUnitName(name)), text)) {
            return errno == ENOENT ? kServiceDoesNotExist : ResultOfErrno(errno);
        }
        return ParseUnitFile(text, out) ? kServiceOk : kServiceFailed;
    }

    int GrantStartStop(std::string_view name, uid_t uid) override {
        const std::string unit = ServiceUnitName(name);
        if (!FileExists(UnitPath(unit))) {
            return kServiceDoesNotExist;
        }
        const std::string user = AccountName(uid);
        if (user.empty()) {
            return kServiceInvalidConfig;
        }
        return WriteFileAtomically(PolkitRulePath(unit), PolkitRuleText(unit, user, uid), 0644);
    }

  private:
    struct UnitState {
        std::string path;
        bool active = false;  // "active" or "reloading"
        bool activating = false;
        bool deactivating = false;

        ServiceState StateOf() const {
            if (active) {
                return ServiceState::kRunning;
            }
            if (activating) {
                return ServiceState::kStartPending;
            }
            return deactivating ? ServiceState::kStopPending : ServiceState::kStopped;
        }
    };

    std::string UnitPath(const std::string& unit) const {
        return location_.fileRoot + kUnitFolder + "/" + unit;
    }
    std::string PolkitRulePath(const std::string& unit) const {
        return location_.fileRoot + kPolkitFolder + "/50-" + unit + ".rules";
    }
    static bool FileExists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    // The name of an account as the managed system knows it: from its own
    // account list when it is a system of its own (a container), else
    // through the name service.
    std::string AccountName(uid_t uid) const {
        if (location_.fileRoot.empty()) {
            struct passwd pw {};
            struct passwd* found = nullptr;
            char buf[4096];
            return getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found ? found->pw_name
                                                                               : std::string();
        }
        std::ifstream in(location_.fileRoot + "/etc/passwd");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, password, id;
            if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
                std::getline(fields, id, ':') && id == std::to_string(uid)) {
                return name;
            }
        }
        return {};
    }

    int WriteUnit(Bus& bus, const std::string& unit, const ServiceConfig& config) {
        const std::optional<std::string> text = UnitFileText(config);
        if (!text) {
            return kServiceInvalidConfig;
        }
        const int written = WriteFileAtomically(UnitPath(unit), *text, 0644);
        if (written != kServiceOk) {
            return written;
        }
        const int reloaded = Reload(bus);
        if (reloaded != kServiceOk) {
            return reloaded;
        }
        return SetEnabled(bus, unit, config.startType == ServiceStartType::kAutomatic);
    }

    // What a unit without its file is: marked for delete while it still
    // runs, else gone.
    static int Missing(Bus& bus, const std::string& unit) {
        UnitState state;
        return LoadedState(bus, unit, state) && state.active ? kServiceMarkedForDelete
                                                             : kServiceDoesNotExist;
    }

    static int Reload(Bus& bus) {
        BusError error;
        Reply reply;
        if (sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, "Reload", error.get(),
                               reply.out(), "") < 0) {
            return ResultOfBusError(error);
        }
        return kServiceOk;
    }

    // Enabling links the unit into multi-user.target's wants, so that it
    // starts at boot; disabling removes that link.
    static int SetEnabled(Bus& bus, const std::string& unit, bool enabled) {
        BusError error;
        Reply reply;
        const char* files[] = {unit.c_str(), nullptr};
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &call, kSystemd, kManagerPath, kManager,
                                               enabled ? "EnableUnitFiles" : "DisableUnitFiles");
        if (r >= 0) {
            r = sd_bus_message_append_strv(call, const_cast<char**>(files));
        }
        if (r >= 0) {
            r = enabled ? sd_bus_message_append(call, "bb", 0, 1)
                        : sd_bus_message_append(call, "b", 0);
        }
        if (r >= 0) {
            r = sd_bus_call(bus.get(), call, 0, error.get(), reply.out());
        }
        sd_bus_message_unref(call);
        if (r < 0) {
            return sd_bus_error_is_set(error.get()) ? ResultOfBusError(error) : kServiceFailed;
        }
        return kServiceOk;
    }

    static int Job(Bus& bus, const char* method, const std::string& unit,
                   std::string* jobPath = nullptr) {
        BusError error;
        Reply reply;
        if (sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, method, error.get(),
                               reply.out(), "ss", unit.c_str(), "replace") < 0) {
            return ResultOfBusError(error);
        }
        const char* path = nullptr;
        if (jobPath && sd_bus_message_read(reply.get(), "o", &path) >= 0) {
            *jobPath = path;
        }
        return kServiceOk;
    }

    // systemd queues a start and answers at once; a service manager's start
    // returns with the service starting. So a caller that asks for the state
    // straight after sees it starting (or, once the job is done, how it
    // went), never the stopped state from before.
    static void AwaitStartUnderWay(Bus& bus, const std::string& unit, const std::string& job) {
        for (int i = 0; i < kStartSettlePolls; ++i) {
            UnitState state;
            if (!LoadedState(bus, unit, state) || state.active || state.activating ||
                state.deactivating || !JobPending(bus, job)) {
                return;
            }
            usleep(kStartSettlePollUs);
        }
    }

    static bool JobPending(Bus& bus, const std::string& job) {
        if (job.empty()) {
            return false;
        }
        BusError error;
        char* state = nullptr;
        if (sd_bus_get_property_string(bus.get(), kSystemd, job.c_str(),
                                       "org.freedesktop.systemd1.Job", "State", error.get(),
                                       &state) < 0) {
            return false;
        }
        free(state);
        return true;
    }

    // False when systemd holds no unit of that name (or one it could not
    // load from a file: a unit that is gone and no longer runs).
    static bool LoadedState(Bus& bus, const std::string& unit, UnitState& out) {
        BusError error;
        Reply reply;
        const char* path = nullptr;
        if (sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, "GetUnit", error.get(),
                               reply.out(), "s", unit.c_str()) < 0 ||
            sd_bus_message_read(reply.get(), "o", &path) < 0) {
            return false;
        }
        UnitState state;
        state.path = path;
        char* active = nullptr;
        BusError propertyError;
        if (sd_bus_get_property_string(bus.get(), kSystemd, path, kUnitInterface, "ActiveState",
                                       propertyError.get(), &active) < 0) {
            return false;
        }
        const std::string text = active;
        free(active);
        state.active = text == "active" || text == "reloading";
        state.activating = text == "activating";
        state.deactivating = text == "deactivating";
        out = std::move(state);
        return true;
    }

    static void ReadServiceProperties(Bus& bus, const std::string& path, ServiceStatus& status) {
        uint32_t pid = 0;
        int32_t code = 0;
        char* text = nullptr;
        BusError e1, e2, e3;
        if (sd_bus_get_property_trivial(bus.get(), kSystemd, path.c_str(), kServiceInterface,
                                        "MainPID", e1.get(), 'u', &pid) >= 0) {
            status.pid = static_cast<pid_t>(pid);
        }
        if (sd_bus_get_property_trivial(bus.get(), kSystemd, path.c_str(), kServiceInterface,
                                        "ExecMainStatus", e2.get(), 'i', &code) >= 0) {
            status.exitCode = static_cast<uint32_t>(code);
        }
        if (sd_bus_get_property_string(bus.get(), kSystemd, path.c_str(), kServiceInterface,
                                       "StatusText", e3.get(), &text) >= 0) {
            status.statusText = text;
            free(text);
        }
    }

    SystemdLocation location_;
};

}  // namespace

std::unique_ptr<ServiceManager> MakeSystemdServiceManager(SystemdLocation location) {
    return std::make_unique<SystemdServiceManager>(std::move(location));
}

}  // namespace marlune::platform
