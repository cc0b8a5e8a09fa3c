#pragma once

// Files compiled into the program: name and bytes, built once and never
// changed.

#include <cstddef>

namespace marlune {

struct WebAsset {
    const char* name;
    const unsigned char* data;
    size_t size;
};

struct WebAssetTable {
    const WebAsset* entries;
    size_t count;
};

// The browser client's files (those of web/ present at build time).
WebAssetTable EmbeddedWebAssets();

}  // namespace marlune
