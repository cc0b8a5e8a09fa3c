#pragma once
// Folders only root may change: the install folder and the staging folder
// of an install from a portable copy.

#include <string>

#include "platform/errors/result.h"

namespace marlune {

// Makes path and everything below it root's: folders 0755, files 0644
// (0755 when executable), links left as they are and never followed.
platform::Result<void> SecureFolder(const std::string& path);

// A new folder "Marlune-elev-<n>" in the temporary folder, secured.
platform::Result<std::string> CreateProtectedStagingFolder();

}  // namespace marlune
