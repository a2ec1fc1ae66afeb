#include "LoudnessMatch.h"

#include "lanes/LaneMath.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    constexpr double memorySeconds = 20.0;   // the running means' longest memory, and the prior's decay
    constexpr double smoothingSeconds = 0.5; // the applied match's glide towards the estimate
    constexpr double holdOffSeconds = 0.3;   // after a restart, beyond the weight ramp
} // namespace

void LoudnessMatch::prepare (double sampleRate, int rampLength) noexcept
{
    kCoefficients = KWeighting::Coefficients::forSampleRate (sampleRate);
    countLimit = memorySeconds * sampleRate;
    countLimitReciprocal = 1.0 / countLimit;
    priorDecay = std::exp (-1.0 / (memorySeconds * sampleRate));
    smoothing = onePoleCoefficient (smoothingSeconds, sampleRate);
    restartHoldOff = rampLength + static_cast<std::int32_t> (roundToInt64 (holdOffSeconds * sampleRate));
}

void LoudnessMatch::resetFilters() noexcept
{
    for (auto& k : inputWeighting)
        k.reset();

    for (auto& k : outputWeighting)
        k.reset();
}

bool LoudnessMatch::hasMeasurement() const noexcept
{
    return inputMean > inputFloor && outputMean > outputFloor;
}

double LoudnessMatch::differenceDb (double trimDb) const noexcept
{
    constexpr double tenOverLn10 = 4.3429448190325182765;
    return std::clamp (tenOverLn10 * lanes::logScalar (inputMean / outputMean) - trimDb, -limitDb, limitDb);
}

void LoudnessMatch::update (double inputPower, double outputPower, double trimDb, bool silent) noexcept
{
    if (holdOff > 0)
    {
        --holdOff;
        return;
    }

    if (silent)
        return;

    count = std::min (count + 1.0, countLimit);
    priorWeight = priorWeight * priorDecay;
    inputMean += (inputPower - inputMean) / count;
    outputMean += (outputPower - outputMean) / count;

    if (hasMeasurement())
    {
        const double d = differenceDb (trimDb);
        const double target = (count * d + priorWeight * prior) / (count + priorWeight);
        const double previous = match;
        follow (match, target, smoothing);

        if (match != previous)
            gain = lanes::decibelsToGain (match);
    }
}

void LoudnessMatch::updateRun (const double* inputPower, const double* outputPower, const double* trimDb, int n, double* matchDbBefore,
                               const LaneKernels& kernels, LaneInstructionSet set, const bool* silent) noexcept
{
    // The samples inside the hold-off measure nothing.
    int first = 0;

    while (first < n && holdOff > 0)
    {
        --holdOff;
        run.inputMean[first] = 0.0; // below the floor: unmeasured
        run.outputMean[first] = 0.0;
        ++first;
    }

    // The sample counts, the prior's weights and the running means, in order. The recursions
    // work on local copies of the state, which the compiler keeps in registers (the run's arrays
    // could otherwise alias it).
    Means means = beginMeans();

    for (int i = first; i < n; ++i)
    {
        if (silent != nullptr && silent[i])
        {
            run.inputMean[i] = 0.0; // unmeasured, and nothing counted
            run.outputMean[i] = 0.0;
            continue;
        }

        pushMeans (means, i, inputPower[i], outputPower[i]);
    }

    finishRun (means, trimDb, n, matchDbBefore, kernels, set);
}

LUMO_LANE_INLINE void LoudnessMatch::finishRunInline (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels) noexcept
{
    count = m.count;
    priorWeight = m.priorWeight;
    inputMean = m.input;
    outputMean = m.output;

    // The means' ratios where both are above their floors. Each select takes one comparison of
    // its own, which compiles to one vector select on every instruction set; a combination of
    // two masks may not.
    for (int i = 0; i < n; ++i)
    {
        const double quotient = run.inputMean[i] / run.outputMean[i];
        const double aboveInputFloor = run.inputMean[i] > inputFloor ? quotient : unmeasured;
        run.ratio[i] = run.outputMean[i] > outputFloor ? aboveInputFloor : unmeasured;
    }

    kernels.log (run.ratio, run.logRatio, n);

    // The estimates, and the applied match following them, in order. The smoothing is written
    // as match (1 - c) + target c, whose recursion is a multiplication and an addition long,
    // rather than match + (target - match) c, one subtraction longer: the same up to rounding.
    constexpr double tenOverLn10 = 4.3429448190325182765;
    const double keep = 1.0 - smoothing;
    double localMatch = match;

    for (int i = 0; i < n; ++i)
    {
        matchDbBefore[i] = localMatch;

        if (run.ratio[i] > 0.0)
        {
            const double d = std::clamp (tenOverLn10 * run.logRatio[i] - trimDb[i], -limitDb, limitDb);
            const double target = (run.count[i] * d + run.priorWeight[i] * prior) / (run.count[i] + run.priorWeight[i]);
            localMatch = localMatch * keep + target * smoothing;
        }
    }

    // The match gain, a read-out, follows the match wherever it moved.
    if (localMatch != match)
        gain = lanes::decibelsToGain (localMatch);

    match = localMatch;
}

// The same code compiled for each instruction set, with the same values on each.
void LoudnessMatch::finishRunBaseline (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels) noexcept
{
    finishRunInline (m, trimDb, n, matchDbBefore, kernels);
}

LUMO_AVX2 void LoudnessMatch::finishRunAvx2 (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels) noexcept
{
    finishRunInline (m, trimDb, n, matchDbBefore, kernels);
}

LUMO_AVX512 void LoudnessMatch::finishRunAvx512 (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels) noexcept
{
    finishRunInline (m, trimDb, n, matchDbBefore, kernels);
}

void LoudnessMatch::finishRun (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels,
                               LaneInstructionSet set) noexcept
{
    const auto finish = kernelsFor (set, &LoudnessMatch::finishRunBaseline, &LoudnessMatch::finishRunAvx2, &LoudnessMatch::finishRunAvx512);
    (this->*finish) (m, trimDb, n, matchDbBefore, kernels);
}

double LoudnessMatch::estimate (double trimDb) const noexcept
{
    if (count <= 0.0 || ! hasMeasurement())
        return prior;

    return (count * differenceDb (trimDb) + priorWeight * prior) / (priorWeight + count);
}

void LoudnessMatch::restart (double weightFactor, double trimDb) noexcept
{
    prior = estimate (trimDb);
    priorWeight = std::min (countLimit, count + priorWeight) * weightFactor;
    count = 0.0;
    inputMean = 0.0;
    outputMean = 0.0;
    holdOff = restartHoldOff;
}

void LoudnessMatch::restore (double matchDb) noexcept
{
    match = matchDb;
    gain = std::pow (10.0, matchDb / 20.0);
    prior = matchDb;
    priorWeight = countLimit;
    count = 0.0;
    inputMean = 0.0;
    outputMean = 0.0;
    holdOff = 0;
}

void LoudnessMatch::writeProgress (PartProgress& progress) const noexcept
{
    progress.inputMean = inputMean;
    progress.outputMean = outputMean;
    progress.count = count;
    progress.prior = prior;
    progress.priorWeight = priorWeight;
}

bool LoudnessMatch::restoreProgress (const PartProgress& progress) noexcept
{
    const auto finiteAtLeastZero = [] (double v) { return std::isfinite (v) && v >= 0.0; };

    if (! finiteAtLeastZero (progress.inputMean) || ! finiteAtLeastZero (progress.outputMean)
        || ! finiteAtLeastZero (progress.count) || ! std::isfinite (progress.prior)
        || std::abs (progress.prior) > limitDb || ! finiteAtLeastZero (progress.priorWeight))
        return false;

    inputMean = progress.inputMean;
    outputMean = progress.outputMean;
    count = std::min (progress.count, countLimit);
    prior = progress.prior;
    priorWeight = std::min (progress.priorWeight, countLimit);
    return true;
}

} // namespace lumo
