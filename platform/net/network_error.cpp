#include "platform/net/network_error.h"

#include <errno.h>

namespace marlune::platform {

uint32_t NetErrorForErrno(int error) {
    switch (error) {
        case ETIMEDOUT:
        case EAGAIN:
            return kNetErrorTimeout;
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
            return kNetErrorCannotConnect;
        case 0:
            return kNetErrorInternal;
        default:
            return kNetErrorConnectionError;
    }
}

}  // namespace marlune::platform
