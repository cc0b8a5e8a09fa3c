#pragma once
// The routes of virtual clipboard files, under a viewer session: publish a
// file list the technician copied in the browser, withdraw it, and feed (or
// refuse) a pull of one file's bytes, streamed from the browser to the
// clipboard agent. Each first refuses while any session has the clipboard
// off, then answers 404 for a session that is not open or not the caller's.

namespace marlune {

class HttpServer;
struct HostState;

// The feed route passes the body to the agent in pieces of this size.
inline constexpr unsigned kFeedBatchBytes = 256 * 1024;

void RegisterClipboardVirtualRoutes(HttpServer& server, bool direct, HostState& state);

}  // namespace marlune
