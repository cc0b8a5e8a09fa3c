#pragma once
// A list object whose pulls follow a script: each OpenPull takes the next
// pull's script, a sequence of answers to ReadPull (bytes or a result),
// and every call is recorded. An empty script gives a pull that serves the
// item's bytes (byte i is i mod 251) to its end, then ends.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard/virtual/list_object.h"

namespace marlune::testing_support {

inline char PatternByte(uint64_t at) {
    return static_cast<char>(at % 251);
}

struct PullStep {
    platform::HResult hr = platform::kSOk;
    size_t bytes =
        0;  // with platform::kSOk: how many pattern bytes to give (at most what is asked)
};

class ScriptedList : public ListObject {
  public:
    struct Opened {
        uint32_t index;
        uint64_t offset;
    };

    explicit ScriptedList(uint64_t size) : size_(size) {}

    // The script of the next pull opened.
    void Script(std::vector<PullStep> steps) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(std::move(steps));
    }
    void FailOpens(bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        failOpens_ = fail;
    }
    // Makes every later ReadPull wait until Release.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    // Waits until a ReadPull is waiting in Hold.
    void WaitForHeldRead() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return heldReads_ > 0; });
    }

    platform::HResult OpenPull(uint32_t index, uint64_t offset,
                               std::unique_ptr<PullObject>& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back({index, offset});
        if (failOpens_) {
            return platform::kEFail;
        }
        std::vector<PullStep> steps;
        if (!scripts_.empty()) {
            steps = std::move(scripts_.front());
            scripts_.pop_front();
        }
        out = std::make_unique<Pull>(*this, offset, std::move(steps));
        return platform::kSOk;
    }
    void ReportDone(platform::HResult result, uint32_t effect) override {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back({result, effect});
    }

    std::vector<Opened> opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }
    int closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    std::vector<std::pair<platform::HResult, uint32_t>> done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

  private:
    class Pull : public PullObject {
      public:
        Pull(ScriptedList& list, uint64_t offset, std::vector<PullStep> steps)
            : list_(list),
              at_(offset),
              steps_(steps.begin(), steps.end()),
              scripted_(!steps.empty()) {}
        PullRead ReadPull(char* buffer, size_t count) override {
            std::unique_lock<std::mutex> lock(list_.mutex_);
            if (list_.held_) {
                ++list_.heldReads_;
                list_.cv_.notify_all();
                list_.cv_.wait(lock, [&] { return !list_.held_; });
                --list_.heldReads_;
            }
            if (buffer == nullptr || count == 0) {
                return {platform::kEInvalidArg, 0};
            }
            size_t give = count;
            if (scripted_) {
                if (steps_.empty()) {
                    return {platform::kSFalse, 0};
                }
                PullStep step = steps_.front();
                steps_.pop_front();
                if (step.hr != platform::kSOk) {
                    return {step.hr, 0};
                }
                give = std::min(count, step.bytes);
            }
            give = static_cast<size_t>(std::min<uint64_t>(give, list_.size_ - at_));
            if (give == 0) {
                return {platform::kSFalse, 0};
            }
            for (size_t i = 0; i < give; ++i) {
                buffer[i] = PatternByte(at_ + i);
            }
            at_ += give;
            return {platform::kSOk, give};
        }
        void ClosePull() override {
            std::lock_guard<std::mutex> lock(list_.mutex_);
            ++list_.closed_;
        }

      private:
        ScriptedList& list_;
        uint64_t at_;
        std::deque<PullStep> steps_;
        bool scripted_;
    };

    std::mutex mutex_;
    std::condition_variable cv_;
    const uint64_t size_;
    std::deque<std::vector<PullStep>> scripts_;
    std::vector<Opened> opened_;
    std::vector<std::pair<platform::HResult, uint32_t>> done_;
    int closed_ = 0;
    bool failOpens_ = false;
    bool held_ = false;
    int heldReads_ = 0;
};

}  // namespace marlune::testing_support
