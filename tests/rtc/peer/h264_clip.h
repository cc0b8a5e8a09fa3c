// An H.264 clip for the media tests and benchmarks, made by the ffmpeg
// command line (libx264, baseline, a moving test pattern with a frame
// counter) and split into access units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlune {

struct AccessUnit {
    std::vector<uint8_t> data;
    bool key = false;
};

struct ClipFormat {
    int width = 640;
    int height = 360;
    int frames = 150;      // at 30 frames per second
    int bitrate_kbps = 0;  // with noise to reach it; 0: the encoder's default quality
};

// The clip's access units; on failure error says why (and the list may be
// short or empty).
std::vector<AccessUnit> MakeH264Clip(const ClipFormat& format, std::string* error);

}  // namespace marlune
