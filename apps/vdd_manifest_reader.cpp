#include "apps/vdd_manifest_reader.h"

#include <string>
#include <utility>

#include "displays/vdd_install.h"
#include "update/manifest/manifest_fetch.h"

namespace marlune {

void RegisterVddManifestReader() {
    SetVddSignedManifestReader([](std::string* payload) {
        platform::Result<std::string> manifest = FetchSignedReleaseManifest(kVddUserAgent);
        if (!manifest)
            return false;
        *payload = std::move(manifest).value();
        return true;
    });
}

}  // namespace marlune
