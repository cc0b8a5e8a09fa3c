#include "apps/setup/install_places.h"

#include <mutex>

#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

std::mutex g_mutex;
std::string g_root;

}  // namespace

InstallPlaces CurrentInstallPlaces() {
    std::lock_guard<std::mutex> lock(g_mutex);
    InstallPlaces places;
    places.programFiles = platform::KnownFolderPath(platform::KnownFolder::ProgramFiles);
    places.applications = g_root + "/usr/share/applications";
    places.binFolder = g_root + "/usr/local/bin";
    places.processScope = g_root;
    return places;
}

void SetInstallRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == '/') {
        g_root.pop_back();
    }
    if (g_root == "/") {
        g_root.clear();
    }
}

void RedirectSetupPlaces(const std::string& root) {
    using platform::KnownFolder;
    SetInstallRoot(root);
    platform::SetKnownFolderRoot(KnownFolder::ProgramFiles, root + "/opt");
    platform::SetKnownFolderRoot(KnownFolder::ProgramData, root + "/var/lib/marlune");
    platform::SetKnownFolderRoot(KnownFolder::LocalAppData, root + "/home/.local/share");
    platform::SetKnownFolderRoot(KnownFolder::Desktop, root + "/home/Desktop");
    platform::SetKnownFolderRoot(KnownFolder::Temp, root + "/tmp");
}

}  // namespace marlune
