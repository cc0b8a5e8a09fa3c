// Capture-to-encoded latency per frame of each encoder at 1080p30 and 1080p60,
// side by side with the ffmpeg command line encoding the same frames with the
// same settings. The command line shows no per-frame latency, so its figure is
// its wall time per frame; the ratio compares our p50 with it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/machine_load.h"
#include "stream/encode/mf_encoder.h"
#include "stream/encode/openh264_library.h"
#include "tests/stream/encode/test_media.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

// Encodes one fixed sequence of pictures with each encoder at each frame rate, collecting a
// latency whenever the encoder calls the sink, then has ffmpeg encode the same sequence from a
// file. Main builds the pictures in memory and writes them out once, so both sides read equal
// input. Percentile then reduces the latencies to p50 and p95: it sorts a copy and takes the
// element at p times the count, so 240 values at 0.50 give index 120. It needs at least one value,
// which Main checks first. An encoder that cannot open is reported and skipped.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// One row of the table. The texture flag decides both whether the encoder is opened with a video
// device and whether frames go in as textures or from memory; a null reference prints dashes for
// ffmpeg.
struct Encoder {
    const char* name;
    bool texture;
    const char* reference;  // ffmpeg arguments, or null
};

}  // namespace

int Main() {
    using namespace marlune;
    // The 24 distinct pictures are cycled ten times to make 240 frames, which keeps the memory and
    // the source file small.
    const int w = 1920, h = 1080, frames = 240, distinct = 24;
    test::TempDir dir;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> raw;
    for (int i = 0; i < distinct; ++i) {
        // Even indexes are desktop pictures and odd ones busy pictures, so the content changes
        // with each frame.
        pictures.push_back(i % 2 ? test::BusyFrame(w, h, i) : test::DesktopFrame(w, h, i));
        // Appended in the order the encoders get them, so ffmpeg reads the same sequence.
        raw.insert(raw.end(), pictures.back().begin(), pictures.back().end());
    }
    test::WriteFile(dir.File("src.nv12"), raw);

    OpenH264Library openh264(dir.Path(), OpenH264Library::PackagedDigest());
    // The library is put in the folder given to openh264 above, under the file name that object
    // reports, before an encoder is opened.
    std::filesystem::copy_file(MARLUNE_OPENH264_PACKAGED_PATH, dir.File(openh264.FileName()));

    const Encoder encoders[] = {
        {"h264_mf_software", false,
         "-c:v libx264 -preset superfast -tune zerolatency -bf 0 -x264-params "
         "repeat-headers=1:scenecut=0"},
        {"h264_mf", true,
         "-c:v libx264 -preset superfast -tune zerolatency -bf 0 -x264-params "
         "repeat-headers=1:scenecut=0"},
        {"hevc_mf", true,
         "-c:v libx265 -preset superfast -tune zerolatency -x265-params "
         "repeat-headers=1:bframes=0:open-gop=0:frame-threads=1:log-level=error"},
        {"h264_openh264", false, nullptr},
    };
    std::printf("%-18s %5s %10s %10s %12s %8s %s\n", "encoder", "fps", "p50 ms", "p95 ms",
                "ffmpeg ms/f", "ratio", "p95 within a frame");
    for (int fps : {30, 60}) {
        for (const Encoder& e : encoders) {
            // A new encoder for each rate and row, so nothing carries over from the previous
            // measurement.
            MfEncoder encoder(platform::SystemTransformCatalog(), openh264);
            platform::VideoDevice* device =
                e.texture ? platform::SystemVideoDevice().get() : nullptr;
            // The 4000000 here corresponds to the -b:v 4M given to ffmpeg; change both together or
            // the comparison no longer holds.
            if (const platform::Result<void> opened =
                    encoder.Open(device, e.name, w, h, fps, 4000000, nullptr, 2);
                !opened) {
                std::printf("%-18s %5d open failed: %s\n", e.name, fps, opened.error().c_str());
                continue;
            }
            platform::Nv12Texture texture(platform::SystemVideoDevice().get(), w, h, false);
            std::vector<double> latencies;
            for (int i = 0; i < frames; ++i) {
                const auto& picture = pictures[i % distinct];
                // Taken before the upload, so the latency of a texture encoder includes copying
                // the picture to the device.
                const auto captured = Clock::now();
                // A device picture is copied from the capture's own memory first.
                if (e.texture)
                    texture.Upload(picture.data(), w);
                auto sink = [&](const EncodedFrame&) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - captured).count());
                };
                // Timestamps count in 1/90000 s: successive frames are 3000 apart at 30 fps and
                // 1500 apart at 60.
                const uint32_t ts = static_cast<uint32_t>(i * 90000 / fps);
                const platform::Result<void> encoded =
                    e.texture ? encoder.EncodeTexture(&texture, ts, i == 0, sink, false)
                              : encoder.EncodeCpuFrame(picture.data(), ts, i == 0, sink, false);
                // Stops feeding this encoder, but latencies collected before the failure are still
                // reported below.
                if (!encoded) {
                    std::printf("%-18s encode failed: %s\n", e.name, encoded.error().c_str());
                    break;
                }
            }
            // Percentile cannot take an empty list: its size minus one would wrap around.
            if (latencies.empty())
                continue;
            const double p50 = Percentile(latencies, 0.50);
            const double p95 = Percentile(latencies, 0.95);
            double reference = 0;
            if (e.reference) {
                // -stream_loop counts the repeats after the first pass, so 240 / 24 - 1 = 9 gives
                // ten passes and 240 frames. Without -re ffmpeg reads as fast as it can, so the
                // frame rate does not hold it back, and the null output discards the result.
                const std::string cmd =
                    "ffmpeg -hide_banner -nostdin -v error -f rawvideo -pix_fmt nv12 -s 1920x1080 "
                    "-r " +
                    std::to_string(fps) + " -stream_loop " + std::to_string(frames / distinct - 1) +
                    " -i '" + dir.File("src.nv12") + "' " + e.reference +
                    " -b:v 4M -maxrate 4M -bufsize 2M -g " + std::to_string(fps * 4) + " -f null -";
                // The wall time covers the whole command, so starting ffmpeg and reading the file
                // are spread over the 240 frames.
                const auto start = Clock::now();
                const auto r = test::RunCommand(cmd);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // If ffmpeg is missing or fails, the reference stays 0 and its two columns show a
                // dash.
                if (r.exitCode == 0)
                    reference = ms / frames;
            }
            // The last verdict compares p95 with one frame's duration, 33.3 ms at 30 fps and 16.7
            // ms at 60. The strings cut by substr are temporaries that live until printf returns,
            // so their c_str pointers stay valid for the call.
            std::printf("%-18s %5d %10.2f %10.2f %12s %8s %-4s (%s)\n", e.name, fps, p50, p95,
                        reference > 0 ? std::to_string(reference).substr(0, 6).c_str() : "-",
                        reference > 0 ? std::to_string(p50 / reference).substr(0, 5).c_str() : "-",
                        p95 <= 1000.0 / fps ? "yes" : "no", bench::MachineLoad().c_str());
        }
    }
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
