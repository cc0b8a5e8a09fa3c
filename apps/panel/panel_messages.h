#pragma once
// The panel window's messages and timers, as other processes and its
// workers use them.

#include <cstdint>

#include "platform/window/window_messages.h"

namespace marlune {

constexpr char kPanelWindowClass[] = "Marlune.NativePanel";

constexpr uint32_t kPanelSnapshotMessage = platform::kWmApp + 0x01;
constexpr uint32_t kPanelServiceDone = platform::kWmApp + 0x03;
constexpr uint32_t kPanelHostRequestDone = platform::kWmApp + 0x04;
constexpr uint32_t kPanelCheckDone = platform::kWmApp + 0x05;
constexpr uint32_t kPanelInstallProgress = platform::kWmApp + 0x06;
constexpr uint32_t kPanelInstallDone = platform::kWmApp + 0x07;
// The virtual display installation's stage (w: 0, 1 or 2) and its owned
// result.
constexpr uint32_t kPanelVddStage = platform::kWmApp + 0x09;
constexpr uint32_t kPanelVddDone = platform::kWmApp + 0x0A;
constexpr uint32_t kPanelCheckUpdates = platform::kWmApp + 0x14;
constexpr uint32_t kPanelCheckUpdatesSilent = platform::kWmApp + 0x15;
constexpr uint32_t kPanelActivateItem = platform::kWmApp + 0x16;
constexpr uint32_t kPanelInstallUpdate = platform::kWmApp + 0x17;
constexpr uint32_t kPanelSetupFailed = platform::kWmApp + 0x1E;

// kPanelHostRequestDone's w.
constexpr uintptr_t kRequestDirect = 0;
constexpr uintptr_t kRequestUnhide = 1;
constexpr uintptr_t kRequestHide = 2;

}  // namespace marlune
