/*
 * Sets the learner's rate-dependent constants and moves its state to and from saved values; the
 * measuring itself is in pushSamples(). Restoring needs an order: prepare() first, as its block
 * length limits the restored count, then restore() for level and seconds, then restoreProgress(),
 * which overwrites the smoothed level and mean square that restore() derived.
 */
#include "PartLearner.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    constexpr double blockSeconds = 0.05;    // the learner measures blocks this long
    constexpr double smoothingSeconds = 0.5; // the smoothed level's glide towards the part level
} // namespace

void PartLearner::prepare (double sampleRate) noexcept
{
    // 2205 samples at 44100 Hz; the minimum of 1 rules out an empty block.
    blockLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (blockSeconds * sampleRate)));
    levelSmoothing = onePoleCoefficient (smoothingSeconds, sampleRate);
}

void PartLearner::restore (double levelDb, double restoredSeconds) noexcept
{
    partLevel = smoothedLevel = levelDb;
    // Undoes powerDb() apart from its 1e-30, so that averaging carries on from the restored level:
    // -20 dB gives 0.01.
    partMeanSquare = std::pow (10.0, levelDb / 10.0);
    seconds = restoredSeconds;
}

void PartLearner::writeProgress (PartProgress& progress) const noexcept
{
    progress.smoothedLevelDb = smoothedLevel;
    progress.partMeanSquare = partMeanSquare;
    progress.blockSum = blockSum;
    progress.blockSamples = blockCount;
    progress.candidate = candidate;
    progress.divergence = divergence;
}

bool PartLearner::restoreProgress (const PartProgress& progress) noexcept
{
    constexpr double lowestLevelDb = -80.0;
    constexpr double highestLevelDb = 6.0;
    const auto finiteAtLeastZero = [] (double v) { return std::isfinite (v) && v >= 0.0; };

    // NaN would slip through the two range comparisons, hence the finite test before them. A
    // divergence at the threshold is refused because pushSamples() zeroes it on getting there.
    if (! std::isfinite (progress.smoothedLevelDb) || progress.smoothedLevelDb < lowestLevelDb
        || progress.smoothedLevelDb > highestLevelDb || ! finiteAtLeastZero (progress.partMeanSquare)
        || progress.partMeanSquare == 0.0 || ! finiteAtLeastZero (progress.blockSum)
        || ! finiteAtLeastZero (progress.blockSamples) || ! finiteAtLeastZero (progress.candidate)
        || ! finiteAtLeastZero (progress.divergence) || progress.divergence >= relearnThreshold)
        return false;

    smoothedLevel = progress.smoothedLevelDb;
    partMeanSquare = progress.partMeanSquare;
    // A block under way at another sample rate ends at this rate's block length.
    blockCount = static_cast<int> (std::min (progress.blockSamples, static_cast<double> (blockLength - 1)));
    blockSum = progress.blockSum;
    candidate = progress.candidate;
    divergence = progress.divergence;
    return true;
}

} // namespace lumo
