#pragma once
// Status codes of the encoder transform layer. They keep the numeric values of
// the platform's media status codes so that error texts carry the familiar
// numbers: 0 is success, negative values are failures.

#include <cstdint>

namespace marlune::platform {

constexpr int32_t kTransformOk = 0;
constexpr int32_t kTransformNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kTransformFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kTransformInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kTransformOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kTransformInvalidMediaType = static_cast<int32_t>(0xC00D36B4u);
constexpr int32_t kTransformNotAccepting = static_cast<int32_t>(0xC00D36B5u);
constexpr int32_t kTransformBufferTooSmall = static_cast<int32_t>(0xC00D36B1u);
constexpr int32_t kTransformNeedMoreInput = static_cast<int32_t>(0xC00D6D72u);
constexpr int32_t kTransformStreamChange = static_cast<int32_t>(0xC00D6D61u);
constexpr int32_t kTransformTypeNotSet = static_cast<int32_t>(0xC00D6D60u);

inline bool TransformSucceeded(int32_t status) {
    return status >= 0;
}

}  // namespace marlune::platform
