/*
 * Wraps one libswscale context that resizes NV12 pictures between two fixed sizes. Create
 * validates the sizes and builds the context, Scale runs it on caller-owned buffers, and the
 * destructor frees it. Scale gets only pitches, so the buffers must match the sizes given to
 * Create.
 */
#include "platform/codec/nv12_scaler.h"

#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

namespace marlune::platform {

namespace {

// NV12 stores one chroma pair per 2x2 block of pixels, so odd sizes would leave a partial block:
// 1280x720 passes, 1280x721 does not.
bool UsableSize(int width, int height) {
    return width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0;
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

Result<std::unique_ptr<Nv12Scaler>> Nv12Scaler::Create(int sourceWidth, int sourceHeight, int width,
                                                       int height) {
    const std::string what =
        "Scale NV12 " + SizeText(sourceWidth, sourceHeight) + " to " + SizeText(width, height);
    if (!UsableSize(sourceWidth, sourceHeight) || !UsableSize(width, height))
        return Error{what + ": invalid size"};
    SwsContext* context = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_NV12, width, height,
                                         AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr, nullptr);
    if (!context)
        return Error{what};
    // From here the scaler owns the context. The constructor is private, which rules out
    // make_unique.
    return std::unique_ptr<Nv12Scaler>(
        new Nv12Scaler(context, sourceWidth, sourceHeight, width, height));
}

Nv12Scaler::Nv12Scaler(SwsContext* context, int sourceWidth, int sourceHeight, int width,
                       int height)
    : context_(context),
      sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height) {}

Nv12Scaler::~Nv12Scaler() {
    sws_freeContext(context_);
}

void Nv12Scaler::Scale(const uint8_t* source, int sourcePitch, uint8_t* target,
                       int targetPitch) const {
    // The chroma plane begins directly after the luma rows: at pitch 1920 and height 1080 its
    // offset is 1920 * 1080 = 2073600 bytes. NV12 has two planes, so the other two slots stay
    // null.
    const uint8_t* const from[] = {
        source, source + static_cast<size_t>(sourcePitch) * sourceHeight_, nullptr, nullptr};
    const int fromPitch[] = {sourcePitch, sourcePitch, 0, 0};
    uint8_t* const to[] = {target, target + static_cast<size_t>(targetPitch) * height_, nullptr,
                           nullptr};
    const int toPitch[] = {targetPitch, targetPitch, 0, 0};
    sws_scale(context_, from, fromPitch, 0, sourceHeight_, to, toPitch);
}

}  // namespace marlune::platform
