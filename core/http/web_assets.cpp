#include "core/http/web_assets.h"

#include <cstring>
#include <utility>

#include "core/http/http_response.h"
#include "core/text/text.h"

namespace marlune {

const WebAsset* FindWebAsset(const WebAssetTable& table, std::string_view name) {
    for (size_t i = 0; i < table.count; ++i) {
        if (name == table.entries[i].name) {
            return &table.entries[i];
        }
    }
    return nullptr;
}

const WebAsset* FindWebAsset(std::string_view name) {
    return FindWebAsset(EmbeddedWebAssets(), name);
}

std::string MimeTypeForPath(std::string_view path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
        {".webp", "image/webp"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
    };
    size_t point = path.rfind('.');
    if (point != std::string_view::npos) {
        std::string extension = ToLowerAscii(path.substr(point));
        for (const auto& [ext, type] : kTypes) {
            if (extension == ext) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

bool ServeStaticAsset(const WebAssetTable& table, const std::string& path, HttpResponse& response) {
    std::string name = path.empty() ? std::string() : path.substr(1);
    if (name.empty()) {
        name = "index.html";
    }
    const WebAsset* asset = FindWebAsset(table, name);
    if (!asset) {
        return false;
    }
    response.SetBody(std::string(reinterpret_cast<const char*>(asset->data), asset->size),
                     MimeTypeForPath(name));
    return true;
}

bool ServeStaticAsset(const std::string& path, HttpResponse& response) {
    return ServeStaticAsset(EmbeddedWebAssets(), path, response);
}

}  // namespace marlune
