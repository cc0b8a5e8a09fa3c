#pragma once
// The clipboard and file routes: the PC's clipboard read and written by the
// viewer (text, HTML, files, with a paste at a point), uploads into the
// clipboard folder, Downloads, the desktop or a granted folder, and
// downloads of the files the PC's clipboard offers. While any viewer has
// the clipboard switched off, every one of them but the diagnostics (and
// uploads to anywhere but the clipboard) answers 403.

#include "host/api/host_state.h"
#include "core/http/http_server.h"

namespace marlune {

void RegisterClipboardRoutes(HttpServer& server, HostState& state);
// The guard every clipboard route takes first: false with the 403 sent
// while any viewer has the clipboard switched off.
bool ClipboardAllowed(HostState& state, HttpResponse& response);

}  // namespace marlune
