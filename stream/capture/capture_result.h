#pragma once

namespace marlune {

// Outcome of one capture step.
enum class CaptureResult : int {
    NoFrame = 0,   // nothing new, try again
    NewFrame = 1,  // a new NV12 picture is ready
    Reopen = 2,    // drop the capture object and create a new one
    Error = 3,     // the error text says why
};

const char* CaptureResultName(CaptureResult result);

}  // namespace marlune
