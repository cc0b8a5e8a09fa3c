#include "apps/ui/qr_penalty.h"

#include <cstdlib>

namespace marlune {

namespace {

constexpr int kRunMinimum = 5;
constexpr int kRunBase = 3;
constexpr int kBlockScore = 3;
constexpr int kFinderScore = 40;
constexpr int kBalanceStep = 10;
// Light modules a finder-like pattern needs on one side, per unit width.
constexpr int kFinderLightSide = 4;

// One row or column of the grid as a line of modules.
struct Line {
    const QrGrid& grid;
    bool column;
    int index;

    int length() const { return column ? grid.height : grid.width; }
    bool At(int i) const { return column ? grid.At(index, i) : grid.At(i, index); }
};

int RunPenaltyOf(const Line& line) {
    int score = 0;
    int run = 0;
    for (int i = 0; i < line.length(); ++i) {
        run = (i > 0 && line.At(i) == line.At(i - 1)) ? run + 1 : 1;
        if (run == kRunMinimum) {
            score += kRunBase;
        } else if (run > kRunMinimum) {
            score += 1;
        }
    }
    return score;
}

// The line's run lengths, starting and ending with a light run; the light
// runs at the ends reach into the light surroundings, so they count as long
// enough for any pattern.
std::vector<long> LightBoundedRuns(const Line& line) {
    const long outside = 4L * line.length() + kFinderLightSide;
    std::vector<long> runs{outside};
    bool dark = false;
    for (int i = 0; i < line.length(); ++i) {
        if (line.At(i) == dark) {
            ++runs.back();
        } else {
            dark = !dark;
            runs.push_back(1);
        }
    }
    if (dark) {
        runs.push_back(0);
    }
    runs.back() += outside;
    return runs;
}

int FinderPenaltyOf(const Line& line) {
    const std::vector<long> runs = LightBoundedRuns(line);
    int score = 0;
    // runs[i] is light for even i; a pattern is the dark runs i+1 .. i+5.
    for (size_t i = 0; i + 6 < runs.size(); i += 2) {
        const long n = runs[i + 1];
        const bool core =
            runs[i + 2] == n && runs[i + 3] == 3 * n && runs[i + 4] == n && runs[i + 5] == n;
        if (!core) {
            continue;
        }
        const long before = runs[i];
        const long after = runs[i + 6];
        score += (before >= kFinderLightSide * n && after >= n) ? kFinderScore : 0;
        score += (after >= kFinderLightSide * n && before >= n) ? kFinderScore : 0;
    }
    return score;
}

template <typename Rule>
int OverLines(const QrGrid& grid, Rule rule) {
    int score = 0;
    for (int y = 0; y < grid.height; ++y) {
        score += rule(Line{grid, false, y});
    }
    for (int x = 0; x < grid.width; ++x) {
        score += rule(Line{grid, true, x});
    }
    return score;
}

}  // namespace

int QrRunPenalty(const QrGrid& grid) {
    return OverLines(grid, RunPenaltyOf);
}

int QrFinderPenalty(const QrGrid& grid) {
    return OverLines(grid, FinderPenaltyOf);
}

int QrBlockPenalty(const QrGrid& grid) {
    int score = 0;
    for (int y = 0; y + 1 < grid.height; ++y) {
        for (int x = 0; x + 1 < grid.width; ++x) {
            const bool c = grid.At(x, y);
            if (c == grid.At(x + 1, y) && c == grid.At(x, y + 1) && c == grid.At(x + 1, y + 1)) {
                score += kBlockScore;
            }
        }
    }
    return score;
}

int QrBalancePenalty(const QrGrid& grid) {
    const long total = static_cast<long>(grid.width) * grid.height;
    if (total == 0) {
        return 0;
    }
    long dark = 0;
    for (uint8_t module : grid.dark) {
        dark += module ? 1 : 0;
    }
    const long distance = std::labs(20 * dark - 10 * total);
    const long steps = (distance + total - 1) / total;  // ceiling
    return static_cast<int>(kBalanceStep * (steps - 1));
}

int QrPenalty(const QrGrid& grid) {
    return QrRunPenalty(grid) + QrBlockPenalty(grid) + QrFinderPenalty(grid) +
           QrBalancePenalty(grid);
}

}  // namespace marlune
