#pragma once
// The standard's penalty rules for choosing a QR mask, over a grid of
// modules; the area outside the grid counts as light.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlune {

struct QrGrid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dark;  // row by row, 1 for a dark module

    bool At(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x] != 0; }
};

// Runs of five or more same-coloured modules in a row or column: 3, plus 1
// for each module beyond five.
int QrRunPenalty(const QrGrid& grid);
// 3 for each 2 x 2 block of one colour.
int QrBlockPenalty(const QrGrid& grid);
// 40 for each 1:1:3:1:1 dark-light pattern with four light modules on a side.
int QrFinderPenalty(const QrGrid& grid);
// 10 for each 5 % step of the dark share away from half.
int QrBalancePenalty(const QrGrid& grid);
int QrPenalty(const QrGrid& grid);

}  // namespace marlune
