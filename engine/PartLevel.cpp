#include "PartLevel.h"

#include "LaneMath.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

//==============================================================================
void PartLearner::prepare (double sampleRate) noexcept
{
    blockLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (0.05 * sampleRate)));
    levelSmoothing = onePoleCoefficient (0.5, sampleRate);
}

void PartLearner::restore (double levelDb, double restoredSeconds) noexcept
{
    partLevel = smoothedLevel = levelDb;
    partMeanSquare = std::pow (10.0, levelDb / 10.0);
    seconds = restoredSeconds;
}

//==============================================================================
KWeighting::Coefficients KWeighting::Coefficients::forSampleRate (double fs) noexcept
{
    Coefficients c;

    {
        const double k = std::tan (5284.078578647628 / fs);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        c.shelf.b0 = (vh + vb * k / q + k * k) / a0;
        c.shelf.b1 = 2.0 * (k * k - vh) / a0;
        c.shelf.b2 = (vh - vb * k / q + k * k) / a0;
        c.shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        c.shelf.a2 = (1.0 - k / q + k * k) / a0;
    }

    {
        const double k = std::tan (119.8061151453059 / fs);
        const double q = 0.5003270373238773;
        const double d = 1.0 + k / q + k * k;
        c.highPass.b0 = 1.0; // the engine's meter loops rely on this numerator
        c.highPass.b1 = -2.0;
        c.highPass.b2 = 1.0;
        c.highPass.a1 = 2.0 * (k * k - 1.0) / d;
        c.highPass.a2 = (1.0 - k / q + k * k) / d;
    }

    return c;
}

//==============================================================================
void LoudnessMatch::prepare (double sampleRate, int rampLength) noexcept
{
    kCoefficients = KWeighting::Coefficients::forSampleRate (sampleRate);
    countLimit = 20.0 * sampleRate;
    countLimitReciprocal = 1.0 / countLimit;
    priorDecay = std::exp (-1.0 / (20.0 * sampleRate));
    smoothing = onePoleCoefficient (0.5, sampleRate);
    restartHoldOff = rampLength + static_cast<std::int32_t> (roundToInt64 (0.3 * sampleRate));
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

void LoudnessMatch::update (double inputPower, double outputPower, double trimDb) noexcept
{
    if (holdOff > 0)
    {
        --holdOff;
        return;
    }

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

void LoudnessMatch::updateRun (const double* inputPower, const double* outputPower, const double* trimDb, int n,
                               double* matchDbBefore, const LaneKernels& kernels, LaneInstructionSet set) noexcept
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
        pushMeans (means, i, inputPower[i], outputPower[i]);

    finishRun (means, trimDb, n, matchDbBefore, kernels, set);
}

LUMO_LANE_INLINE void LoudnessMatch::finishRunInline (const Means& m, const double* trimDb, int n, double* matchDbBefore, const LaneKernels& kernels) noexcept
{
    count = m.count;
    priorWeight = m.priorWeight;
    inputMean = m.input;
    outputMean = m.output;

    // The means' ratios where both are above their floors. Each select takes one comparison
    // (GCC 12 turns a combination of two masks into lane-by-lane code on AVX-512).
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

} // namespace lumo
