#include "platform/log/debug_output.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace marlune::platform {

void WriteDebugOutput(std::string_view text) {
    std::string line = "marlune: ";
    line.append(text);
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to write: diagnostics are best effort
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace marlune::platform
