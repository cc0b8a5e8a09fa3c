#pragma once
// Video adapters, devices and NV12 surfaces. On this platform a surface is
// plain memory owned by a device; adapters are enumerated through a source
// that tests replace to model several GPUs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlune::platform {

struct AdapterLuid {
    uint32_t high = 0;
    uint32_t low = 0;
    bool operator==(const AdapterLuid&) const = default;
};

struct VideoAdapterInfo {
    uint32_t index = 0;
    AdapterLuid luid;
    uint32_t vendorId = 0;
    bool software = false;
    std::string description;
};

class VideoDevice;

// An NV12 picture: width x height luma rows followed by height/2 rows of
// interleaved chroma, all with the same pitch.
class Nv12Texture {
  public:
    Nv12Texture(VideoDevice* device, int width, int height, bool cpuRead);

    VideoDevice* Device() const { return device_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return width_; }
    bool CpuReadable() const { return cpuRead_; }
    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }

    // Copies a whole picture of the same size; false when the sizes differ.
    bool CopyFrom(const Nv12Texture& source);
    // Uploads rows of a mapped picture with the given pitch.
    void Upload(const uint8_t* data, int pitch);
    // Exchanges pictures with a surface of the same size without copying;
    // false when the sizes differ.
    bool Swap(Nv12Texture& other);
    // Takes a whole picture of the same size by exchanging storage with
    // bytes; false when the sizes differ.
    bool Exchange(std::vector<uint8_t>* bytes);
    // Uploads a picture whose planes lie apart.
    void UploadPlanes(const uint8_t* y, int yPitch, const uint8_t* uv, int uvPitch);

  private:
    VideoDevice* device_;
    int width_;
    int height_;
    bool cpuRead_;
    std::vector<uint8_t> bytes_;
};

class VideoDevice {
  public:
    explicit VideoDevice(VideoAdapterInfo adapter) : adapter_(std::move(adapter)) {}
    virtual ~VideoDevice() = default;

    const VideoAdapterInfo& Adapter() const { return adapter_; }
    // Multithread protection is a property of every device here; kept so the
    // callers can state that they need it.
    void EnableMultithreadProtection() { multithreadProtected_ = true; }
    bool MultithreadProtected() const { return multithreadProtected_; }

    // Returns null with a status when the device cannot make the surface.
    virtual std::unique_ptr<Nv12Texture> CreateTexture(int width, int height, bool cpuRead,
                                                       int32_t* status);

  private:
    VideoAdapterInfo adapter_;
    bool multithreadProtected_ = false;
};

class VideoAdapterSource {
  public:
    virtual ~VideoAdapterSource() = default;
    // False past the last adapter.
    virtual bool EnumAdapter(uint32_t index, VideoAdapterInfo* out) = 0;
    // Null with a status when no video-capable device can be made.
    virtual std::shared_ptr<VideoDevice> CreateDevice(const VideoAdapterInfo& adapter,
                                                      int32_t* status) = 0;
};

// The machine's adapters: one adapter whose encoders run on the CPU.
VideoAdapterSource& SystemVideoAdapters();
// The device capture and encoders share on the system adapter.
std::shared_ptr<VideoDevice> SystemVideoDevice();

}  // namespace marlune::platform
