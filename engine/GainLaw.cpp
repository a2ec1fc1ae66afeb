#include "GainLaw.h"

#include <algorithm>

namespace lumo::gainLaw
{

namespace
{
    // Make-up gain (dB) added back for a part of a given level (rows) at a given weight
    // (columns, weight 0 to 100 in steps of 10).
    constexpr int weightColumns = 11;
    constexpr double weightPerColumn = maxWeight / (weightColumns - 1);
    constexpr double makeUpTableDb[levelRows][weightColumns] = {
        { 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.15, 0.61, 1.45, 2.64 },
        { 0.00, 0.00, 0.00, 0.00, 0.01, 0.23, 0.77, 1.68, 2.94, 4.41, 6.00 },
        { 0.00, 0.00, 0.03, 0.32, 0.94, 1.94, 3.25, 4.75, 6.36, 8.05, 9.80 },
        { 0.07, 0.42, 1.13, 2.21, 3.57, 5.10, 6.73, 8.44, 10.19, 11.95, 13.71 },
        { 1.33, 2.49, 3.90, 5.46, 7.11, 8.82, 10.58, 12.34, 14.09, 15.80, 17.42 },
        { 4.30, 5.89, 7.55, 9.28, 11.04, 12.80, 14.54, 16.23, 17.80, 19.10, 19.83 },
    };

    constexpr double rowLevelDb (int row) noexcept { return lowestRowDb + rowSpacingDb * row; }
} // namespace

MakeUpColumn makeUpColumn (double weight) noexcept
{
    // The column position, as the product the table has always been read with (w 0.01 10).
    const double u = std::clamp (weight, 0.0, maxWeight) * 0.01 * weightPerColumn;
    const int col = std::min (static_cast<int> (u), weightColumns - 2);
    const double fu = u - col;
    MakeUpColumn column {};

    for (int j = 0; j < levelRows; ++j)
        column[static_cast<std::size_t> (j)] = makeUpTableDb[j][col] + fu * (makeUpTableDb[j][col + 1] - makeUpTableDb[j][col]);

    return column;
}

double makeUpAtLevel (const MakeUpColumn& column, double partLevelDb) noexcept
{
    // The row is the number of row levels above the lowest that lie below the level.
    const double level = std::clamp (partLevelDb, rowLevelDb (0), rowLevelDb (levelRows - 1));
    int row = 0;

    for (int j = 1; j < levelRows - 1; ++j)
        row += level > rowLevelDb (j) ? 1 : 0;

    const double fLevel = (level - rowLevelDb (row)) / rowSpacingDb;
    const double a = column[static_cast<std::size_t> (row)];
    const double b = column[static_cast<std::size_t> (row + 1)];
    return a + fLevel * (b - a);
}

} // namespace lumo::gainLaw
