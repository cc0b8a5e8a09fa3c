#pragma once

#include <memory>

#include "platform/x11/x11_connection.h"
#include "stream/displays/display_source.h"

namespace marlune {

// Displays of the X server: the screen is the one adapter, every RandR
// output driven by a CRTC is an attached output named "\\.\DISPLAY<n>" with
// n its position in the server's output list plus one (DUMMY0 is DISPLAY1).
class X11DisplaySource : public DisplaySource {
  public:
    static std::shared_ptr<X11DisplaySource> Open(const char* display = nullptr);
    explicit X11DisplaySource(std::unique_ptr<x11::Connection> c);

    bool Adapters(std::vector<Adapter>* out) override;
    std::vector<std::pair<std::string, uint64_t>> ActiveSourceAdapters() override;
    std::vector<Monitor> Monitors() override;
    MonitorDetails Details(uint64_t monitor, const std::string& deviceName) override;
    uint32_t SdrWhiteLevel(const std::string&) override { return 0; }
    std::string ActiveDisplayDeviceName() override;

    uint64_t AdapterLuid() const;
    x11::Connection& connection() { return *c_; }

  private:
    std::unique_ptr<x11::Connection> c_;
};

// The device name the X11 source gives the output at this list position.
std::string X11DeviceName(int outputIndex);

}  // namespace marlune
