#pragma once
// The display configuration of an X server through RandR. Every change is
// made with the server grabbed: the CRTCs that change are switched off, the
// screen takes the size of the new layout, and they are switched on again
// where the layout puts them; the screen keeps 96 DPI.

#include <memory>
#include <mutex>

#include "platform/displayconfig/display_config.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

class XrandrDisplayConfig : public DisplayConfig {
  public:
    // Null when the display cannot be opened or has no RandR 1.3.
    static std::shared_ptr<XrandrDisplayConfig> Open(const char* display = nullptr);
    explicit XrandrDisplayConfig(std::unique_ptr<x11::Connection> c);

    bool Outputs(std::vector<DisplayOutputState>* out) override;
    bool Modes(const std::string& output, std::vector<DisplayMode>* out) override;
    bool SetMode(const std::string& output, const DisplayMode& mode) override;
    bool Attach(const std::string& output, int32_t x, int32_t y, uint32_t width,
                uint32_t height) override;
    bool Move(const std::string& output, int32_t x, int32_t y) override;
    bool Detach(const std::vector<std::string>& outputs) override;
    bool AddMode(const std::string& output, uint32_t width, uint32_t height) override;

  private:
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> c_;
    uint32_t bitsPerPixel_ = 32;
};

}  // namespace marlune::platform
