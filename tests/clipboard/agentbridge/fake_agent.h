#pragma once
// An agent played by the test: a starter for the bridge that hands it one
// end of two pipes and keeps the others, a thread that decodes what the
// host sends, and helpers that answer as the agent would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clipboard/agentbridge/agent_process.h"
#include "clipboard/pipe/agent_pipe.h"
#include "core/json/json_value.h"

namespace marlune::testing_support {

class FakeAgent {
  public:
    struct Received {
        std::string json;  // empty for data
        uint32_t req = 0;
        std::string data;
    };

    ~FakeAgent() { Close(); }

    // What the bridge's starter does: the host's ends go to the bridge; the
    // process is a child that sleeps until it is killed (its pidfd is what
    // the bridge watches).
    platform::Result<StartedAgent> Start() {
        int in[2], outPipe[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
            return platform::Error{"pipe"};
        }
        fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
        const pid_t pid = fork();
        if (pid == 0) {
            close_range(3, ~0U, 0);  // holds no end of the test's pipes
            pause();
            _exit(0);
        }
        StartedAgent out;
        out.pid = pid;
        out.process = platform::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        out.toAgent = platform::UniqueFd(in[1]);
        out.fromAgent = platform::UniqueFd(outPipe[0]);
        out.session = session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            input_ = platform::UniqueFd(in[0]);
            output_ = platform::UniqueFd(outPipe[1]);
            pid_ = pid;
            pidfd_ = platform::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
            ++starts;
        }
        reader_ = std::thread([this] { Read(); });
        if (sayHello) {
            Send(R"({"op":"Hello","version":1,"pid":1,"session":0})");
        }
        return out;
    }

    void Send(const std::string& json) {
        const std::string frame = EncodeJsonFrame(json);
        std::lock_guard<std::mutex> lock(writeMutex_);
        WriteFrame(output_.Get(), frame);
    }
    void SendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(writeMutex_);
        (void)!write(output_.Get(), bytes.data(), bytes.size());
    }

    // The next frame from the host whose JSON holds the text (any data
    // frame for "data"); fails the wait after the timeout.
    std::optional<Received> Next(const std::string& containing, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                const bool data = it->json.empty();
                if ((containing == "data" && data) ||
                    (!data && it->json.find(containing) != std::string::npos)) {
                    Received r = std::move(*it);
                    frames_.erase(it);
                    return r;
                }
            }
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return std::nullopt;
            }
        }
    }
    // Every data byte received for req so far (waiting for at least want).
    uint64_t DataBytes(uint32_t req, uint64_t want, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return dataBytes_[req] >= want; });
        return dataBytes_[req];
    }
    bool Ended(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
    }

    // The bridge killed the agent's process.
    bool Killed(int timeoutMs = 5000) {
        pollfd p = {pidfd_.Get(), POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }

    // The agent dies as a killed process does: both pipes close.
    void Die() {
        std::lock_guard<std::mutex> lock(writeMutex_);
        output_.Reset();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
    }

    void Close() {
        Die();
        if (reader_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.Reset();
            }
            reader_.join();
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, WNOHANG);
        }
    }

    bool sayHello = true;
    uint32_t session = 0;
    int starts = 0;
    // Frames are kept (true) or data frames only counted (false).
    bool keepData = true;

  private:
    void Read() {
        FrameReader reader(true);
        std::string buf(1 << 16, '\0');
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd = input_.Get();
        }
        for (;;) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            DrainFrames(reader, buf.data(), static_cast<size_t>(n),
                        [&](FrameType t, std::string& body) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            if (t == FrameType::kJson) {
                                frames_.push_back({body, 0, {}});
                            } else {
                                uint32_t req = 0;
                                std::string_view payload;
                                DecodeDataFrame(body, req, payload);
                                dataBytes_[req] += payload.size();
                                if (keepData) {
                                    frames_.push_back({{}, req, std::string(payload)});
                                }
                            }
                            cv_.notify_all();
                            return FrameVerdict::kContinue;
                        });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        cv_.notify_all();
        // Like a real agent, it ends with its input.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
    }

    std::mutex mutex_;
    std::mutex writeMutex_;
    std::condition_variable cv_;
    platform::UniqueFd input_;
    platform::UniqueFd output_;
    pid_t pid_ = -1;
    platform::UniqueFd pidfd_;
    std::deque<Received> frames_;
    std::map<uint32_t, uint64_t> dataBytes_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace marlune::testing_support
