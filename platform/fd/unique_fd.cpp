#include "platform/fd/unique_fd.h"

#include <unistd.h>

namespace marlune::platform {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace marlune::platform
