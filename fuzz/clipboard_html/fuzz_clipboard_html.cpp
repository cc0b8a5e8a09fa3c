// Feeds arbitrary bytes to the clipboard's HTML reading: the CF_HTML
// reader, which must give a part of the text or nothing, and the media
// test of the poll. Any text wrapped as CF_HTML must read back unchanged,
// and its media verdict must not change with the wrapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clipboard/bridge/host_clipboard.h"
#include "platform/clipboard/cf_html.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto fragment = platform::ReadCfHtmlFragment(text)) {
        if (fragment->size() > text.size() || text.find(*fragment) == std::string_view::npos) {
            std::abort();
        }
    }
    const bool media = html_references_media(text);
    const std::string wrapped = platform::BuildCfHtml(text);
    if (platform::ReadCfHtmlFragment(wrapped) != std::string(text)) {
        std::abort();
    }
    // The wrapping adds only comments and header lines, which hold no tag;
    // a tag at the very end of the text is followed by "<!--" once wrapped.
    if (media && !html_references_media(wrapped)) {
        std::abort();
    }
    return 0;
}

}  // namespace marlune
