#include "stream/encode/openh264_library.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/settings/settings_store.h"
#include "platform/codec/file_download.h"

#ifndef MARLUNE_OPENH264_PACKAGED_SHA256
#define MARLUNE_OPENH264_PACKAGED_SHA256 ""
#endif

namespace marlune {

namespace {

std::mutex gInstanceMutex;
std::unique_ptr<OpenH264Library> gInstance;

// The digest is part of a file name in the codec folder, so only the form a
// SHA-256 digest is written in is taken; anything else (a separator, "..")
// would put that name outside the folder, and is kept as no digest at all.
std::string DigestOrNothing(std::string digest) {
    if (digest.size() != 64)
        return {};
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    return digest;
}

}  // namespace

std::string OpenH264Library::PackagedDigest() {
    return MARLUNE_OPENH264_PACKAGED_SHA256;
}

std::string OpenH264Library::DefaultFolder() {
    return ProgramDataPath("codec");
}

OpenH264Library::OpenH264Library(std::string folder, std::string expectedDigest)
    : folder_(std::move(folder)), expectedDigest_(DigestOrNothing(std::move(expectedDigest))) {}

OpenH264Library& OpenH264Library::Instance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance)
        gInstance = std::make_unique<OpenH264Library>(DefaultFolder(), PackagedDigest());
    return *gInstance;
}

void OpenH264Library::Configure(std::string folder, std::string expectedDigest) {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance && gInstance->Loaded())
        return;
    gInstance = std::make_unique<OpenH264Library>(std::move(folder), std::move(expectedDigest));
}

std::string OpenH264Library::Folder() const {
    return folder_;
}

std::string OpenH264Library::FileName() const {
    return "openh264-" + std::string("x64") + "-" + expectedDigest_ + ".dll";
}

std::string OpenH264Library::ExpectedDigest() const {
    return expectedDigest_;
}

std::unique_ptr<platform::VerifiedFile> OpenH264Library::OpenVerified(
    const std::string& path) const {
    auto file = platform::VerifiedFile::Open(path);
    if (!file)
        return nullptr;
    // An empty expectation accepts nothing.
    if (expectedDigest_.size() != 64 || file->Sha256Hex() != expectedDigest_)
        return nullptr;
    return file;
}

bool OpenH264Library::Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_)
        return true;
    if (folder_.empty())
        return false;
    auto verified = OpenVerified(folder_ + "/" + FileName());
    if (!verified)
        return false;
    if (afterVerify_)
        afterVerify_();
    auto loaded = platform::LoadedModule::Load(*verified);
    if (!loaded)
        return false;
    std::unique_ptr<platform::LoadedModule> module = std::move(loaded).value();
    OpenH264Functions functions;
    functions.create =
        reinterpret_cast<int (*)(ISVCEncoder**)>(module->Symbol("WelsCreateSVCEncoder"));
    functions.destroy =
        reinterpret_cast<void (*)(ISVCEncoder*)>(module->Symbol("WelsDestroySVCEncoder"));
    if (!functions.create || !functions.destroy)
        return false;
    functions_ = functions;
    verified_ = std::move(verified);
    module_ = std::move(module);
    loaded_ = true;
    return true;
}

platform::Result<void> OpenH264Library::Install(const std::string& downloaded) {
    std::error_code ec;
    if (!OpenVerified(downloaded)) {
        std::filesystem::remove(downloaded, ec);
        return platform::Error{"OpenH264: file scaricato non valido (SHA-256 diverso)"};
    }
    std::filesystem::rename(downloaded, folder_ + "/" + FileName(), ec);
    if (ec) {
        std::filesystem::remove(downloaded, ec);
        return platform::Error{"OpenH264: impossibile salvare la DLL"};
    }
    return {};
}

OpenH264Functions OpenH264Library::Functions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_ ? functions_ : OpenH264Functions{};
}

bool OpenH264Library::Loaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

platform::Result<void> FetchOpenH264(OpenH264Library& library, const std::string& source) {
    // What a failure without a text of its own says.
    constexpr const char* kLoadFailed = "caricamento della DLL non riuscito";
    const std::string folder = library.Folder();
    if (folder.empty() || library.ExpectedDigest().empty())
        return platform::Error{kLoadFailed};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string target = folder + "/" + library.FileName() + ".download";
    platform::Result<void> fetched =
        platform::DownloadToFile(source, target, platform::FileDownloadOptions{});
    if (fetched)
        fetched = library.Install(target);
    if (fetched && !library.Load())
        fetched = platform::Error{};
    if (!fetched) {
        std::filesystem::remove(target, ec);
        return platform::Error{platform::ErrorTextOr(fetched, kLoadFailed)};
    }
    return {};
}

}  // namespace marlune
