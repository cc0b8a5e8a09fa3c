#pragma once
// A display configuration held in memory, for tests that need what a real
// server cannot be made to do on demand: a change that fails or takes its
// time, a mirrored monitor, a driver that offers only some modes.

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/displayconfig/display_config.h"

namespace marlune::platform {

class FakeDisplayConfig : public DisplayConfig {
  public:
    struct Output {
        DisplayOutputState state;
        std::vector<DisplayMode> modes;
    };

    // Adds an output; it is attached at (x, y) with the mode when one is given.
    void AddOutput(const std::string& name, std::vector<DisplayMode> modes,
                   const DisplayMode* current = nullptr, int32_t x = 0, int32_t y = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        Output o;
        o.state.index = static_cast<int>(outputs_.size());
        o.state.name = name;
        o.state.spare = IsSpareOutputName(name);
        o.state.monitorId = name;
        if (current) {
            o.state.attached = true;
            o.state.mode = *current;
            o.state.x = x;
            o.state.y = y;
        }
        o.modes = std::move(modes);
        outputs_.push_back(std::move(o));
    }

    // Runs f on the output under the fake's lock.
    void Edit(const std::string& name, const std::function<void(Output&)>& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Output* o = Find(name))
            f(*o);
    }

    DisplayOutputState State(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Output* o = Find(name);
        return o ? o->state : DisplayOutputState{};
    }

    // Faults and hooks, set before the code under test runs.
    bool failOutputs = false;
    bool failSetMode = false;
    bool failAttach = false;
    bool failDetach = false;
    bool refuseAddMode = false;
    // Called (without the lock) before every change with its kind and output.
    std::function<void(const char* change, const std::string& output)> beforeChange;

    int setModeCalls = 0;
    int attachCalls = 0;
    int detachCalls = 0;
    int moveCalls = 0;

    bool Outputs(std::vector<DisplayOutputState>* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out->clear();
        if (failOutputs)
            return false;
        for (const auto& o : outputs_)
            out->push_back(o.state);
        return true;
    }

    bool Modes(const std::string& name, std::vector<DisplayMode>* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out->clear();
        const Output* o = Find(name);
        if (!o)
            return false;
        for (DisplayMode m : o->modes) {
            m.orientation = o->state.attached ? o->state.mode.orientation : 0;
            out->push_back(m);
        }
        return true;
    }

    bool SetMode(const std::string& name, const DisplayMode& mode) override {
        Notify("mode", name);
        std::lock_guard<std::mutex> lock(mutex_);
        ++setModeCalls;
        Output* o = Find(name);
        if (failSetMode || !o || !o->state.attached)
            return false;
        if (std::find(o->modes.begin(), o->modes.end(), mode) == o->modes.end())
            return false;
        const int32_t right = o->state.x + static_cast<int32_t>(o->state.mode.width);
        const int32_t bottom = o->state.y + static_cast<int32_t>(o->state.mode.height);
        const int32_t dw =
            static_cast<int32_t>(mode.width) - static_cast<int32_t>(o->state.mode.width);
        const int32_t dh =
            static_cast<int32_t>(mode.height) - static_cast<int32_t>(o->state.mode.height);
        for (auto& other : outputs_) {
            if (&other == o || !other.state.attached)
                continue;
            if (other.state.x >= right)
                other.state.x += dw;
            if (other.state.y >= bottom)
                other.state.y += dh;
        }
        o->state.mode = mode;
        return true;
    }

    bool Attach(const std::string& name, int32_t x, int32_t y, uint32_t width,
                uint32_t height) override {
        Notify("attach", name);
        std::lock_guard<std::mutex> lock(mutex_);
        ++attachCalls;
        Output* o = Find(name);
        if (failAttach || !o)
            return false;
        const DisplayMode* chosen = nullptr;
        for (const auto& m : o->modes) {
            if (m.width != width || m.height != height)
                continue;
            if (!chosen ||
                (chosen->refreshHz != 60 && (m.refreshHz == 60 || m.refreshHz > chosen->refreshHz)))
                chosen = &m;
        }
        if (!chosen)
            return false;
        o->state.attached = true;
        o->state.x = x;
        o->state.y = y;
        o->state.mode = *chosen;
        return true;
    }

    bool Move(const std::string& name, int32_t x, int32_t y) override {
        Notify("move", name);
        std::lock_guard<std::mutex> lock(mutex_);
        ++moveCalls;
        Output* o = Find(name);
        if (!o || !o->state.attached)
            return false;
        o->state.x = x;
        o->state.y = y;
        return true;
    }

    bool Detach(const std::vector<std::string>& names) override {
        for (const auto& n : names)
            Notify("detach", n);
        std::lock_guard<std::mutex> lock(mutex_);
        ++detachCalls;
        if (failDetach)
            return false;
        for (const auto& n : names) {
            Output* o = Find(n);
            if (!o)
                return false;
            o->state.attached = false;
        }
        return true;
    }

    bool AddMode(const std::string& name, uint32_t width, uint32_t height) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Output* o = Find(name);
        if (!o || !o->state.spare || refuseAddMode)
            return false;
        for (const auto& m : o->modes) {
            if (m.width == width && m.height == height && m.refreshHz == 60 && m.flags == 0)
                return true;
        }
        o->modes.push_back({width, height, 60, 32, 0, 0});
        return true;
    }

  private:
    Output* Find(const std::string& name) {
        for (auto& o : outputs_) {
            if (o.state.name == name)
                return &o;
        }
        return nullptr;
    }
    void Notify(const char* change, const std::string& name) {
        if (beforeChange)
            beforeChange(change, name);
    }

    std::mutex mutex_;
    std::vector<Output> outputs_;
};

}  // namespace marlune::platform
