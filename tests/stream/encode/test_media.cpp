/*
 * Draws synthetic NV12 pictures and judges encoded streams by running ffmpeg and ffprobe on them.
 * The pictures depend only on size and frame index, their irregular parts coming from Hash, so a
 * test can draw the same frame again and get the same bytes. A typical check writes the stream
 * into a TempDir, counts its frames with StrictlyDecodedFrames, then compares DecodeToNv12 with
 * the joined source pictures through Psnr. Failures of the tools come back as -1 or an empty
 * vector, which the callers' expectations then reject.
 */
#include "tests/stream/encode/test_media.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace marlune::test {

namespace {

// A stateless integer mixer: nearby inputs give unrelated outputs, and the unsigned
// multiplications wrap by definition.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

// Paints a rectangle clipped to the picture. Chroma starts at w * h and has half the rows, each w
// bytes long with U and V alternating, so a rectangle at x 32 and 24 wide covers luma columns 32
// to 55 and chroma pairs 16 to 27. Width and height are expected to be even.
void FillRect(std::vector<uint8_t>& f, int w, int h, int x0, int y0, int rw, int rh, uint8_t y,
              uint8_t u, uint8_t v) {
    for (int yy = std::max(0, y0); yy < std::min(h, y0 + rh); ++yy)
        for (int xx = std::max(0, x0); xx < std::min(w, x0 + rw); ++xx)
            f[static_cast<size_t>(yy) * w + xx] = y;
    uint8_t* chroma = f.data() + static_cast<size_t>(w) * h;
    for (int yy = std::max(0, y0) / 2; yy < std::min(h, y0 + rh) / 2; ++yy)
        for (int xx = std::max(0, x0) / 2; xx < std::min(w, x0 + rw) / 2; ++xx) {
            chroma[static_cast<size_t>(yy) * w + 2 * xx] = u;
            chroma[static_cast<size_t>(yy) * w + 2 * xx + 1] = v;
        }
}

}  // namespace

// Text: lines of words made of glyphs from a small alphabet, dark on light.
void DrawText(std::vector<uint8_t>& f, int w, int h, int x0, int y0, int tw, int th, int seed,
              int scroll) {
    // Text lines are 12 rows apart with glyphs 8 rows tall. Only luma is written, so the text
    // keeps the chroma of whatever was painted before.
    for (int line = 0; line * 12 < th - 10; ++line) {
        const int top = y0 + line * 12 - scroll % 12;
        if (top < y0 || top + 8 > std::min(h, y0 + th))
            continue;
        const int textLine = line + scroll / 12;
        int x = x0 + 6;
        int word = 0;
        while (x + 6 < std::min(w, x0 + tw)) {
            // The words depend on the text line and not on the screen line, so a line keeps its
            // wording while it moves up the screen.
            const uint32_t r = Hash(static_cast<uint32_t>(seed * 7919 + textLine * 131 + word));
            const int letters = 2 + static_cast<int>(r % 7);
            for (int l = 0; l < letters && x + 6 < std::min(w, x0 + tw); ++l, x += 6) {
                // The remainder limits the alphabet to 40 glyph patterns. Each is a 32-bit number
                // whose bits are the 4 by 8 pixels of the glyph, row by row.
                const uint32_t glyph = Hash(1000 + (Hash(r + l) % 40));
                for (int dy = 0; dy < 8; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        if ((glyph >> ((dy * 4 + dx) % 32)) & 1)
                            f[static_cast<size_t>(top + dy) * w + x + dx] = 35;
            }
            x += 6;
            ++word;
        }
    }
}

std::vector<uint8_t> DesktopFrame(int w, int h, int index) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    FillRect(f, w, h, 0, 0, w, h, 90, 150, 110);  // desktop background
    for (int win = 0; win < 2; ++win) {
        // At 640 by 360 the windows start at (64, 45) and (277, 117), each 320 by 180, so the
        // second one covers part of the first.
        const int x0 = w / 10 + win * w / 3;
        const int y0 = h / 8 + win * h / 5;
        const int ww = w / 2;
        const int wh = h / 2;
        FillRect(f, w, h, x0, y0, ww, wh, 225, 128, 128);     // window body
        FillRect(f, w, h, x0, y0, ww, h / 20, 60, 160, 120);  // title bar
        DrawText(f, w, h, x0, y0 + h / 16, ww, wh - h / 16, win, 0);
    }
    // The block moves 7 columns and 3 rows a frame and wraps before it would leave the picture.
    // The floor of 1 avoids a remainder by zero or a negative number in pictures of 32 pixels or
    // less.
    const int cx = (index * 7) % std::max(1, w - 32);
    const int cy = (index * 3) % std::max(1, h - 32);
    FillRect(f, w, h, cx, cy, 24, 24, 200, 90, 200);
    return f;
}

std::vector<uint8_t> BusyFrame(int w, int h, int index) {
    // A full-screen document scrolling by a few rows every frame.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    FillRect(f, w, h, 0, 0, w, h, 225, 128, 128);
    DrawText(f, w, h, 0, 0, w, h, 3, index * 5);
    // A video playing in a band across the middle: gradients with grain.
    for (int y = h / 3; y < 2 * h / 3; ++y)
        for (int x = 0; x < w; ++x) {
            // The gradient moves 9 columns a frame and spans 60 to 250; with grain of -12 to 12 on
            // top it can pass the limited range, hence the clamp to 16 to 235.
            const int base = 60 + ((x + index * 9) % 256) / 2 + (y % 64);
            // The frame index is part of the hash, so the grain changes with every picture and
            // cannot simply be carried over from the previous one.
            const int grain =
                static_cast<int>(Hash(static_cast<uint32_t>(y * 7717 + x * 31 + index * 104729)) %
                                 25) -
                12;
            f[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp(base + grain, 16, 235));
        }
    return f;
}

// The units point into data and own nothing, so the buffer must outlive them. Bytes before the
// first start code are skipped, and without any start code the result is empty.
std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size, bool hevc) {
    std::vector<NalUnit> units;
    size_t i = 0;
    auto startCode = [&](size_t at, size_t* len) {
        if (at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
            *len = 3;
            return true;
        }
        // Trying the four-byte form at its first zero keeps that zero from being counted as the
        // last byte of the unit before.
        if (at + 4 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 &&
            data[at + 3] == 1) {
            *len = 4;
            return true;
        }
        return false;
    };
    size_t len = 0;
    while (i < size && !startCode(i, &len))
        ++i;
    while (i < size) {
        // len still belongs to the start code at i here; the search below overwrites it with the
        // length of the next one, ready for the next round.
        const size_t begin = i + len;
        size_t j = begin;
        while (j < size && !startCode(j, &len))
            ++j;
        // Two start codes in a row enclose nothing; skipping that case also guards the read of the
        // header byte.
        if (begin < j) {
            NalUnit unit;
            unit.data = data + begin;
            unit.size = j - begin;
            // H.264 keeps the type in the low five bits, so 0x67 is 7, an SPS. HEVC keeps it in
            // the six bits above the lowest, so 0x40 is 32, a VPS.
            unit.type = hevc ? (data[begin] >> 1) & 0x3f : data[begin] & 0x1f;
            units.push_back(unit);
        }
        i = j;
    }
    return units;
}

// The command goes through the shell, so callers quote their paths. exitCode stays -1 when the
// pipe cannot be opened or the shell did not exit normally.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reading to the end before pclose keeps the child from blocking on a full pipe while we wait
    // for it.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marlune-encode-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. On failure the
    // path stays empty and the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

// dir_ is declared before library_, so the folder exists when its path is passed on and is removed
// only after the library object is gone. The copy takes the name the library object reports, and
// copy_file throws if it fails.
PackagedOpenH264::PackagedOpenH264() : library_(dir_.Path(), OpenH264Library::PackagedDigest()) {
    std::filesystem::copy_file(MARLUNE_OPENH264_PACKAGED_PATH, dir_.File(library_.FileName()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int StrictlyDecodedFrames(const std::string& stream, std::string* output) {
    // Errors are all that ffmpeg prints at this level, so any output counts as a failure even when
    // the exit code is 0.
    const CommandResult decoded = RunCommand(
        "ffmpeg -hide_banner -nostdin -v error -err_detect "
        "explode -i '" +
        stream + "' -f null -");
    *output = decoded.output;
    if (decoded.exitCode != 0 || !decoded.output.empty())
        return -1;
    const CommandResult count = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 '" +
        stream + "'");
    *output = count.output;
    return count.exitCode == 0 ? std::atoi(count.output.c_str()) : -1;
}

std::vector<uint8_t> DecodeToNv12(const std::string& stream) {
    // The raw file lands beside the stream, so a stream inside a TempDir has it cleaned up too.
    const std::string out = stream + ".nv12";
    const CommandResult r =
        RunCommand("ffmpeg -hide_banner -nostdin -v error -i '" + stream +
                   "' -fps_mode passthrough -f rawvideo -pix_fmt nv12 -y '" + out + "'");
    if (r.exitCode != 0)
        return {};
    return ReadFile(out);
}

double Psnr(const std::vector<uint8_t>& source, const std::vector<uint8_t>& decoded) {
    if (source.empty() || source.size() != decoded.size())
        return -1;
    double sum = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const double d = static_cast<double>(source[i]) - decoded[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(source.size());
    // Identical input would divide by zero and gets 99 instead. The 35 dB the tests ask for
    // corresponds to a mean squared error of about 20.6.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace marlune::test
