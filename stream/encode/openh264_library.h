#pragma once
// The OpenH264 shared library: found in the codec folder under a name that
// carries its expected SHA-256, verified before it is loaded, loaded once.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/codec/verified_module.h"
#include "platform/errors/result.h"

class ISVCEncoder;

namespace marlune {

struct OpenH264Functions {
    int (*create)(ISVCEncoder** encoder) = nullptr;
    void (*destroy)(ISVCEncoder* encoder) = nullptr;
};

class OpenH264Library {
  public:
    // The digest of the library this build was configured against.
    static std::string PackagedDigest();
    // The codec folder in the product folder of the machine data folder;
    // empty when the machine data folder cannot be resolved.
    static std::string DefaultFolder();

    OpenH264Library(std::string folder, std::string expectedDigest);

    // The process-wide library, configured with the defaults or by Configure.
    static OpenH264Library& Instance();
    // Sets the folder and the expected digest of the process-wide library
    // before its first load (the digest comes from the settings).
    static void Configure(std::string folder, std::string expectedDigest);

    std::string Folder() const;
    std::string FileName() const;
    std::string ExpectedDigest() const;

    // Null when the file cannot be read or its digest is not the expected one.
    std::unique_ptr<platform::VerifiedFile> OpenVerified(const std::string& path) const;
    bool Load();
    platform::Result<void> Install(const std::string& downloaded);
    // Null pointers before a successful load.
    OpenH264Functions Functions();
    bool Loaded();

    // Runs between the check and the load; tests use it to change the file.
    void SetAfterVerifyHook(std::function<void()> hook) { afterVerify_ = std::move(hook); }

  private:
    mutable std::mutex mutex_;
    std::string folder_;
    std::string expectedDigest_;
    bool loaded_ = false;
    OpenH264Functions functions_;
    std::unique_ptr<platform::VerifiedFile> verified_;
    std::unique_ptr<platform::LoadedModule> module_;
    std::function<void()> afterVerify_;
};

// Downloads the library from source into the folder, installs and loads it.
platform::Result<void> FetchOpenH264(OpenH264Library& library, const std::string& source);

}  // namespace marlune
