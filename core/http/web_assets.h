#pragma once

// Serving the embedded browser client for GET and HEAD requests that no
// route claimed.

#include <string>
#include <string_view>

#include "core/assets/web_asset_table.h"

namespace marlune {

struct HttpResponse;

// Exact, case-sensitive name lookup; null when absent. Without a table, in
// the browser client's embedded files.
const WebAsset* FindWebAsset(const WebAssetTable& table, std::string_view name);
const WebAsset* FindWebAsset(std::string_view name);

// The type for a name by its lower-cased extension; application/octet-stream
// for any other and for none.
std::string MimeTypeForPath(std::string_view path);

// Serves the asset named by the path without its leading slash ("/" serves
// index.html). False when there is no such asset.
bool ServeStaticAsset(const WebAssetTable& table, const std::string& path, HttpResponse& response);
bool ServeStaticAsset(const std::string& path, HttpResponse& response);

}  // namespace marlune
