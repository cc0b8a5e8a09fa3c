#pragma once
// Puts the program onto this machine for every user and takes it off
// again. Every operation needs root; the engine itself never asks for it.

#include <cstdint>
#include <string>

#include "platform/errors/result.h"

namespace marlune {

inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlune";
// Exit codes that the service tools' children report.
inline constexpr uint32_t kServiceInstallWaitMs = 20000;
inline constexpr uint32_t kServiceRemoveWaitMs = 15000;

// Copies the payload into folder, secures it, keeps the manifest,
// registers the program (store values, shortcuts, search path, firewall)
// and installs the service (remoteUnlock) or makes sure it is absent.
// The message on failure; nothing done before a failure is undone.
platform::Result<void> InstallProduct(const std::string& folder, bool remoteUnlock,
                                      bool desktopShortcut);

// Stops and removes everything the install made. Always true.
bool UninstallProduct();

// Installs the running executable and its companion files through a fresh
// root-owned staging folder, with the service. The folder is gone
// afterwards, whatever the outcome.
platform::Result<void> InstallFromStaging(uint32_t uiProcessId);

}  // namespace marlune
