#pragma once
// File downloads as the browser gets them: one byte range at the most, the
// file's name for the save dialog, and the answers for a range beyond the
// end. The clipboard's downloads and the file browser's share them.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

enum class ByteRangeResult { kIgnore = 0, kRange = 1, kUnsatisfiable = 2 };

// Bytes first..last, both included.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// A Range header against a file of size bytes. Several ranges, a missing
// "-", a non-number or an end below the start are ignored (the whole file
// is sent); "-N" is the last N bytes; a start at or beyond the end, an
// empty suffix or any range of an empty file cannot be satisfied.
ByteRangeResult ParseByteRange(std::string_view header, uint64_t size, ByteRange* range);

// attachment; filename="<ASCII form>"; filename*=UTF-8''<percent-encoded
// form>. Control bytes (CR and LF among them), bytes above 0x7E, quotes and
// backslashes become "_" in the ASCII form; only letters, digits and
// "-._~" stay as they are in the encoded one.
std::string ContentDispositionFor(std::string_view fileName);

// Answers a GET for an open regular file of size bytes: 200 with the whole
// file, 206 with the one range the Range header asks for, or 416 with
// {"error": "Intervallo oltre la fine del file.", "code": "bad-range"}. The
// headers go in this order: Content-Range (206 only), Content-Type
// (application/octet-stream), Accept-Ranges, Content-Disposition. False,
// with nothing sent, when the file cannot be streamed.
bool SendFileAttachment(const HttpRequest& request, HttpResponse& response, platform::UniqueFd file,
                        uint64_t size, std::string_view fileName);

}  // namespace marlune
