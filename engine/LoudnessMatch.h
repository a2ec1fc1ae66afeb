#pragma once

#include "KWeighting.h"
#include "PartValues.h"
#include "lanes/SaturatorLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace lumo
{

/** Learns the loudness correction (+-10 dB) that the gain law's trim leaves, by comparing the
    K-weighted power of the input with that of the compressed signal before the trim. The
    estimate is a running mean over up to 20 s, blended with the estimate carried over from
    before the last restart; the applied match follows it with a 0.5 s time constant.

    Audio thread only; no allocation.
*/
class LoudnessMatch
{
public:
    /** `rampLength` is the engine's weight-ramp length, part of the hold-off after a restart. */
    void prepare (double sampleRate, int rampLength) noexcept;

    /** Clears the K-weighting filter states. */
    void resetFilters() noexcept;

    const KWeighting::Coefficients& weightingCoefficients() const noexcept { return kCoefficients; }

    /** The input and the output meter's filters of both channels, for callers that run them
        themselves. */
    KWeighting* inputWeightingState() noexcept { return inputWeighting.data(); }
    KWeighting* outputWeightingState() noexcept { return outputWeighting.data(); }

    double meterInput (int channel, double x) noexcept { return square (inputWeighting[static_cast<std::size_t> (channel)].process (kCoefficients, x)); }
    double meterOutput (int channel, double x) noexcept { return square (outputWeighting[static_cast<std::size_t> (channel)].process (kCoefficients, x)); }

    /** Once per sample, with the summed K-weighted powers and the gain law's trim in dB. A
        `silent` sample (digital silence at the input, engineConstants::isSilentSample) is not
        counted: the means, the prior's weight and the match stay as they were. Otherwise the
        idle time before the audio would count as evidence. */
    void update (double inputPower, double outputPower, double trimDb, bool silent = false) noexcept;

    /** update() for `count` (at most maxRun) successive samples, the same up to rounding, with
        their logarithms computed side by side by `kernels`. matchDbBefore[i] is the match (dB)
        in force before sample i's update, the one sample i's output is corrected by. The serial
        code is compiled for `set` (the baseline where the processor lacks it), with the same
        values on each. `silent`, where given, flags the silent samples. */
    void updateRun (const double* inputPower, const double* outputPower, const double* trimDb, int count, double* matchDbBefore,
                    const LaneKernels& kernels, LaneInstructionSet set = LaneInstructionSet::baseline, const bool* silent = nullptr) noexcept;

    static constexpr int maxRun = 256;

    /** updateRun() in two halves, for a caller that folds the running means into a loop of its
        own, where their recursions overlap with others: beginMeans(), then pushMeans() for
        samples i = 0, 1, ... of the run in order, then finishRun() with the run's length. Only
        while meansFold(): outside a restart's hold-off, and for runs without a silent sample. */
    struct Means
    {
        double count, priorWeight, input, output;
    };

    bool meansFold() const noexcept { return holdOff == 0; }
    Means beginMeans() const noexcept { return { count, priorWeight, inputMean, outputMean }; }
    inline void pushMeans (Means& m, int i, double inputPower, double outputPower) noexcept;
    void finishRun (const Means& m, const double* trimDb, int count, double* matchDbBefore, const LaneKernels& kernels,
                    LaneInstructionSet set = LaneInstructionSet::baseline) noexcept;

    /** Starts measuring afresh; what was learned counts on as a prior, scaled by `weightFactor`.
        `trimDb` is the gain law's trim in force. */
    void restart (double weightFactor, double trimDb) noexcept;

    /** Replaces the applied match (already screened and clamped by the caller). */
    void restore (double matchDb) noexcept;

    /** Where the measurement stands (the match's fields of `progress`). */
    void writeProgress (PartProgress& progress) const noexcept;

    /** After restore(): takes the match's fields of a saved `progress`, its counts held to this
        sample rate's memory. Returns false, changing nothing, where they are not a match's. */
    bool restoreProgress (const PartProgress& progress) noexcept;

    /** The correction the measurements so far point to, dB, given the trim in force. */
    double estimate (double trimDb) const noexcept;
    double matchDb() const noexcept { return match; }
    double matchGain() const noexcept { return gain; }

    static constexpr double limitDb = 10.0;

private:
    static constexpr double inputFloor = 1e-10; // below these mean powers nothing is measured
    static constexpr double outputFloor = 1e-14;
    static double square (double v) noexcept { return v * v; }
    void finishRunInline (const Means& m, const double* trimDb, int count, double* matchDbBefore, const LaneKernels& kernels) noexcept;
    void finishRunBaseline (const Means& m, const double* trimDb, int count, double* matchDbBefore, const LaneKernels& kernels) noexcept;
    void finishRunAvx2 (const Means& m, const double* trimDb, int count, double* matchDbBefore, const LaneKernels& kernels) noexcept;
    void finishRunAvx512 (const Means& m, const double* trimDb, int count, double* matchDbBefore, const LaneKernels& kernels) noexcept;
    double differenceDb (double trimDb) const noexcept;
    bool hasMeasurement() const noexcept;

    KWeighting::Coefficients kCoefficients {};
    std::array<KWeighting, 2> inputWeighting {};
    std::array<KWeighting, 2> outputWeighting {};

    double countLimit = 0.0;
    double countLimitReciprocal = 0.0; // the means' weight once the count stays at its limit
    double priorDecay = 1.0;
    double smoothing = 0.0;
    std::int32_t restartHoldOff = 0;

    double inputMean = 0.0;
    double outputMean = 0.0;
    double count = 0.0;
    double prior = 0.0;
    double priorWeight = 0.0;
    std::int32_t holdOff = 0;
    double match = 0.0;
    double gain = 1.0;

    // Per-sample values of one updateRun().
    struct Run
    {
        alignas (32) double inputMean[maxRun]; // the running means after each sample
        alignas (32) double outputMean[maxRun];
        alignas (32) double ratio[maxRun]; // input over output mean, or `unmeasured`
        alignas (32) double logRatio[maxRun];
        alignas (32) double count[maxRun];
        alignas (32) double priorWeight[maxRun];
    };

    // The ratio of a sample that measured nothing: a ratio of two means above their floors is
    // always positive.
    static constexpr double unmeasured = -1.0;

    Run run {};
};

// Once per sample inside the caller's loop: inline, so that the state stays in its registers.
inline void LoudnessMatch::pushMeans (Means& m, int i, double inputPower, double outputPower) noexcept
{
    m.count = std::min (m.count + 1.0, countLimit);
    m.priorWeight = m.priorWeight * priorDecay;
    run.count[i] = m.count;
    run.priorWeight[i] = m.priorWeight;

    // One reciprocal instead of two divisions; it is off the means' own recursions, and once
    // the count has reached its limit (after 20 s) it is the limit's, computed beforehand. The
    // means' ratio follows in finishRun(), in vector lanes.
    const double weight = m.count == countLimit ? countLimitReciprocal : 1.0 / m.count;
    m.input += (inputPower - m.input) * weight;
    m.output += (outputPower - m.output) * weight;
    run.inputMean[i] = m.input;
    run.outputMean[i] = m.output;
}

} // namespace lumo
