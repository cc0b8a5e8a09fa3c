#pragma once
// The panel's accessibility model exported to screen readers: ATK objects
// (an application, the panel's frame, one object per element in the
// model's order) published on the accessibility bus through atk-bridge.
// GLib's main context is run from the panel's own loop.

#include <memory>

#include "apps/panel/panel_automation.h"

namespace marlune {

class PanelAtkExport {
  public:
    // Null when the accessibility bus cannot be reached (no desktop
    // session, no AT-SPI): the panel runs without it.
    static std::unique_ptr<PanelAtkExport> Start(PanelAutomation* model);
    ~PanelAtkExport();
    PanelAtkExport(const PanelAtkExport&) = delete;
    PanelAtkExport& operator=(const PanelAtkExport&) = delete;

    // Runs what GLib has pending, without waiting.
    void Pump();
    // The panel's elements may have changed (names, presence, focus).
    void Changed();
    // The window is gone: every object turns defunct.
    void Disconnect();

  private:
    PanelAtkExport() = default;
};

}  // namespace marlune
