/*
 * Stands in for a platform encoder and its catalog, driven by one script object that holds both
 * the settings and the record of calls. The catalog hands out activations, these create
 * transforms, and all of them share the script by raw pointer, so it must outlive them. An
 * accepted input is recorded and turned into a small pending sample, which ProcessOutput later
 * hands out in order. In async mode the same input also queues the events that tell the caller
 * when to fetch output and when to feed more.
 */
#pragma once
// A scripted encoder transform: records what the encoder object asks of it and
// answers as told, so that the object's own rules can be checked exactly.

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/codec/encoder_transform.h"

namespace marlune::test {

struct FakeTransformScript {
    // What the transform accepts and how it behaves.
    std::set<uint32_t> acceptedProfiles = {100, 77, 256, 66};
    bool acceptNoProfile = true;
    bool hasCodecProperties = true;
    // Decides who allocates output: true makes ProcessOutput create the sample, false makes it
    // fill one the caller brings.
    bool providesSamples = true;
    bool async = false;
    int outputDelay = 0;            // inputs held back before output starts
    // Counted from zero, so 0 hits the first call and -1 none. The call counter keeps rising, so
    // the change is answered once.
    int streamChangeAtOutput = -1;  // answer the n-th ProcessOutput with a stream change
    std::optional<int64_t> outputTimeOverride;
    // A negative status refuses the input before anything is recorded or queued.
    int32_t processInputStatus = platform::kTransformOk;

    // What was asked.
    std::vector<std::pair<platform::CodecProperty, uint32_t>> properties;
    // Holds refused attempts as well, so a test can read the order in which profiles were tried.
    // An empty entry is a type proposed without a profile.
    std::vector<std::optional<uint32_t>> outputProfiles;
    std::vector<platform::VideoMediaType> outputTypes;
    std::vector<platform::VideoMediaType> inputTypes;
    struct Input {
        int64_t time;
        int64_t duration;
        // Borrowed and useful for identity; the contents at the time of the call are copied into
        // bytes.
        const platform::Nv12Texture* surface;
        std::vector<uint8_t> bytes;
        bool forcedKey;
    };
    std::vector<Input> inputs;
    std::vector<platform::TransformMessage> messages;
    platform::VideoDevice* device = nullptr;
    int outputCalls = 0;
    bool shutdown = false;

    // Returns the values set for one property, oldest first, repeats included.
    std::vector<uint32_t> PropertyValues(platform::CodecProperty p) const {
        std::vector<uint32_t> values;
        for (const auto& [property, value] : properties)
            if (property == p)
                values.push_back(value);
        return values;
    }
};

class FakeTransform : public platform::EncoderTransform {
  public:
    explicit FakeTransform(FakeTransformScript* script) : s_(script) {}

    std::string FriendlyName() const override { return "Fake Encoder"; }
    bool IsAsync() const override { return s_->async; }
    bool HasCodecProperties() const override { return s_->hasCodecProperties; }
    // A key request stays latched until the next accepted input uses it up; setting the property
    // to 0 before then withdraws it.
    int32_t SetCodecProperty(platform::CodecProperty property, uint32_t value) override {
        s_->properties.emplace_back(property, value);
        if (property == platform::CodecProperty::kForceKeyFrame)
            forceKey_ = value != 0;
        return platform::kTransformOk;
    }
    int32_t SetDevice(platform::VideoDevice* device) override {
        s_->device = device;
        return platform::kTransformOk;
    }
    int32_t SetOutputType(uint32_t, const platform::VideoMediaType& type) override {
        s_->outputProfiles.push_back(type.profile);
        s_->outputTypes.push_back(type);
        const bool ok =
            type.profile ? s_->acceptedProfiles.count(*type.profile) > 0 : s_->acceptNoProfile;
        return ok ? platform::kTransformOk : platform::kTransformInvalidMediaType;
    }
    int32_t SetInputType(uint32_t, const platform::VideoMediaType& type) override {
        s_->inputTypes.push_back(type);
        return platform::kTransformOk;
    }
    // Offers the type proposed last, even if it was refused, and only at index 0, so a caller's
    // enumeration ends at index 1.
    int32_t GetOutputAvailableType(uint32_t, uint32_t index,
                                   platform::VideoMediaType* type) override {
        if (index != 0 || s_->outputTypes.empty())
            return platform::kTransformTypeNotSet;
        *type = s_->outputTypes.back();
        return platform::kTransformOk;
    }
    int32_t GetOutputStreamInfo(uint32_t, platform::OutputStreamInfo* info) override {
        info->providesSamples = s_->providesSamples;
        info->size = 4096;
        return platform::kTransformOk;
    }
    int32_t ProcessMessage(platform::TransformMessage message) override {
        s_->messages.push_back(message);
        return platform::kTransformOk;
    }
    int32_t ProcessInput(uint32_t, const platform::TransformSample& sample) override {
        // Leaves before forceKey_ is cleared, so a pending key request survives a refused input.
        if (s_->processInputStatus < 0)
            return s_->processInputStatus;
        std::vector<uint8_t> bytes = sample.memory;
        if (sample.surface)
            bytes.assign(sample.surface->Data(), sample.surface->Data() + sample.surface->Size());
        s_->inputs.push_back({sample.time, sample.duration, sample.surface, bytes, forceKey_});
        platform::TransformSample out;
        out.time = s_->outputTimeOverride.value_or(sample.time);
        out.cleanPoint = forceKey_;
        // A start code followed by the number of the input, so an output can be matched to its
        // source: the third input gives 0, 0, 0, 1, 3.
        out.memory = {0, 0, 0, 1, static_cast<uint8_t>(s_->inputs.size())};
        forceKey_ = false;
        pending_.push_back(out);
        // With an output delay of 1, the first input queues kOther and kNeedInput; the second
        // queues kOther, kHaveOutput and kNeedInput. The kOther event checks that a caller passes
        // over types it does not handle.
        if (s_->async) {
            events_.push_back({platform::TransformEventType::kOther, 0});
            if (static_cast<int>(pending_.size()) > s_->outputDelay)
                events_.push_back({platform::TransformEventType::kHaveOutput, 0});
            events_.push_back({platform::TransformEventType::kNeedInput, 0});
        }
        return platform::kTransformOk;
    }
    int32_t ProcessOutput(uint32_t, std::unique_ptr<platform::TransformSample>* sample) override {
        const int call = s_->outputCalls++;
        // The pending sample is not touched, so the caller can settle the type again and fetch the
        // same sample with the next call.
        if (call == s_->streamChangeAtOutput)
            return platform::kTransformStreamChange;
        // With a delay of 1 a sample leaves only while two are pending. ProcessMessage merely
        // records, so no message releases the ones held back.
        if (static_cast<int>(pending_.size()) <= s_->outputDelay)
            return platform::kTransformNeedMoreInput;
        // The caller's sample must exist and have room for the five bytes. On refusal the output
        // stays pending for another try.
        if (!s_->providesSamples &&
            (!*sample || (*sample)->capacity < pending_.front().memory.size()))
            return platform::kTransformBufferTooSmall;
        if (s_->providesSamples)
            *sample = std::make_unique<platform::TransformSample>();
        (*sample)->time = pending_.front().time;
        (*sample)->cleanPoint = pending_.front().cleanPoint;
        (*sample)->memory = pending_.front().memory;
        pending_.pop_front();
        return platform::kTransformOk;
    }
    // An empty queue yields kNeedInput instead of blocking, which also gives the caller its first
    // request before any input was sent.
    int32_t GetEvent(platform::TransformEvent* event) override {
        if (events_.empty())
            events_.push_back({platform::TransformEventType::kNeedInput, 0});
        *event = events_.front();
        events_.pop_front();
        return platform::kTransformOk;
    }
    void Shutdown() override { s_->shutdown = true; }

  private:
    FakeTransformScript* s_;
    bool forceKey_ = false;
    std::deque<platform::TransformSample> pending_;
    std::deque<platform::TransformEvent> events_;
};

class FakeCatalog : public platform::TransformCatalog {
  public:
    explicit FakeCatalog(FakeTransformScript* script) : script_(script) {}
    bool available = true;
    bool software = true;
    std::vector<platform::AdapterLuid> hardwareAdapters;  // adapters that have an encoder

    bool Available() override { return available; }
    int32_t EnumerateSoftware(platform::VideoSubtype output,
                              platform::TransformActivations* out) override {
        out->clear();
        if (software && output == platform::VideoSubtype::kH264)
            out->push_back(std::make_unique<Activation>(script_));
        return platform::kTransformOk;
    }
    // The codec asked for is ignored: an adapter listed in hardwareAdapters offers an encoder for
    // whichever subtype is requested, and a LUID not listed yields an empty list with an OK
    // status.
    int32_t EnumerateHardware(platform::VideoSubtype, platform::AdapterLuid adapter,
                              platform::TransformActivations* out) override {
        out->clear();
        for (const platform::AdapterLuid& luid : hardwareAdapters)
            if (luid == adapter)
                out->push_back(std::make_unique<Activation>(script_));
        return platform::kTransformOk;
    }

  private:
    class Activation : public platform::TransformActivation {
      public:
        explicit Activation(FakeTransformScript* s) : s_(s) {}
        std::unique_ptr<platform::EncoderTransform> Activate(int32_t* status) override {
            *status = platform::kTransformOk;
            // Each activation gives a transform with its own pending samples and events, while its
            // records go into the common script.
            return std::make_unique<FakeTransform>(s_);
        }

      private:
        FakeTransformScript* s_;
    };
    FakeTransformScript* script_;
};

}  // namespace marlune::test
