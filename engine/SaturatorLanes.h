#pragma once

namespace lumo
{

/** Up to four solves of the gain stage's saturating element at one reduction b, side by side.

    For each lane i: y[i] solves y + k (tanh (0.6 y + 0.15) - c) = input[i] by Newton's method
    from guess[i] (the same step and stopping rule as Saturator::output, at most 12 steps), and
    the lane also gets the antiderivative F (input[i], y[i]) of Saturator::antiderivativeAt and
    the partial derivatives of y in the input and in b, for the next sample's guesses.

    Lanes beyond `count` are computed on whatever they hold and ignored.
*/
struct SaturatorLanes
{
    static constexpr int width = 4;

    alignas (32) double input[width] {};
    alignas (32) double guess[width] {};
    double b = 0.0;
    int count = 0;

    alignas (32) double y[width] {};
    alignas (32) double antiderivative[width] {};
    alignas (32) double slope[width] {};          // dy / d input
    alignas (32) double reductionSlope[width] {}; // dy / db
    bool converged = false;                       // every used lane met the stopping rule
};

/** Which implementation solves the lanes. Every one gives the same bits. */
enum class LaneInstructionSet
{
    baseline, // x86-64 SSE2, or plain code elsewhere
    avx2
};

using SaturatorLanesSolver = void (*) (SaturatorLanes&) noexcept;

/** The solver for an instruction set; the baseline one when `set` is not available here. */
SaturatorLanesSolver saturatorLanesSolver (LaneInstructionSet set) noexcept;

/** The best instruction set this processor runs. */
LaneInstructionSet bestLaneInstructionSet() noexcept;

bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept;

} // namespace lumo
