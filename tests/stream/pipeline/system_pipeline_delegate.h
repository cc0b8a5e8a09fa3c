#pragma once
// The system's pipeline world with every call passed on: real capture, the
// encoder selection, the machine's displays, the video log and the monotonic
// clock. Tests derive from it and replace only what they script.

#include <memory>
#include <string>
#include <vector>

#include "stream/pipeline/pipeline_environment.h"

namespace marlune::test {

class SystemPipelineDelegate : public PipelineEnvironment {
  public:
    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& d) override {
        return system_->CreateCapture(d);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* t, EncoderCodec c, int fps, int b, int p, int l, std::string* n,
        const std::vector<std::string>& r) override {
        return system_->OpenForGpu(t, c, fps, b, p, l, n, r);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(int w, int h, EncoderCodec c,
                                                               int fps, int b, std::string* n,
                                                               const std::vector<std::string>& r,
                                                               int p, int l) override {
        return system_->OpenForCpu(w, h, c, fps, b, n, r, p, l);
    }
    std::vector<DisplayInfo> EnumerateDisplays() override { return system_->EnumerateDisplays(); }
    std::string ActiveDisplayId() override { return system_->ActiveDisplayId(); }
    void Log(const std::string& line) override { system_->Log(line); }
    int64_t NowUs() override { return system_->NowUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t d,
                   const std::function<bool()>& wake) override {
        system_->WaitUntil(lock, cv, d, wake);
    }

  private:
    std::shared_ptr<PipelineEnvironment> system_ = SystemPipelineEnvironment();
};

}  // namespace marlune::test
