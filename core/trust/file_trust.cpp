#include "core/trust/file_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "core/jws/base64.h"
#include "core/jws/es256.h"
#include "platform/crypto/crypto.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

// Signed files are driver and program files; a signature file is a line.
constexpr off_t kMaxSignedFileBytes = 256ll << 20;
constexpr off_t kMaxSignatureFileBytes = 4096;
constexpr off_t kMaxKeyFileBytes = 16384;
constexpr size_t kEs256SignatureBytes = 64;

std::optional<std::string> ReadRegularFile(const std::string& path, off_t maxBytes) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return bytes;
}

std::string WithoutWhiteSpace(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> TrustedKeys() {
    std::vector<std::string> keys;
    const std::string folder = TrustedPublisherFolder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir)
        return keys;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) {
            if (auto pem = ReadRegularFile(folder + "/" + name, kMaxKeyFileBytes))
                keys.push_back(std::move(*pem));
        }
    }
    closedir(dir);
    return keys;
}

}  // namespace

std::string TrustedPublisherFolder() {
    const std::string root = platform::KnownFolderPath(platform::KnownFolder::ProgramData);
    return root.empty() ? root : root + "/trusted-publishers";
}

std::string FileSha256Hex(const std::string& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string hex;
    if (fd.Get() < 0 || !platform::FileSha256Hex(fd.Get(), &hex))
        return {};
    return hex;
}

bool IsAuthenticodeTrusted(const std::string& path) {
    const auto bytes = ReadRegularFile(path, kMaxSignedFileBytes);
    const auto sigText = ReadRegularFile(path + ".sig", kMaxSignatureFileBytes);
    if (!bytes || !sigText)
        return false;
    const auto signature = Base64Decode(WithoutWhiteSpace(*sigText), false);
    if (!signature || signature->size() != kEs256SignatureBytes)
        return false;
    for (const auto& pem : TrustedKeys()) {
        if (VerifyEs256(*bytes, *signature, pem))
            return true;
    }
    return false;
}

}  // namespace marlune
