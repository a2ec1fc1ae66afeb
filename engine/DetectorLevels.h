#pragma once

#include "SaturatorLanes.h"

namespace lumo
{

/** The gain computer's per-sample levels and reduction targets of a run of samples (see
    GainComputer::Run), many at a time in vector lanes. Levels are 20 log10 (value + 1e-12), for
    values of 0 or more, within 1e-11 dB of the exact value, far inside
    GainComputer::peakDbTolerance; the envelopes' levels are floored at the level floor; the
    targets are the reduction law's of the peaks' levels. Every instruction set gives the same
    bits. */
struct DetectorLevelsRun
{
    const double* peakD;
    const double* peakL;
    const double* mainEnvelope;
    const double* lookAheadEnvelope;
    int count;

    double* target;          // of peakD
    double* peakLDb;
    double* lookAheadTarget; // of peakL
    double* mainEnvelopeDb;
    double* lookAheadEnvelopeDb;
};

using DetectorLevelsKernel = void (*) (const DetectorLevelsRun& run) noexcept;

/** The kernel for an instruction set; the baseline one when `set` is not available here. */
DetectorLevelsKernel detectorLevelsKernel (LaneInstructionSet set) noexcept;

} // namespace lumo
