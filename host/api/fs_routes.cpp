#include "host/api/fs_routes.h"

#include <functional>

#include "core/http/file_download.h"
#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "files/fs/file_system_api.h"
#include "files/fs/file_transfer.h"
#include "files/fs/recycle.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

void Send(HttpResponse& response, const FsReply& reply) {
    SendJson(response, reply.body, reply.status);
}

void SendLocalOnly(HttpResponse& response) {
    Send(response, FsErrorReply({403, kFsDenied, kFsMessageLocalOnly}));
}

// A route with a JSON object as its body.
void BodyRoute(HttpServer& server, const char* path, bool remote,
               std::function<FsReply(JsonRef body)> operation) {
    server.Post(path, [remote, operation = std::move(operation)](HttpRequest& request,
                                                                 HttpResponse& response) {
        if (!remote) {
            SendLocalOnly(response);
            return;
        }
        JsonValue body = ParseJsonBody(request);
        if (!JsonIsObject(body)) {
            Send(response, FsErrorReply(FsBadPathError(kFsMessageBadRequest)));
            return;
        }
        Send(response, operation(body));
    });
}

// A GET route that takes the query parameter "path".
void PathRoute(HttpServer& server, const char* path, bool remote,
               std::function<FsReply(std::string_view path)> operation) {
    server.Get(path, [remote, operation = std::move(operation)](HttpRequest& request,
                                                                HttpResponse& response) {
        if (!remote) {
            SendLocalOnly(response);
            return;
        }
        Send(response, operation(request.QueryParam("path")));
    });
}

void HandleDownload(HttpRequest& request, HttpResponse& response) {
    FsDownload download;
    FsError error;
    if (!OpenFsDownload(request.QueryParam("path"), download, error)) {
        Send(response, FsErrorReply(error));
        return;
    }
    if (!SendFileAttachment(request, response, std::move(download.file), download.size,
                            download.name)) {
        Send(response, FsErrorReply(FsErrorFromWin32(platform::kErrorGenFailure)));
    }
}

void HandleUpload(HttpRequest& request, HttpResponse& response, const BodyReader& body) {
    FsUploadRequest upload;
    upload.dir = request.QueryParam("dir");
    upload.name = request.QueryParam("name");
    upload.overwrite = UploadOverwriteFlag(request.QueryParam("overwrite"));
    upload.contentLength = request.contentLength;
    upload.chunked = request.HasHeader("transfer-encoding");
    upload.cancel = response.cancelFlag;
    Send(response, FsUpload(upload, body));
}

}  // namespace

void RegisterFsRoutes(HttpServer& server, bool remote) {
    server.Get("/api/fs/roots", [remote](HttpRequest&, HttpResponse& response) {
        if (!remote) {
            SendLocalOnly(response);
            return;
        }
        Send(response, FsRoots());
    });
    PathRoute(server, "/api/fs/list", remote, FsList);
    PathRoute(server, "/api/fs/walk", remote, FsWalk);
    server.Get("/api/fs/download", [remote](HttpRequest& request, HttpResponse& response) {
        remote ? HandleDownload(request, response) : SendLocalOnly(response);
    });
    server.PostStream("/api/fs/upload", [remote](HttpRequest& request, HttpResponse& response,
                                                 const BodyReader& body) {
        remote ? HandleUpload(request, response, body) : SendLocalOnly(response);
    });
    BodyRoute(server, "/api/fs/mkdir", remote, FsMkdir);
    BodyRoute(server, "/api/fs/rename", remote, FsRename);
    BodyRoute(server, "/api/fs/delete", remote, FsDelete);
}

}  // namespace marlune
