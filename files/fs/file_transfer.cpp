#include "files/fs/file_transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/http/transfer_pacer.h"
#include "files/fs/drive_paths.h"
#include "files/fs/fs_target.h"
#include "files/fs/fs_user_scope.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

constexpr char kMessageIsFolder[] = "È una cartella: usa /api/fs/walk per scaricarla.";
constexpr char kMessageNotRegular[] = "Non è un file normale.";
constexpr char kMessageBadFileName[] = "Nome del file non valido.";
constexpr char kMessageNotAFolderTarget[] = "La destinazione non è una cartella.";
constexpr char kMessageFileOnFolderPath[] = "Esiste già un file con il nome di una delle cartelle.";
constexpr char kMessageFolderExists[] = "Esiste già una cartella con questo nome.";
constexpr char kMessageFileExists[] = "Il file esiste già.";
constexpr char kMessageInterrupted[] = "Caricamento interrotto.";

constexpr size_t kPartIdBytes = 12;

// The name split at "/" into components that each pass the name rules.
bool SplitUploadName(std::string_view name, std::vector<std::string>& components) {
    for (;;) {
        const size_t slash = name.find('/');
        components.emplace_back(name.substr(0, slash));
        if (components.size() > kMaxUploadComponents || !IsValidItemName(components.back())) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(slash + 1);
    }
}

// Where an upload lands: the folders below "dir", created as needed.
struct UploadTarget {
    FsTarget file;       // the final file
    std::string folder;  // native folder that holds it
    std::string part;    // native path of the temporary file
};

bool PrepareFolders(const FsTarget& dir, const std::vector<std::string>& components,
                    UploadTarget& target, FsError& error) {
    std::string drivePath = dir.drivePath;
    std::string native = dir.native;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        drivePath = FsJoin(drivePath, components[i]);
        native += "/" + components[i];
        struct stat st;
        if (stat(native.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                error = {409, kFsExists, kMessageFileOnFolderPath};
                return false;
            }
            continue;
        }
        // Folders made here stay when a later step fails.
        if (errno != ENOENT || (mkdir(native.c_str(), 0777) != 0 && errno != EEXIST)) {
            error = FsErrorFromErrno(errno);
            return false;
        }
    }
    target.folder = native;
    target.file = {FsJoin(drivePath, components.back()), native + "/" + components.back()};
    return true;
}

bool CheckFinalName(const UploadTarget& target, bool overwrite, FsError& error) {
    struct stat st;
    if (stat(target.file.native.c_str(), &st) != 0) {
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        error = {409, kFsExists, kMessageFolderExists};
        return false;
    }
    if (!overwrite) {
        error = {409, kFsExists, kMessageFileExists};
        return false;
    }
    return true;
}

bool CheckFreeSpace(const FsUploadRequest& request, const std::string& folder, FsError& error) {
    if (request.chunked || request.contentLength == 0) {
        return true;
    }
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < request.contentLength) {
        error = FsErrorFromWin32(platform::kErrorDiskFull);
        return false;
    }
    return true;
}

// Moves the complete temporary file into place.
FsReply FinishUpload(const UploadTarget& target, bool overwrite, uint64_t written) {
    const int e = overwrite
                      ? (rename(target.part.c_str(), target.file.native.c_str()) == 0 ? 0 : errno)
                      : RenameNoReplace(target.part, target.file.native);
    if (e != 0) {
        unlink(target.part.c_str());
        return FsErrorReply(e == EEXIST ? FsError{409, kFsExists, kMessageFileExists}
                                        : FsErrorFromErrno(e));
    }
    JsonValue reply = JsonMakeObject();
    JsonSetBool(reply, "ok", true);
    JsonSetString(reply, "path", target.file.drivePath);
    JsonSetUint64(reply, "size", written);
    return FsOkReply(std::move(reply));
}

}  // namespace

UploadBodySink::UploadBodySink(int fd, const std::atomic<bool>* cancel, TransferPacer* pacer)
    : fd_(fd), cancel_(cancel), pacer_(pacer ? *pacer : TransferPacer::Global()) {}

bool UploadBodySink::operator()(const char* data, size_t length) {
    pacer_.Pace(length, cancel_);
    if (cancel_ && cancel_->load()) {
        error_ = platform::kErrorOperationAborted;
        return false;
    }
    while (length > 0) {
        const size_t slice = std::min(length, kUploadWriteSlice);
        const ssize_t n = write(fd_, data, slice);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            error_ = n < 0 ? platform::Win32ErrorFromErrno(errno) : 0;
            if (error_ == 0) {
                error_ = platform::kErrorWriteFault;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

bool OpenFsDownload(std::string_view path, FsDownload& download, FsError& error) {
    auto target = ResolveFsTarget(path, error);
    if (!target) {
        return false;
    }
    FsUserScope scope;
    if (scope.failed()) {
        error = FsDeniedError();
        return false;
    }
    struct stat st;
    if (stat(target->native.c_str(), &st) != 0) {
        error = FsErrorFromErrno(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = FsBadPathError(kMessageIsFolder);
        return false;
    }
    // Non-blocking, so that a FIFO cannot hold the request in open.
    platform::UniqueFd file(
        open(target->native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.Valid()) {
        error = FsErrorFromErrno(errno);
        return false;
    }
    if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = FsBadPathError(kMessageNotRegular);
        return false;
    }
    posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    download.file = std::move(file);
    download.size = static_cast<uint64_t>(st.st_size);
    download.name = FsFileName(target->drivePath);
    return true;
}

bool UploadOverwriteFlag(std::string_view value) {
    return value == "1" || value == "true";
}

std::string NewPartId() {
    unsigned char bytes[kPartIdBytes] = {};
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        // No random source: the clock and the thread keep concurrent
        // uploads apart, and the exclusive create catches the rest.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint32_t mixed = static_cast<uint32_t>(now) ^ static_cast<uint32_t>(gettid());
        for (size_t i = 0; i < 4; ++i) {
            bytes[i] = static_cast<unsigned char>(mixed >> (24 - 8 * i));
        }
    }
    std::string id;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

FsReply FsUpload(const FsUploadRequest& request, const BodyReader& body) {
    FsError error;
    auto dirPath = ParseDrivePath(request.dir);
    if (!dirPath) {
        return FsErrorReply(FsBadPathError());
    }
    std::vector<std::string> components;
    if (!SplitUploadName(request.name, components)) {
        return FsErrorReply(FsBadPathError(kMessageBadFileName));
    }
    auto dir = ResolveFsDrivePath(std::move(*dirPath), error);
    if (!dir) {
        return FsErrorReply(error);
    }
    FsUserScope scope;
    if (scope.failed()) {
        return FsErrorReply(FsDeniedError());
    }
    struct stat st;
    if (stat(dir->native.c_str(), &st) != 0) {
        return FsErrorReply(FsErrorFromErrno(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return FsErrorReply(FsBadPathError(kMessageNotAFolderTarget));
    }
    UploadTarget target;
    if (!PrepareFolders(*dir, components, target, error) ||
        !CheckFinalName(target, request.overwrite, error) ||
        !CheckFreeSpace(request, target.folder, error)) {
        return FsErrorReply(error);
    }
    target.part = target.folder + "/.marlune-" + NewPartId() + ".part";
    platform::UniqueFd part(
        open(target.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!part.Valid()) {
        return FsErrorReply(FsErrorFromErrno(errno));
    }
    UploadBodySink sink(part.Get(), request.cancel, request.pacer);
    const bool complete = body([&](const char* data, size_t length) { return sink(data, length); });
    uint32_t failure = sink.error();
    // A file system that reports a lost write only when the file is closed
    // (NFS) fails the upload here.
    if (close(part.Release()) != 0 && complete && failure == 0) {
        failure = platform::Win32ErrorFromErrno(errno);
    }
    if (complete && failure == 0) {
        return FinishUpload(target, request.overwrite, sink.written());
    }
    unlink(target.part.c_str());
    if (failure != 0 && failure != platform::kErrorOperationAborted) {
        return FsErrorReply(FsErrorFromWin32(failure));
    }
    return FsErrorReply({500, kFsIo, kMessageInterrupted});
}

}  // namespace marlune
