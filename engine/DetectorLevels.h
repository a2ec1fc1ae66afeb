#pragma once

#include "SaturatorLanes.h"

namespace lumo
{

/** The detectors' levels in dB, many at a time in vector lanes: for each of `arrays` arrays
    and each k below `count`, levels[a][k] = 20 log10 (values[a][k] + 1e-12), for values of 0
    or more. Within 1e-11 dB of the exact value, far inside GainComputer::peakDbTolerance;
    every instruction set gives the same bits. `levels` may be `values`. */
using DetectorLevelsKernel = void (*) (const double* const* values, double* const* levels, int arrays, int count) noexcept;

/** The kernel for an instruction set; the baseline one when `set` is not available here. */
DetectorLevelsKernel detectorLevelsKernel (LaneInstructionSet set) noexcept;

} // namespace lumo
