#include "platform/errors/win32_error.h"

#include <cerrno>

namespace marlune::platform {

uint32_t Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EBADF:
            return kErrorInvalidHandle;
        case EMFILE:
        case ENFILE:
            return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case EEXIST:
            return kErrorFileExists;
        case EINVAL:
            return kErrorInvalidParameter;
        case EBUSY:
        case EAGAIN:
            return kErrorBusy;
        case ETXTBSY:
            return 32;  // ERROR_SHARING_VIOLATION
        case EROFS:
            return 19;  // ERROR_WRITE_PROTECT
        case EXDEV:
            return 17;  // ERROR_NOT_SAME_DEVICE
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EFBIG:
            return kErrorFileTooLarge;
        case ENAMETOOLONG:
            return 206;  // ERROR_FILENAME_EXCED_RANGE
        case ENOTEMPTY:
            return 145;  // ERROR_DIR_NOT_EMPTY
        case EPIPE:
            return 109;  // ERROR_BROKEN_PIPE
        case ENODEV:
        case ENXIO:
            return 21;  // ERROR_NOT_READY
        case EIO:
            return 1117;  // ERROR_IO_DEVICE
        case ELOOP:
            return 1921;  // ERROR_CANT_RESOLVE_FILENAME
        case ETIMEDOUT:
            return kErrorTimeout;
        case ECANCELED:
            return kErrorCancelled;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace marlune::platform
