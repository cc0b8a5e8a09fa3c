#pragma once
// The file browser's two streaming operations. A download opens one file
// as the session user and hands the open file to the response, which reads
// it afterwards. An upload streams the request body into a hidden
// temporary file (".marlune-<id>.part") in the target folder and moves it
// into place only once the whole body has arrived: an upload that fails or
// is cut off leaves no file behind.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/http_body.h"
#include "files/fs/fs_error.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

class TransferPacer;

// An upload name has at most this many "/"-separated components.
inline constexpr size_t kMaxUploadComponents = 64;
// The body is written in slices of at most this many bytes.
inline constexpr size_t kUploadWriteSlice = 1048576;

struct FsDownload {
    platform::UniqueFd file;
    uint64_t size = 0;
    std::string name;  // the file's name, for the save dialog
};

// Opens the file a download names; false with the error to answer.
bool OpenFsDownload(std::string_view path, FsDownload& download, FsError& error);

struct FsUploadRequest {
    std::string dir;   // query "dir": the target folder
    std::string name;  // query "name": "a/b/c.txt" creates a and a\b
    bool overwrite = false;
    uint64_t contentLength = 0;  // as declared; 0 when absent
    bool chunked = false;        // the request has a Transfer-Encoding
    const std::atomic<bool>* cancel = nullptr;
    TransferPacer* pacer = nullptr;  // null: the process-wide one
};

// Writes the pieces of a request body into an open file: each piece first
// waits for the transfer pacer, then goes out in slices of at most 1 MiB.
// The first failure (a set cancel flag, a failed or empty write) stops the
// body and is kept as a Windows error number.
class UploadBodySink {
  public:
    // A null pacer is the process-wide one.
    UploadBodySink(int fd, const std::atomic<bool>* cancel, TransferPacer* pacer = nullptr);

    bool operator()(const char* data, size_t length);

    uint32_t error() const { return error_; }
    uint64_t written() const { return written_; }

  private:
    int fd_;
    const std::atomic<bool>* cancel_;
    TransferPacer& pacer_;
    uint32_t error_ = 0;
    uint64_t written_ = 0;
};

// "1" and "true" ask for an existing file to be replaced.
bool UploadOverwriteFlag(std::string_view value);

// Receives the body into place; {"ok": true, "path", "size"} or the error.
FsReply FsUpload(const FsUploadRequest& request, const BodyReader& body);

// A fresh 24-digit lower-case hexadecimal id for a temporary file name.
std::string NewPartId();

}  // namespace marlune
