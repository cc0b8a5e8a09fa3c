#pragma once
// Loading a shared library only after its bytes were checked. The file is read
// once into a sealed in-memory copy; the copy is hashed and, when accepted,
// mapped from its descriptor. What is loaded is therefore exactly what was
// hashed, whatever happens to the file on disk afterwards.

#include <memory>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/errors/result.h"

namespace marlune::platform {

class VerifiedFile {
  public:
    // Null when the file cannot be opened or read. The digest is that of the
    // sealed copy; the caller compares it.
    static std::unique_ptr<VerifiedFile> Open(const std::string& path);
    ~VerifiedFile();
    VerifiedFile(const VerifiedFile&) = delete;
    VerifiedFile& operator=(const VerifiedFile&) = delete;

    const std::string& Sha256Hex() const { return digest_; }
    int SealedDescriptor() const { return sealed_; }

  private:
    VerifiedFile(int file, int sealed, std::string digest)
        : file_(file), sealed_(sealed), digest_(std::move(digest)) {}
    int file_;
    int sealed_;
    std::string digest_;
};

class LoadedModule {
  public:
    // Maps the sealed copy, or the loader's text when it refuses it.
    static Result<std::unique_ptr<LoadedModule>> Load(const VerifiedFile& file);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* Symbol(const char* name) const;

  private:
    explicit LoadedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace marlune::platform
