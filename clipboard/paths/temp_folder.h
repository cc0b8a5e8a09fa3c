#pragma once
// The per-user clipboard temporary folder, where uploads meant for the
// clipboard land, and its clean-up of entries older than a day.

#include <string>

#include "platform/errors/result.h"

namespace marlune {

// <LocalAppData>/Temp/MarluneClipboard of the session user; for a host that
// runs as the user, its own temporary folder when LocalAppData is unknown.
// The folder is not created here.
platform::Result<std::string> clipboard_temp_folder();
// Removes old entries from the session user's clipboard folder, as the
// user; every failure is silent.
void cleanup_clipboard_temp();
// Removes the direct entries of folder last written more than 24 hours
// before now (links and devices are left alone; folders go with all they
// hold). Failures are ignored.
void remove_old_entries(const std::string& folder);

}  // namespace marlune
