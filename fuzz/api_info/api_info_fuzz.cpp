// The API block reader takes whatever a shared memory object holds: it must
// never crash, and what it accepts must be exactly what the writer makes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sessions/api_block.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ep = ParseApiInfo(text);
    if (ep) {
        if (ep->port < 1024 || ep->token.size() != 64)
            std::abort();
        // The only accepted forms differ from the written one by leading zeros.
        auto again = ParseApiInfo(ApiInfoText(ep->port, ep->token));
        if (!again || again->port != ep->port || again->token != ep->token)
            std::abort();
    }
    return 0;
}

}  // namespace marlune
