#pragma once

// The engine's own work on many values at once, beside the saturator's lane kernels: the gain
// computer's levels and targets, the gain law's trim, and the output with its noise floor. Each
// kernel is compiled for every instruction set the engine dispatches to and gives the same bits
// on each (no fused multiply-adds, the same operations in every width).

#include "Noise.h"
#include "SaturatorLanes.h"

#include <array>
#include <cstdint>

namespace lumo
{


/** The look-ahead detector's recent values and levels, which the main detector's repeat: it
    sees the same driven, high-passed signal `lag` samples later, so while the drive stays put
    its peaks and envelope take the very values the look-ahead ones took then, and their levels
    need no logarithm. A ring of `size` entries (size >= lag + 16) per quantity; entry i of a
    ring is element 8 + i of its array, whose first and last entries are repeated past either
    end (arrays of size + 24 elements) so that the 8 entries from any position lie in a row.
    Entries never written hold NaN, which equals nothing. Owned by the engine. */
struct DetectorLevelEcho
{
    double* peak;       // look-ahead peaks
    double* target;     // their reduction targets
    double* envelope;   // look-ahead envelopes
    double* envelopeDb; // their floored levels
    int size = 0;
    int lag = 0;
    int position = 0; // the entry of the run's first sample; the caller advances it
};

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

    double* target; // of peakD
    double* peakLDb;
    double* lookAheadTarget; // of peakL
    double* mainEnvelopeDb;
    double* lookAheadEnvelopeDb;

    // Where given, the look-ahead values and levels go into it, and a main peak's and
    // envelope's levels are taken from it wherever a run of lanes matches the look-ahead ones
    // of `lag` samples before, bit for bit (the same values either way).
    DetectorLevelEcho* echo = nullptr;
};

using DetectorLevelsKernel = void (*) (const DetectorLevelsRun& run) noexcept;

/** The gain law's trim of a run of samples without a weight ramp: for each k,
    trimDb[k] = the make-up table's column interpolated at partLevelDb[k] (clamped to -36..-6 dB,
    rows 6 dB apart) minus the drive. */
struct GainLawRun
{
    const std::array<double, 6>* column; // make-up (dB) of each table row at the weight in force
    double driveDb;
    const double* partLevelDb;
    int count;

    double* trimDb;
};

using GainLawKernel = void (*) (const GainLawRun& run) noexcept;


/** One channel's output samples of a run: out[k] = noiseAt (position + k noiseIncrement) +
    float (z[k] gain[k]), the sum formed in single precision. */
struct OutputRun
{
    const double* z;
    const double* gain;
    int count;
    std::uint64_t position;
    float amplitude;
    float* out;
};

/** Computes an OutputRun many samples at a time in vector lanes; every instruction set gives
    the bits of the scalar formula. */
using OutputKernel = void (*) (const OutputRun& run) noexcept;

/** Which reductions b = reduction[k] a run holds: any above 0 (a reduction in dB so small that
    its gain rounds to 1 gives b = 0, no reduction); any above 0 and at most
    SaturatorChunk::smallReduction; and whether every one is at most that (0 included). */
struct ReductionKinds
{
    bool any = false;
    bool anySmall = false;
    bool allSmall = true;
};

/** The gain stage's linear gains of a run: gain[k] = 10^(-reductionDb[k] / 20), or exactly 1
    where reductionDb[k] is not above 0, and reduction[k] = 1 / gain[k] - 1; and which kinds of
    reduction the run holds. */
using ReductionGainsKernel = ReductionKinds (*) (const double* reductionDb, int count, double* gain, double* reduction) noexcept;

/** The engine's kernels for one instruction set. */
struct EngineLaneKernels
{
    DetectorLevelsKernel detectorLevels;
    GainLawKernel gainLaw;
    OutputKernel output;
    ReductionGainsKernel reductionGains;
};

/** The kernels for an instruction set; the baseline ones when `set` is not available here. */
const EngineLaneKernels& engineLaneKernels (LaneInstructionSet set) noexcept;

} // namespace lumo
