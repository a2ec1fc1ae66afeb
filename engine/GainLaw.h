#pragma once

#include <array>

namespace lumo::gainLaw
{

// The weight drives the signal up by a fixed number of dB per weight unit into the compressor;
// a make-up table, by weight and by learned part level, says how much of that the compressed
// signal needs back. The trim is the make-up less the drive.

inline constexpr double drivePerWeightDb = 0.27;
inline constexpr double maxWeight = 100.0;

/** The table's level rows, -36 to -6 dB in steps of 6 dB. */
inline constexpr int levelRows = 6;
inline constexpr double lowestRowDb = -36.0;
inline constexpr double rowSpacingDb = 6.0;

/** The make-up table's values at one weight: one value (dB) per level row. */
using MakeUpColumn = std::array<double, levelRows>;

/** The drive (dB) at a weight. */
inline double driveDb (double weight) noexcept { return drivePerWeightDb * weight; }

/** The make-up table interpolated along the weight (clamped to 0..100). */
MakeUpColumn makeUpColumn (double weight) noexcept;

/** A column interpolated along the part level (clamped to the table's rows). */
double makeUpAtLevel (const MakeUpColumn& column, double partLevelDb) noexcept;

/** The trim (dB) at a weight and a part level: the make-up less the drive. */
inline double trimDb (double weight, double partLevelDb) noexcept
{
    return makeUpAtLevel (makeUpColumn (weight), partLevelDb) - driveDb (weight);
}

} // namespace lumo::gainLaw
