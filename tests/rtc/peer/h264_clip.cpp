/*
 * Runs the ffmpeg command line to encode a generated test pattern into a temporary raw H.264 file,
 * then cuts that byte stream into access units held in memory. The encoder is told to start each
 * access unit with a delimiter, and the split relies on it. Each piece is scanned for an IDR slice
 * to set its key flag. The temporary directory is gone by the time the units are returned.
 */
#include "tests/rtc/peer/h264_clip.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace marlune {

namespace {

// Matches the three-byte start code 0 0 1, which is also the tail of the four-byte form, so either
// is found. The low five bits of the next byte are the NAL type: 0x65 & 0x1F is 5, an IDR slice,
// while 0x67 gives 7, a parameter set, and the scan goes on.
bool IsKey(const std::vector<uint8_t>& unit) {
    for (size_t i = 0; i + 4 < unit.size(); i++) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<AccessUnit> MakeH264Clip(const ClipFormat& format, std::string* error) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/peer_clip_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *error = "mkdtemp failed";
        return {};
    }
    std::string file = std::string(dir) + "/clip.h264";
    std::string source = "testsrc=size=" + std::to_string(format.width) + "x" +
                         std::to_string(format.height) + ":rate=30";
    // An access unit delimiter in front of every access unit marks where to
    // split.
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     source,
                                     "-frames:v",
                                     std::to_string(format.frames),
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-tune",
                                     "zerolatency",
                                     "-profile:v",
                                     "baseline",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "60",
                                     "-bf",
                                     "0",
                                     "-x264-params",
                                     "aud=1:repeat-headers=1"};
    // These options must come before the output file, since ffmpeg applies options to the file
    // that follows them. A bitrate of 2000 gives a 200k buffer, a tenth of a second at that rate.
    if (format.bitrate_kbps > 0) {
        std::string rate = std::to_string(format.bitrate_kbps) + "k";
        // Noise keeps the pattern from compressing below the rate (filler
        // data would not do: it is not sent).
        args.insert(args.end(), {"-vf", "noise=alls=30:allf=t", "-b:v", rate, "-maxrate", rate,
                                 "-bufsize", std::to_string(format.bitrate_kbps / 10) + "k"});
    }
    args.insert(args.end(), {"-f", "h264", file});
    // argv borrows the strings' own buffers, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    // A failed spawn skips waitpid, as there is no child to reap. A nonzero status covers both an
    // error exit and death by a signal.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
        *error = "ffmpeg could not encode the clip";
        std::filesystem::remove_all(dir);
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    std::vector<AccessUnit> units;
    const uint8_t aud[] = {0, 0, 0, 1, 9};
    for (auto at = bytes.begin(); at != bytes.end();) {
        // Searching from at + 1 skips the delimiter that opens the current unit; from at itself,
        // next would equal at and the loop would never advance. With no further delimiter, next is
        // the end and the last unit takes the rest.
        auto next = std::search(at + 1, bytes.end(), std::begin(aud), std::end(aud));
        AccessUnit unit;
        unit.data.assign(at, next);
        unit.key = IsKey(unit.data);
        units.push_back(std::move(unit));
        at = next;
    }
    // A wrong count sets error but still returns the units, so callers should test error, not
    // emptiness.
    if (units.size() != static_cast<size_t>(format.frames)) {
        *error = "the clip has " + std::to_string(units.size()) + " access units";
    }
    return units;
}

}  // namespace marlune
