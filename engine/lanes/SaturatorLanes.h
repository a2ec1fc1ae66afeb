#pragma once

#include "InstructionSet.h"

#include <cmath>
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

    double* exponential = nullptr; // exp (-2 |0.6 y + 0.15|) at y; not computed when null
};

/** The solution of one saturator solve, the starting point of nearby ones: y at `input` and
    reduction `b`, and its slopes in both; and the point of its last Newton evaluation with that
    point's e = exp (-2 |0.6 y + 0.15|), from which the next solve's first e follows. */
struct SaturatorSolution
{
    bool valid = false;
    double input = 0.0, b = 0.0, y = 0.0, slope = 0.0, reductionSlope = 0.0;
    double evaluatedAt = HUGE_VAL, exponential = 0.0; // none yet: the next e is computed afresh
};

/** Working space of SaturatorChunk: one set per lane kind, `capacity` values each. After a
    saturatorResidues call, atDriven holds each sample's solve at x (or at the midpoint): input,
    y and the slopes of its solution, and the point of its last Newton evaluation with that
    point's e = exp (-2 |0.6 y + 0.15|) and antiderivative correction. */
struct SaturatorLaneSet
{
    static constexpr int capacity = 256;

    alignas (64) double input[capacity];
    alignas (64) double guess[capacity];
    alignas (64) double y[capacity];
    alignas (64) double antiderivative[capacity];
    alignas (64) double slope[capacity];
    alignas (64) double reductionSlope[capacity];
    alignas (64) double evaluatedAt[capacity];
    alignas (64) double exponential[capacity];
    alignas (64) double correction[capacity];
    alignas (64) double unsettled[capacity]; // above 0 where a solve did not settle
    std::uint8_t converged[capacity];
};

/** The gain stage's anti-aliased residues of one channel over up to SaturatorLaneSet::capacity
    samples. For each sample k with driven sample x = driven[k], previous driven sample p
    (driven[k - 1], or `previous` for k = 0) and reduction b = b[k]:
        residue[k] = 0 if b <= 0; else
                     f (m) - m gain[k], m = (x + p) / 2, if |x - p| < 1e-6; else
                     (F (x) - F (p)) / (x - p),
    with f and F of Saturator at b, their small-signal line taken as x gain[k], to within 1e-10
    of the exactly solved value plus rounding.
    The solves at x start from the small-signal line, with a first step in single precision; those
    at p from the solution at p of the sample before (`last` for k = 0), held within bounds of
    the solution. `last` is then updated to the chunk's last solution at x. atPrevious is
    scratch space.
    Returns whether every sample settled. When some did not, converged[k] of atDriven is 0
    where a needed solve did not settle, and the caller recomputes those samples. */
struct SaturatorChunk
{
    /** Reductions b up to this need no solve: to first order in b the element's deviation from
        its small-signal line is -b q (y), with q (y) = (tanh (0.6 y + 0.15) - c) / (0.6 (1 - c^2))
        - y, and the residue is -b times the mean of q over [p, x], which has a closed form.
        The second-order term is b^2 (T T' (x) - x), T = q + y, |T| < 1.96, 0 < T' < 1.03, so
        the closed form is off by at most b^2 (2 + max (|x|, |p|)): below 6e-9 here for any
        driven sample the engine can produce (|x| < 256 times the largest drive, 22.4).
        Where a run holds such reductions, saturatorResiduesWithSmall takes the closed form for
        exactly those samples, in chunks of any length, so that the output does not depend on
        how the samples are split into chunks; b = 0 gives the same bits either way. */
    static constexpr double smallReduction = 1e-6;

    const double* driven = nullptr;
    double previous = 0.0;
    const double* b = nullptr;
    const double* gain = nullptr; // the small-signal gain 1 / (1 + b[k]), to rounding
    int count = 0;
    SaturatorSolution* last = nullptr;
    double* residue = nullptr;
    SaturatorLaneSet* atDriven = nullptr;
    SaturatorLaneSet* atPrevious = nullptr;
    bool allSmall = false; // for saturatorResiduesWithSmall: every b is at most smallReduction
};

using SaturatorBatchSolver = void (*) (const SaturatorBatch&) noexcept;

/** The engine's work on many independent values at once, for one instruction set. */
struct LaneKernels
{
    SaturatorBatchSolver solveSaturator;
    void (*exp) (const double* x, double* y, int count) noexcept;        // y = e^x, x in [-700, 700]
    void (*log) (const double* x, double* y, int count) noexcept;        // y = ln x for positive, normal x; 0 where x <= 0
    bool (*saturatorResidues) (const SaturatorChunk&) noexcept;          // every b above smallReduction or 0
    bool (*saturatorResiduesWithSmall) (const SaturatorChunk&) noexcept; // any b
};

/** The kernels for an instruction set; the baseline ones when `set` is not available here. */
const LaneKernels& laneKernels (LaneInstructionSet set) noexcept;

} // namespace lumo
