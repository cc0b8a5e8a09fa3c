#pragma once
// Helpers shared by the encoder tests: desktop-like NV12 pictures, Annex-B
// parsing, running the ffmpeg tools, and a throwaway folder.

#include <cstdint>
#include <string>
#include <vector>

#include "stream/encode/openh264_library.h"

namespace marlune::test {

// A desktop: flat background, two windows with text-like rows, a cursor-sized
// block that moves with the frame index. Values in BT.709 limited range.
std::vector<uint8_t> DesktopFrame(int width, int height, int index);
// Busy content that needs a high rate: fine detail scrolled every frame.
std::vector<uint8_t> BusyFrame(int width, int height, int index);

struct NalUnit {
    int type = 0;
    const uint8_t* data = nullptr;  // after the start code
    size_t size = 0;
};
std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size, bool hevc);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
CommandResult RunCommand(const std::string& command);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// OpenH264 from the packaged library, installed into a private codec folder.
class PackagedOpenH264 {
  public:
    PackagedOpenH264();
    OpenH264Library& Library() { return library_; }

  private:
    TempDir dir_;
    OpenH264Library library_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Decodes a stream with ffmpeg in its strictest mode and counts its frames
// with ffprobe; -1 (and the tool's words in output) when decoding failed.
int StrictlyDecodedFrames(const std::string& stream, std::string* output);

// Decodes a stream with ffmpeg into raw NV12 frames, one per access unit.
std::vector<uint8_t> DecodeToNv12(const std::string& stream);
// PSNR over all planes of equally long NV12 sequences; -1 when they differ in length.
double Psnr(const std::vector<uint8_t>& source, const std::vector<uint8_t>& decoded);

}  // namespace marlune::test
