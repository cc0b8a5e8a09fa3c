#pragma once
// A redirected machine for the installer's tests: /opt, /usr, the state
// root (and with it the registry hives) and the user's folders all lie
// below one temporary folder.

#include <string>

#include "apps/setup/install_places.h"
#include "platform/folders/known_folders.h"
#include "tests/testing/temp_dir.h"

namespace marlune::testing_support {

class InstallRoot {
  public:
    InstallRoot() {
        RedirectSetupPlaces(dir_.path());
        std::filesystem::create_directories(dir_ / "tmp");
    }
    ~InstallRoot() {
        SetInstallRoot("");
        platform::ResetKnownFolderRoots();
    }
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& leaf) const { return dir_ / leaf; }

  private:
    TempDir dir_;
};

}  // namespace marlune::testing_support
