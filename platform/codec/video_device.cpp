/*
 * Implements NV12 surfaces as tightly packed memory, plus a single CPU adapter with one shared
 * device. Callers enumerate through SystemVideoAdapters, pass the adapter found to CreateDevice
 * and make textures from the device. Pictures then enter a texture either by copying rows or by
 * exchanging storage with a buffer of equal size.
 */
#include "platform/codec/video_device.h"

#include <cstring>

#include "platform/codec/transform_status.h"

namespace marlune::platform {

Nv12Texture::Nv12Texture(VideoDevice* device, int width, int height, bool cpuRead)
    : device_(device), width_(width), height_(height), cpuRead_(cpuRead) {
    // Luma takes one byte per pixel and chroma half as much again: 4x2 gives 8 + 4 = 12 bytes.
    bytes_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
}

bool Nv12Texture::CopyFrom(const Nv12Texture& source) {
    if (source.width_ != width_ || source.height_ != height_)
        return false;
    std::memcpy(bytes_.data(), source.bytes_.data(), bytes_.size());
    return true;
}

// Only the storage changes hands; device and CPU-read flag stay with each texture. Pointers taken
// earlier from Data() follow the bytes into the other texture.
bool Nv12Texture::Swap(Nv12Texture& other) {
    if (other.width_ != width_ || other.height_ != height_)
        return false;
    bytes_.swap(other.bytes_);
    return true;
}

// On success the caller's vector holds the texture's former picture, so its allocation can be
// reused for the next one.
bool Nv12Texture::Exchange(std::vector<uint8_t>* bytes) {
    if (bytes->size() != bytes_.size())
        return false;
    bytes_.swap(*bytes);
    return true;
}

// One loop covers both planes because they are adjacent and share a pitch: a height of 1080 means
// 1080 + 540 = 1620 rows. Padding beyond the width is dropped.
void Nv12Texture::Upload(const uint8_t* data, int pitch) {
    const int rows = height_ + height_ / 2;
    for (int y = 0; y < rows; ++y)
        std::memcpy(bytes_.data() + static_cast<size_t>(y) * width_,
                    data + static_cast<size_t>(y) * pitch, width_);
}

void Nv12Texture::UploadPlanes(const uint8_t* y, int yPitch, const uint8_t* uv, int uvPitch) {
    for (int row = 0; row < height_; ++row)
        std::memcpy(bytes_.data() + static_cast<size_t>(row) * width_,
                    y + static_cast<size_t>(row) * yPitch, width_);
    // In the packed texture chroma follows the last luma row, whatever the layout of the source
    // planes.
    uint8_t* chroma = bytes_.data() + static_cast<size_t>(width_) * height_;
    for (int row = 0; row < height_ / 2; ++row)
        std::memcpy(chroma + static_cast<size_t>(row) * width_,
                    uv + static_cast<size_t>(row) * uvPitch, width_);
}

std::unique_ptr<Nv12Texture> VideoDevice::CreateTexture(int width, int height, bool cpuRead,
                                                        int32_t* status) {
    if (width < 1 || height < 1) {
        if (status)
            *status = kTransformInvalidArg;
        return nullptr;
    }
    if (status)
        *status = kTransformOk;
    // The texture keeps a plain pointer to this device and does not extend its lifetime.
    return std::make_unique<Nv12Texture>(this, width, height, cpuRead);
}

namespace {

VideoAdapterInfo SystemAdapterInfo() {
    VideoAdapterInfo info;
    info.index = 0;
    // A non-zero identifier keeps this adapter distinct from a default-constructed AdapterLuid.
    info.luid = {0, 1};
    info.description = "CPU";
    return info;
}

class SystemAdapterSource : public VideoAdapterSource {
  public:
    bool EnumAdapter(uint32_t index, VideoAdapterInfo* out) override {
        if (index != 0)
            return false;
        *out = SystemAdapterInfo();
        return true;
    }
    std::shared_ptr<VideoDevice> CreateDevice(const VideoAdapterInfo& adapter,
                                              int32_t* status) override {
        // Only the identifier is compared; index and description play no part in the match.
        if (!(adapter.luid == SystemAdapterInfo().luid)) {
            if (status)
                *status = kTransformFail;
            return nullptr;
        }
        if (status)
            *status = kTransformOk;
        return SystemVideoDevice();
    }
};

}  // namespace

VideoAdapterSource& SystemVideoAdapters() {
    static SystemAdapterSource source;
    return source;
}

// The static is initialised once, even under concurrent first calls, and every caller shares
// ownership of the same device.
std::shared_ptr<VideoDevice> SystemVideoDevice() {
    static std::shared_ptr<VideoDevice> device = std::make_shared<VideoDevice>(SystemAdapterInfo());
    return device;
}

}  // namespace marlune::platform
