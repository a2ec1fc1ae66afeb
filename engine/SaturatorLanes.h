#pragma once

#include <cstdint>

namespace lumo
{

/** Many independent solves of the gain stage's saturating element, four at a time in vector
    lanes.

    For each i below `count`: y[i] solves y + k (tanh (0.6 y + 0.15) - c) = input[i] at the
    reduction b[i] (k = b / (0.6 (1 - c^2)), c = tanh 0.15) by Newton's method from guess[i],
    with the step of Saturator::output, for at most 12 steps. It stops once the error left after
    a step, bounded through the quadratic convergence of Newton's method, is within the scalar
    solver's tolerance of (|y| + 1) 1e-13. Each solve also gets the antiderivative
    F (input[i], y[i]) of Saturator::antiderivativeAt and the partial derivatives of y in the
    input and in b, which give the next solves their starting points. converged[i] is 0 when
    the 12 steps ran out first. A lane with b = 0 gives y = input.
*/
struct SaturatorBatch
{
    const double* input = nullptr;
    const double* guess = nullptr;
    const double* b = nullptr;
    int count = 0;

    double* y = nullptr;
    double* antiderivative = nullptr;
    double* slope = nullptr;          // dy / d input; not computed when null
    double* reductionSlope = nullptr; // dy / db; with slope
    std::uint8_t* converged = nullptr;

    int expectedSteps = 1; // steps taken before testing whether all lanes have converged
};

/** Which implementation solves the lanes. Every one gives the same bits. */
enum class LaneInstructionSet
{
    baseline, // x86-64 SSE2, or plain code elsewhere
    avx2,
    avx512 // AVX-512 F and DQ
};

using SaturatorBatchSolver = void (*) (const SaturatorBatch&) noexcept;

/** The engine's work on many independent values at once, for one instruction set. */
struct LaneKernels
{
    SaturatorBatchSolver solveSaturator;
    void (*exp) (const double* x, double* y, int count) noexcept; // y = e^x, x in [-700, 700]
    void (*log) (const double* x, double* y, int count) noexcept; // y = ln x, x positive and normal
};

/** The kernels for an instruction set; the baseline ones when `set` is not available here. */
const LaneKernels& laneKernels (LaneInstructionSet set) noexcept;

/** The best instruction set this processor runs. */
LaneInstructionSet bestLaneInstructionSet() noexcept;

bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept;

} // namespace lumo
