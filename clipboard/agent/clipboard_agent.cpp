#include "clipboard/agent/clipboard_agent.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <variant>

#include "clipboard/agent/agent_channel.h"
#include "clipboard/agent/clipboard_owner.h"
#include "clipboard/agent/list_mounts.h"
#include "clipboard/agent/selection_clipboard.h"
#include "platform/clipboard/selection_owner.h"
#include "platform/fd/unique_fd.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

bool IsPipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The last data object of a list is gone: its mounts may go.
struct ListReleased {
    std::string list;
};

// Work handed to the event loop from the pipe's handlers and from other
// threads, with the descriptor that wakes the loop.
class LoopQueue {
  public:
    using Item = std::variant<OwnerMessage, ListReleased>;

    LoopQueue() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool ok() const { return wake_.Valid(); }
    int fd() const { return wake_.Get(); }

    bool Post(Item item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        Wake();
        return true;
    }
    void Wake() {
        const uint64_t one = 1;
        (void)!write(wake_.Get(), &one, sizeof one);
    }
    std::deque<Item> Take() {
        uint64_t n = 0;
        (void)!read(wake_.Get(), &n, sizeof n);
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Item> out;
        out.swap(items_);
        return out;
    }
    // Later posts fail; what was not handled is dropped.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        items_.clear();
    }

  private:
    platform::UniqueFd wake_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool closed_ = false;
};

class TimerFd : public OwnerTimer {
  public:
    TimerFd() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}
    bool ok() const { return fd_.Valid(); }
    int fd() const { return fd_.Get(); }
    bool Start(int periodMs) override {
        itimerspec spec{};
        spec.it_interval.tv_sec = periodMs / 1000;
        spec.it_interval.tv_nsec = (periodMs % 1000) * 1000000L;
        spec.it_value = spec.it_interval;
        return timerfd_settime(fd_.Get(), 0, &spec, nullptr) == 0;
    }
    void Stop() override {
        itimerspec spec{};
        timerfd_settime(fd_.Get(), 0, &spec, nullptr);
    }
    // Takes the expirations; true when there were any.
    bool Expired() {
        uint64_t n = 0;
        return read(fd_.Get(), &n, sizeof n) == sizeof n && n > 0;
    }

  private:
    platform::UniqueFd fd_;
};

// SIGTERM, SIGINT and SIGHUP end the agent like a closed pipe.
platform::UniqueFd StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return platform::UniqueFd();
    }
    return platform::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

bool SendHello(AgentChannel& channel) {
    uint32_t session = platform::CurrentSessionProvider().OwnSessionId();
    if (session == platform::kNoSession) {
        session = 0;
    }
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "Hello");
    JsonSetInt(m, "version", kAgentProtocolVersion);
    JsonSetInt64(m, "pid", getpid());
    JsonSetUint64(m, "session", session);
    return channel.Send(m);
}

// Everything the loop waits on, and what it does when each is ready.
class AgentLoop {
  public:
    AgentLoop(platform::SelectionOwner& selection, std::shared_ptr<StreamApartment> apartment,
              LoopQueue& queue, TimerFd& timer, int stopFd)
        : selection_(selection),
          apartment_(std::move(apartment)),
          queue_(queue),
          timer_(timer),
          stopFd_(stopFd),
          channel_(std::make_shared<AgentChannel>(STDOUT_FILENO)),
          mounts_(AgentRuntimeFolder()),
          clipboard_(selection_, mounts_, [this] { queue_.Wake(); }),
          owner_(std::make_unique<ClipboardOwner>(channel_, apartment_, clipboard_, &timer_)),
          reader_(true) {
        channel_->SetPoster([this](OwnerMessage m) { return queue_.Post(std::move(m)); });
        channel_->SetListReleased(
            [this](const std::string& list) { queue_.Post(ListReleased{list}); });
    }

    bool Start() { return SendHello(*channel_); }

    void Run() {
        std::string buffer(kAgentReadBytes, '\0');
        while (!stopped_) {
            std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0},
                                       {selection_.fd(), POLLIN, 0},
                                       {queue_.fd(), POLLIN, 0},
                                       {timer_.fd(), POLLIN, 0},
                                       {stopFd_, POLLIN, 0}};
            mounts_.AppendPollFds(fds);
            if (poll(fds.data(), fds.size(), selection_.NextTimeoutMs()) < 0 && errno != EINTR) {
                break;
            }
            if (fds[4].revents != 0) {
                break;
            }
            if (fds[0].revents != 0 && !ReadInput(buffer)) {
                break;
            }
            HandleQueue();
            bool lost = false;
            if (!selection_.Dispatch(&lost)) {
                break;  // the display went away
            }
            if (lost) {
                owner_->OnClipboardUpdate();
            }
            if (fds[3].revents != 0 && timer_.Expired()) {
                owner_->OnTimer();
            }
            for (size_t i = 5; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    mounts_.Process(fds[i].fd);
                }
            }
        }
    }

    void CleanUp() {
        channel_->FailAllPulls("host-exit");
        owner_->ShutdownClear();
        queue_.Close();
        owner_.reset();
        // Reads still running end at once now; their answers go out before
        // the file systems do.
        apartment_->Stop();
        mounts_.RemoveAll();
        // Last: the host ends an agent whose output has closed, and a mount
        // left behind by a killed agent stays (fusermount3's auto_unmount
        // cannot look into a mount of another user without allow_other).
        channel_->CloseOutput();
        close(STDOUT_FILENO);
    }

  private:
    // False when the host's input ended or broke the protocol.
    bool ReadInput(std::string& buffer) {
        const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            return errno == EINTR || errno == EAGAIN;
        }
        if (n == 0) {
            return false;  // the host closed its end
        }
        const FrameReader::Result r = DrainFrames(reader_, buffer.data(), static_cast<size_t>(n),
                                                  [this](FrameType type, std::string& body) {
                                                      return channel_->HandleFrame(type, body);
                                                  });
        return r == FrameReader::Result::kNeedMore;
    }

    void HandleQueue() {
        for (LoopQueue::Item& item : queue_.Take()) {
            if (auto* m = std::get_if<OwnerMessage>(&item)) {
                owner_->Handle(std::move(*m));
            } else if (auto* r = std::get_if<ListReleased>(&item)) {
                // A list published again meanwhile keeps its mounts.
                if (channel_->ListCount(r->list) == 0) {
                    mounts_.Remove(r->list);
                }
            }
        }
    }

    platform::SelectionOwner& selection_;
    std::shared_ptr<StreamApartment> apartment_;
    LoopQueue& queue_;
    TimerFd& timer_;
    const int stopFd_;
    std::shared_ptr<AgentChannel> channel_;
    ListMounts mounts_;
    SelectionClipboard clipboard_;
    std::unique_ptr<ClipboardOwner> owner_;
    FrameReader reader_;
    bool stopped_ = false;
};

}  // namespace

int RunClipboardAgent() {
    if (!IsPipe(STDIN_FILENO) || !IsPipe(STDOUT_FILENO)) {
        return kAgentExitNotPipes;
    }
    signal(SIGPIPE, SIG_IGN);
    platform::UniqueFd stop = StopSignals();
    std::unique_ptr<platform::SelectionOwner> selection = platform::MakeX11SelectionOwner("");
    std::shared_ptr<StreamApartment> apartment = StreamApartment::Start();
    LoopQueue queue;
    TimerFd timer;
    if (!stop.Valid() || !selection || !apartment || !queue.ok() || !timer.ok()) {
        return kAgentExitStartFailed;
    }
    AgentLoop loop(*selection, apartment, queue, timer, stop.Get());
    int code = kAgentExitOk;
    if (loop.Start()) {
        loop.Run();
    } else {
        code = kAgentExitStartFailed;
    }
    loop.CleanUp();
    return code;
}

}  // namespace marlune
