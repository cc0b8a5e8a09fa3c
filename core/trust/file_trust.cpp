/*
 * Computes file digests and decides whether a file carries a publisher signature that chains to a
 * trusted root. Both signature queries go through VerifiedSignature, which loads the signature
 * beside the file, then the root certificates, then runs the file's bytes through OpenSSL. Nothing
 * is cached, so a changed root folder counts from the next call. A failure at any stage ends in a
 * null pointer, false or an empty string, without a reason.
 */
#include "core/trust/file_trust.h"

#include <dirent.h>
#include <fcntl.h>
// pem.h comes first: cms.h declares its PEM reader only when pem.h is in.
#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/crypto/crypto.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

// A signature holds a few certificates; a root file a handful.
constexpr off_t kMaxSignatureFileBytes = 1 << 20;
// Both limits also keep the lengths within the int that BIO_new_mem_buf takes.
constexpr off_t kMaxRootFileBytes = 1 << 20;
// The longest common name or organisation the signer text carries.
constexpr int kMaxNameChars = 256;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
// Frees the stack alone: the certificates from CMS_get0_signers still belong to the CMS object.
struct SignersFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// A regular file opened without following a link at the path.
platform::UniqueFd OpenRegular(const std::string& path, off_t maxBytes, off_t* size) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before its type is known. Type and size are
    // then read from the descriptor, so they describe the very file that was opened.
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    // A maxBytes of 0 means no limit, as used for the signed file itself.
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (maxBytes > 0 && st.st_size > maxBytes))
        return platform::UniqueFd();
    if (size)
        *size = st.st_size;
    return fd;
}

// Reads as many bytes as fstat reported. A file that shrinks meanwhile gives nullopt, while bytes
// appended later are left out. An empty file gives an empty string, not nullopt.
std::optional<std::string> ReadRegularFile(const std::string& path, off_t maxBytes) {
    off_t size = 0;
    platform::UniqueFd fd = OpenRegular(path, maxBytes, &size);
    if (fd.Get() < 0)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return bytes;
}

Cms ReadSignature(const std::string& path) {
    const auto bytes = ReadRegularFile(SignaturePathFor(path), kMaxSignatureFileBytes);
    if (!bytes || bytes->empty())
        return nullptr;
    // The memory BIO does not copy, so bytes must outlive it.
    Bio der(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
    Cms cms(der ? d2i_CMS_bio(der.get(), nullptr) : nullptr);
    if (!cms) {
        // The PEM attempt needs a new BIO, because the DER attempt has already consumed data from
        // the first.
        Bio pem(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
        cms.reset(pem ? PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    return cms;
}

void AddRootsFromFile(X509_STORE* store, const std::string& file) {
    const auto pem = ReadRegularFile(file, kMaxRootFileBytes);
    if (!pem)
        return;
    Bio bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    // One file may hold several certificates. The loop ends at the first failed read, which is
    // also how the end of the file shows; certificates added before that stay in the store.
    while (bio) {
        std::unique_ptr<X509, X509Free> cert(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        // The store takes its own reference, so cert can be released on each pass.
        X509_STORE_add_cert(store, cert.get());
    }
}

// Null when the folder is unknown or cannot be opened. A folder without usable certificates gives
// an empty store, against which no chain verifies. The system's default roots are not loaded.
Store TrustedRoots() {
    Store store(X509_STORE_new());
    const std::string folder = TrustedPublisherFolder();
    DIR* dir = folder.empty() || !store ? nullptr : opendir(folder.c_str());
    if (!dir)
        return nullptr;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The match is case-sensitive and needs a name before the extension: "a.pem" is read,
        // "a.PEM" and ".pem" are not.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0)
            AddRootsFromFile(store.get(), folder + "/" + name);
    }
    closedir(dir);
    // Publisher certificates are not e-mail certificates: any purpose will
    // do, the chain to a trusted root is what counts.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

// The signature verified over the file's bytes; the CMS then names its signers.
Cms VerifiedSignature(const std::string& path) {
    Cms cms = ReadSignature(path);
    Store roots = cms ? TrustedRoots() : nullptr;
    platform::UniqueFd fd = roots ? OpenRegular(path, 0, nullptr) : platform::UniqueFd();
    if (fd.Get() < 0)
        return nullptr;
    // BIO_NOCLOSE leaves closing to fd, which would otherwise be closed twice.
    Bio content(BIO_new_fd(fd.Get(), BIO_NOCLOSE));
    // CMS_BINARY hashes the bytes as they are, without converting line endings as for text.
    if (!content ||
        CMS_verify(cms.get(), nullptr, roots.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return nullptr;
    return cms;
}

// The extra byte of the buffer holds the terminator. An absent entry gives a negative count and so
// an empty string; a longer one is cut to 256.
std::string NameEntry(X509_NAME* name, int nid) {
    char buffer[kMaxNameChars + 1] = {};
    const int n = X509_NAME_get_text_by_NID(name, nid, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string SignaturePathFor(const std::string& path) {
    return path + ".p7s";
}

std::string TrustedPublisherFolder() {
    const std::string root = platform::KnownFolderPath(platform::KnownFolder::ProgramData);
    // An empty root is passed on as empty, otherwise the result would be a folder directly under
    // "/".
    return root.empty() ? root : root + "/trusted-publishers";
}

std::string HandleSha256Hex(int fd) {
    std::string hex;
    // A failed open in FileSha256Hex arrives here as a negative descriptor. The descriptor stays
    // open and remains the caller's.
    if (fd < 0 || !platform::FileSha256Hex(fd, &hex) || hex.size() != 2 * platform::kSha256Size)
        return {};
    return hex;
}

std::string FileSha256Hex(const std::string& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return HandleSha256Hex(fd.Get());
}

bool IsAuthenticodeTrusted(const std::string& path) {
    return VerifiedSignature(path) != nullptr;
}

std::string AuthenticodeSigner(const std::string& path) {
    Cms cms = VerifiedSignature(path);
    if (!cms)
        return {};
    // Signers can be asked for only after a successful CMS_verify, which is why this starts from
    // VerifiedSignature.
    std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
    X509* leaf =
        signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
    X509_NAME* subject = leaf ? X509_get_subject_name(leaf) : nullptr;
    if (!subject)
        return {};
    // A missing organisation leaves the separator in place, as in "Name|"; a missing common name
    // empties the whole text.
    const std::string commonName = NameEntry(subject, NID_commonName);
    return commonName.empty() ? std::string()
                              : commonName + "|" + NameEntry(subject, NID_organizationName);
}

}  // namespace marlune
