#pragma once
// The remote file browser's routes under /api/fs/: roots, list, walk,
// download, upload, mkdir, rename and delete. They are registered on both
// listeners; only the Direct listener's set (remote true) does anything,
// the loopback set answers every one of them with 403.

namespace marlune {

class HttpServer;

void RegisterFsRoutes(HttpServer& server, bool remote);

}  // namespace marlune
