/*
 * Streams the body of a URL through libcurl into a file opened before the transfer starts.
 * curl_easy_perform hands each piece to WriteChunk, which shares the file handle and the running
 * total with DownloadToFile through a WriteState on the stack. Afterwards the handle is closed and
 * one error text is chosen; a non-empty text means the target is deleted.
 */
#include "platform/codec/file_download.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace marlune::platform {

namespace {

struct WriteState {
    FILE* file = nullptr;
    uint64_t written = 0;
    uint64_t limit = 0;
    bool tooLarge = false;
};

// Returning fewer bytes than offered makes curl abort the transfer. A total equal to the limit
// still passes: with a limit of 100 and 90 written, a chunk of 10 is stored and one of 11 is
// refused.
size_t WriteChunk(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<WriteState*>(user);
    const size_t bytes = size * count;
    if (state->written + bytes > state->limit) {
        state->tooLarge = true;
        return 0;
    }
    if (std::fwrite(data, 1, bytes, state->file) != bytes)
        return 0;
    state->written += bytes;
    return bytes;
}

}  // namespace

Result<void> DownloadToFile(const std::string& url, const std::string& target,
                            const FileDownloadOptions& options) {
    static std::once_flag once;
    // curl's global setup has to come before the first handle, and once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    WriteState state;
    state.limit = options.maxBytes;
    state.file = std::fopen(target.c_str(), "wb");
    if (!state.file) {
        return Error{"impossibile creare il file " + target};
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(state.file);
        std::remove(target.c_str());
        return Error{"download non riuscito: curl non disponibile"};
    }
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* scheme = nullptr;
    curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
    // A file: transfer has no HTTP status and reports 0, so the check for 200 applies only to
    // schemes beginning with h, in either case.
    const bool http = scheme && (scheme[0] == 'H' || scheme[0] == 'h');
    curl_easy_cleanup(curl);
    // fwrite buffers, so a full disk may show up only when fclose flushes.
    const bool closed = std::fclose(state.file) == 0;

    std::string text;
    // The cap is tested first because curl reports the refused chunk only as a general write
    // error.
    if (state.tooLarge)
        text = "download non riuscito: file troppo grande";
    else if (rc != CURLE_OK)
        text = std::string("download non riuscito: ") +
               (curlError[0] ? curlError : curl_easy_strerror(rc));
    else if (http && status != 200)
        text = "download non riuscito: HTTP " + std::to_string(status);
    else if (!closed)
        text = "download non riuscito: scrittura del file";
    if (!text.empty()) {
        std::remove(target.c_str());
        return Error{text};
    }
    return {};
}

}  // namespace marlune::platform
