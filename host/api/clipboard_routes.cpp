#include "host/api/clipboard_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "clipboard/bridge/host_clipboard.h"
#include "core/http/file_download.h"
#include "core/http/http_responses.h"
#include "core/sessionuser/session_user.h"
#include "files/fs/file_transfer.h"
#include "host/api/api_responses.h"
#include "host/api/drop_target_route.h"
#include "host/api/remote_control.h"

namespace marlune {

namespace {

constexpr char kClipboardDisabled[] = "Appunti disattivati dal tecnico per questa sessione.";
constexpr char kClipboardDisabledCode[] = "clipboard-disabled";
constexpr char kWriteFailed[] = "Clipboard write failed.";
constexpr char kFileGone[] = "File is no longer available.";
constexpr char kNoDirectory[] = "Could not create destination directory";
constexpr char kNoFile[] = "Could not create destination file";
constexpr char kUploadFailed[] = "File upload failed";
// What the clipboard's file list is while the host has no clipboard.
constexpr char kNoFiles[] = "{\"files\":[],\"total\":0,\"truncated\":false}";

void SendJsonText(HttpResponse& response, std::string text) {
    response.SetBody(std::move(text), "application/json");
    response.SetHeader("Cache-Control", "no-store");
}

// One of the three writes the body asks for, the first it holds of html,
// text and files; false with the answer sent when it holds none. Without a
// clipboard, written is a failure without a text.
bool WriteClipboard(HostClipboard* clipboard, JsonRef body, HttpResponse& response,
                    platform::Result<void>& written, bool& wroteFiles) {
    JsonRef html = JsonGet(body, "html");
    JsonRef text = JsonGet(body, "text");
    JsonRef files = JsonGet(body, "files");
    written = platform::Error{};
    if (JsonIsString(html)) {
        if (clipboard)
            written = clipboard->write_clipboard_html(JsonAsString(html, ""),
                                                      JsonGetString(body, "text", ""));
    } else if (JsonIsString(text)) {
        if (clipboard)
            written = clipboard->write_clipboard_text(JsonAsString(text, ""));
    } else if (JsonIsArray(files)) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < JsonElementCount(files); ++i) {
            JsonRef item = JsonItemAt(files, i);
            if (JsonIsString(item)) {
                paths.push_back(JsonAsString(item, ""));
            }
        }
        if (clipboard)
            written = clipboard->write_clipboard_files(paths);
        wroteFiles = true;
    } else {
        SendJsonError(response, "Expected clipboard text, html, or files", 400);
        return false;
    }
    return true;
}

void HandleClipboardWrite(HostState& state, HttpRequest& request, HttpResponse& response) {
    if (!ClipboardAllowed(state, response)) {
        return;
    }
    JsonValue body = ParseJson(request.body);
    if (!JsonHasValue(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    if (!JsonIsObject(body)) {
        SendJsonError(response, "Expected clipboard payload", 400);
        return;
    }
    platform::Result<void> written;
    bool wroteFiles = false;
    if (!WriteClipboard(state.clipboard.get(), body, response, written, wroteFiles)) {
        return;
    }
    if (!written) {
        SendJsonError(response, platform::ErrorTextOr(written, kWriteFailed), 400);
        return;
    }
    JsonRef x = JsonGet(body, "x");
    JsonRef y = JsonGet(body, "y");
    // Only files are pasted, at the point the body names.
    if (!wroteFiles || !JsonGetBool(body, "paste", false) || !JsonIsNumber(x) || !JsonIsNumber(y)) {
        SendEmptyObject(response);
        return;
    }
    const double fx = JsonAsDouble(x, 0);
    const double fy = JsonAsDouble(y, 0);
    const bool pasted =
        std::isfinite(fx) && std::isfinite(fy) &&
        state.pasteAt(fx, fy, DisplayRectFor(state, JsonGetString(body, "display", "")));
    JsonValue reply = JsonMakeObject();
    JsonSetBool(reply, "pasted", pasted);
    SendJson(response, reply);
}

void HandleClipboardDownload(HostState& state, HttpRequest& request, HttpResponse& response) {
    if (!ClipboardAllowed(state, response)) {
        return;
    }
    const std::string token = request.QueryParam("token");
    std::optional<ClipboardDownload> file;
    if (state.clipboard && !token.empty()) {
        file = state.clipboard->open_clipboard_file(token);
    }
    if (!file || !SendFileAttachment(request, response, platform::UniqueFd(file->fd), file->size,
                                     file->name)) {
        SendJsonError(response, kFileGone, 404);
    }
}

UploadHeaders HeadersOf(const HttpRequest& request) {
    auto header = [&request](const char* name) -> std::optional<std::string> {
        if (!request.HasHeader(name)) {
            return std::nullopt;
        }
        return request.Header(name);
    };
    UploadHeaders h;
    h.filename = header("x-filename");
    h.relativePath = header("x-relative-path");
    h.transferId = header("x-transfer-id");
    h.entryType = header("x-entry-type");
    h.destination = header("x-destination");
    h.destinationPath = header("x-destination-path");
    return h;
}

void SendReceived(HttpResponse& response, const UploadItem& item, const ReceivedFile& received,
                  uint64_t size) {
    const std::string name = received.path.substr(received.path.rfind('/') + 1);
    JsonValue reply = JsonMakeObject();
    JsonSetString(reply, "name", name);
    JsonSetString(reply, "path", received.relativePath.empty() ? name : received.relativePath);
    JsonSetString(reply, "destination", item.destination);
    JsonSetUint64(reply, "size", size);
    SendJson(response, reply);
}

void ReceiveDirectory(HostClipboard* clipboard, const UploadItem& item, HttpResponse& response,
                      const BodyReader& body, ReceivedFile& received) {
    body([](const char*, size_t) { return true; });
    std::string error;
    int status = 500;
    if (!clipboard || !clipboard->receive_uploaded_directory(item, received, error, status)) {
        SendJsonError(response, error.empty() ? kNoDirectory : error, status);
        return;
    }
    SendReceived(response, item, received, 0);
}

// A file whose body did not arrive whole is not left behind. It goes as
// the session user, and only while its path still names the file this
// upload made: the user's folders may have changed during the upload (a
// folder swapped for a link), and the host must not delete another file
// with its own rights.
void DiscardReceivedFile(const std::string& path, const struct stat& created) {
    SessionUserImpersonation as(false);
    struct stat now;
    if (as.ok() && lstat(path.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
        unlink(path.c_str());
    }
}

void ReceiveFile(HostClipboard* clipboard, const UploadItem& item, HttpResponse& response,
                 const BodyReader& body, ReceivedFile& received) {
    std::string error;
    int status = 500;
    if (!clipboard || !clipboard->receive_uploaded_file(item, received, error, status)) {
        SendJsonError(response, error.empty() ? kNoFile : error, status);
        return;
    }
    struct stat created {};
    const bool identified = fstat(received.file.Get(), &created) == 0;
    UploadBodySink sink(received.file.Get(), response.cancelFlag);
    const bool complete = body([&](const char* data, size_t n) { return sink(data, n); });
    const bool closed = close(received.file.Release()) == 0;
    if (!complete || sink.error() != 0 || !closed) {
        if (identified) {
            DiscardReceivedFile(received.path, created);
        }
        SendJsonError(response, kUploadFailed, 500);
        return;
    }
    SendReceived(response, item, received, sink.written());
}

void HandleUpload(HostState& state, HttpRequest& request, HttpResponse& response,
                  const BodyReader& body) {
    const UploadItem item = UploadItem::FromHeaders(HeadersOf(request));
    if (item.destination == "clipboard" && !ClipboardAllowed(state, response)) {
        return;
    }
    ReceivedFile received;
    if (item.directory) {
        ReceiveDirectory(state.clipboard.get(), item, response, body, received);
    } else {
        ReceiveFile(state.clipboard.get(), item, response, body, received);
    }
    // Both kinds give back the folder they held, so that a granted folder
    // is not kept alive by uploads long finished.
    if (state.clipboard && !received.grantKey.empty()) {
        state.clipboard->release_destination_folder(received.grantKey);
    }
}

}  // namespace

bool ClipboardAllowed(HostState& state, HttpResponse& response) {
    if (ClipboardDisabledByAnySession(state)) {
        SendCodedError(response, kClipboardDisabled, kClipboardDisabledCode, 403);
        return false;
    }
    return true;
}

void RegisterClipboardRoutes(HttpServer& server, HostState& state) {
    server.Get("/api/clipboard", [&state](HttpRequest&, HttpResponse& response) {
        if (!ClipboardAllowed(state, response)) {
            return;
        }
        JsonValue reply = JsonMakeObject();
        JsonSetString(reply, "text", state.clipboard ? state.clipboard->read_clipboard_text() : "");
        SendJson(response, reply);
    });
    server.Post("/api/clipboard", [&state](HttpRequest& request, HttpResponse& response) {
        HandleClipboardWrite(state, request, response);
    });
    server.PostStream("/api/files/upload", [&state](HttpRequest& request, HttpResponse& response,
                                                    const BodyReader& body) {
        HandleUpload(state, request, response, body);
    });
    server.Get("/api/clipboard/files", [&state](HttpRequest&, HttpResponse& response) {
        if (ClipboardAllowed(state, response)) {
            SendJsonText(response,
                         state.clipboard ? state.clipboard->clipboard_files_json() : kNoFiles);
        }
    });
    server.Get("/api/clipboard/diag", [&state](HttpRequest&, HttpResponse& response) {
        SendJsonText(response, state.clipboard ? state.clipboard->clipboard_status_json() : "{}");
    });
    server.Get("/api/files/download", [&state](HttpRequest& request, HttpResponse& response) {
        HandleClipboardDownload(state, request, response);
    });
}

}  // namespace marlune
