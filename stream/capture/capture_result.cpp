#include "stream/capture/capture_result.h"

namespace marlune {

const char* CaptureResultName(CaptureResult result) {
    switch (result) {
        case CaptureResult::NoFrame:
            return "NoFrame";
        case CaptureResult::NewFrame:
            return "NewFrame";
        case CaptureResult::Reopen:
            return "Reopen";
        case CaptureResult::Error:
            return "Error";
    }
    return "Error";
}

}  // namespace marlune
