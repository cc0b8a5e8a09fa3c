#pragma once
// One libcurl easy handle that runs GET requests one after another (so a
// resumable download reuses its connection), with the receive time-out, the
// stop flag and the response head handed to the caller before any body byte.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace marlune {

struct ResponseHead {
    int status = 0;
    // Names lower-cased, values without surrounding blanks, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;

    bool Has(const std::string& name) const;
    std::string Header(const std::string& name) const;
};

struct TransferRequest {
    std::string url;
    std::string userAgent;
    std::vector<std::string> headers;  // "Name: value", without line ends
    long connectTimeoutMs = 0;
    // The longest wait for the next bytes of the response (its head included).
    long receiveTimeoutMs = 0;
    size_t bufferSize = 16384;
    const std::atomic<bool>* stop = nullptr;
};

enum class TransferEnd {
    kComplete,      // the whole response arrived
    kHeadRefused,   // the head callback answered false
    kDataRefused,   // the data callback answered false
    kStopped,       // the stop flag was set
    kFailedInHead,  // no complete head arrived; systemError says why
    kFailedInBody,  // the head arrived, the body broke off
};

struct TransferResult {
    TransferEnd end = TransferEnd::kFailedInHead;
    uint32_t systemError = 0;
    // Where a redirect answer points, made absolute; empty without one.
    std::string redirectUrl;
};

using HeadCallback = std::function<bool(const ResponseHead& head)>;
using DataCallback = std::function<bool(const char* data, size_t length)>;

class CurlTransfer {
  public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    bool ok() const { return curl_ != nullptr; }

    // Never follows a redirect itself; the caller decides from the head and
    // from redirectUrl.
    TransferResult Get(const TransferRequest& request, const HeadCallback& onHead,
                       const DataCallback& onData);

  private:
    CURL* curl_ = nullptr;
};

// An extra trust anchor file for HTTPS downloads, beside the system's own
// (a private mirror, or a test's certificate authority). Empty: none.
void SetDownloadCaFile(std::string path);

}  // namespace marlune
