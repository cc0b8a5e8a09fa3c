#include "tests/fakes/fake_loopback_device.h"

namespace marlune::platform {

class FakeLoopbackDevice::Stream final : public LoopbackStream {
  public:
    Stream(FakeOpen script, std::atomic<int>* stopped)
        : script_(std::move(script)), stopped_(stopped) {}

    uint32_t NextPacketSize(uint32_t* frames) override {
        *frames = 0;
        if (next_ < script_.packets.size()) {
            *frames = script_.packets[next_].frames;
            return kAudioOk;
        }
        return script_.fail_after_packets ? kAudioFail : kAudioOk;
    }

    uint32_t GetBuffer(const int16_t** data, uint32_t* frames, bool* silent) override {
        if (next_ >= script_.packets.size()) {
            return kAudioFail;
        }
        const FakePacket& p = script_.packets[next_];
        *data = p.silent ? nullptr : p.samples.data();
        *frames = p.frames;
        *silent = p.silent;
        return kAudioOk;
    }

    uint32_t ReleaseBuffer(uint32_t) override {
        next_++;
        return kAudioOk;
    }

    void Stop() override { stopped_->fetch_add(1); }

  private:
    FakeOpen script_;
    size_t next_ = 0;
    std::atomic<int>* stopped_;
};

bool FakeLoopbackDevice::WaitHanging(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return hanging_; });
}

std::unique_ptr<LoopbackStream> FakeLoopbackDevice::Open(LoopbackStep* failed, uint32_t* code,
                                                         std::stop_token stop) {
    opens_.fetch_add(1);
    FakeOpen open;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (script_.empty()) {
            open = otherwise_;
        } else {
            open = std::move(script_.front());
            script_.pop_front();
        }
        if (open.hang) {
            hanging_ = true;
            changed_.notify_all();
            changed_.wait(lock, stop, [] { return false; });
            hanging_ = false;
            cancelled_.fetch_add(1);
            *failed = LoopbackStep::kEndpoints;
            *code = kAudioCancelled;
            return nullptr;
        }
    }
    if (open.fail) {
        *failed = open.step;
        *code = open.code;
        return nullptr;
    }
    *code = kAudioOk;
    return std::make_unique<Stream>(std::move(open), &stopped_);
}

}  // namespace marlune::platform
