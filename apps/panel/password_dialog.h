#pragma once
// The access-password dialog: the password twice, in masked entries of our
// own, with "Remove password", "Save" and "Cancel". Modal for the panel.

#include <string>

#include "platform/window/window_system.h"

namespace marlune {

constexpr int kPasswordRemove = 103;

struct PasswordDialogResult {
    int action = 0;        // kIdOk (save), kPasswordRemove, or kIdCancel
    std::string password;  // what to save; the caller wipes it after use
};

PasswordDialogResult RunAccessPasswordDialog(platform::WindowSystem& ws, platform::WindowId owner,
                                             bool passwordSet, const std::string& language);

}  // namespace marlune
