#pragma once

#include "EngineConstants.h"
#include "Filters.h"
#include "PartValues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumo
{

/** Learns the level of the bass part: its long-term mean-square level in dB, measured in
    blocks of 50 ms on the delayed input, ignoring blocks at or below -60 dB and blocks 20 dB or
    more under the learned level. The first qualifying block sets the level outright; then it is
    an equally weighted average of the first 10 s and an exponential average with a 10 s memory.
    A candidate that stays more than 6 dB away for about 8 s is re-learned as a new part.

    The smoothed level (0.5 s glide) is the row coordinate of the gain law. The learned values
    survive the engine's reset; only construction and restore() set them.

    Audio thread only; no allocation.
*/
class PartLearner
{
public:
    void prepare (double sampleRate) noexcept;

    /** One sample of the delayed input, `numChannels` (1 or 2) channels. Non-finite samples
        count as silence. Returns true when the smoothed level changed; sets `relearned` when
        this sample started a new part. */
    bool push (const double* samples, int numChannels, bool& relearned) noexcept;

    /** push() for samples known to be finite, such as the engine's delayed input. */
    bool pushFinite (const double* samples, int numChannels, bool& relearned) noexcept;

    /** How many pushes come before the one that ends the current block, once it has begun. */
    int pushesBeforeBlockEnd() const noexcept { return blockLength - blockCount - 1; }

    /** Whether a block has begun. Until one has, silent samples wait outside the blocks: the
        blocks then begin with the signal, wherever the silence before it ended, so that the same
        audio after any length of silence is measured the same. A block that has begun runs on
        through silence. */
    bool blockBegun() const noexcept { return blockCount > 0; }

    /** pushFinite() of a sample that neither ends a block (while pushesBeforeBlockEnd() > 0)
        nor waits for one (a block has begun, or the sample is not silent):
        the same values, without the block's logarithms, so that a sample loop around it calls
        no function and keeps its states in registers. Returns true when the smoothed level
        changed. */
    bool pushFiniteWithinBlock (const double* samples, int numChannels) noexcept;

    /** Replaces the learned level and seconds (already screened and clamped by the caller). */
    void restore (double levelDb, double seconds) noexcept;

    /** Where the learner stands beyond its part values (the learner's fields of `progress`). */
    void writeProgress (PartProgress& progress) const noexcept;

    /** After restore(): takes the learner's fields of a saved `progress`. Returns false, changing
        nothing, where they are not a learner's (not finite, or out of their ranges). */
    bool restoreProgress (const PartProgress& progress) noexcept;

    double partLevelDb() const noexcept { return partLevel; }
    double smoothedLevelDb() const noexcept { return smoothedLevel; }
    double partSeconds() const noexcept { return seconds; }

    /** Parts re-learned since construction; wraps. Lets a caller tell whether a run of pushes
        re-learned at all without looking at every sample. */
    std::uint32_t relearnCountSoFar() const noexcept { return relearnCount; }

    static constexpr double initialLevelDb = -18.0;

private:
    static constexpr double silentBlockDb = -60.0;
    static constexpr double quietMarginDb = 20.0;
    static constexpr double divergenceLimitDb = 6.0;
    static constexpr double divergenceStep = 0.05;
    static constexpr double relearnThreshold = 8.0;
    static constexpr double candidateSmoothing = 0.05;
    static constexpr double secondsStep = 0.05;
    static constexpr double secondsCap = 10.0;
    static constexpr double settledDb = 0.001;

    static double powerDb (double p) noexcept { return 10.0 * std::log10 (p + 1e-30); } // 1e-30 added before log10
    static double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }

    template <bool screensSamples, bool mayEndBlock = true>
    bool pushSamples (const double* samples, int numChannels, bool& relearned) noexcept;

    int blockLength = 1;
    double levelSmoothing = 0.0;

    double partLevel = initialLevelDb;
    double smoothedLevel = initialLevelDb;
    double partMeanSquare = 0.015848931924611134; // 10^(-1.8)
    double seconds = 0.0;
    double blockSum = 0.0;
    int blockCount = 0;
    double candidate = 0.0;
    double divergence = 0.0;
    std::uint32_t relearnCount = 0;
};

// Once per sample: inline, so that the engine's sample loop keeps the state in registers.
inline bool PartLearner::push (const double* samples, int numChannels, bool& relearned) noexcept
{
    return pushSamples<true> (samples, numChannels, relearned);
}

inline bool PartLearner::pushFinite (const double* samples, int numChannels, bool& relearned) noexcept
{
    return pushSamples<false> (samples, numChannels, relearned);
}

inline bool PartLearner::pushFiniteWithinBlock (const double* samples, int numChannels) noexcept
{
    bool relearned = false;
    return pushSamples<false, false> (samples, numChannels, relearned);
}

template <bool screensSamples, bool mayEndBlock>
inline bool PartLearner::pushSamples (const double* samples, int numChannels, bool& relearned) noexcept
{
    double sum = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        const double q = screensSamples ? finiteOrZero (samples[c]) : samples[c];
        sum += q * q;
    }

    // Silence before a block begins waits outside the blocks (mayEndBlock is false only where
    // the caller knows that the sample does not wait).
    const bool waits = mayEndBlock && blockCount == 0 && engineConstants::isSilent (sum);

    if (! waits)
    {
        // The same values as sum / numChannels, without a division for one or two channels.
        blockSum += numChannels == 1 ? sum : (numChannels == 2 ? sum * 0.5 : sum / numChannels);
        ++blockCount;
    }

    if (mayEndBlock && blockCount >= blockLength)
    {
        const double b = blockSum / blockCount;
        const double blockDb = powerDb (b);
        blockSum = 0.0;
        blockCount = 0;

        if (blockDb > silentBlockDb)
        {
            const bool quiet = seconds > 0.0 && blockDb <= partLevel - quietMarginDb;

            if (! quiet)
            {
                candidate = candidate <= 0.0 ? b : candidate + candidateSmoothing * (b - candidate);
                const double candidateDb = powerDb (candidate);

                if (seconds > 0.0 && std::abs (candidateDb - partLevel) > divergenceLimitDb)
                    divergence += divergenceStep;
                else
                    divergence = std::max (0.0, divergence - divergenceStep);

                if (divergence >= relearnThreshold)
                {
                    seconds = secondsStep;
                    partMeanSquare = candidate;
                    partLevel = candidateDb;
                    divergence = 0.0;
                    relearned = true;
                    ++relearnCount;
                }
            }

            if (seconds <= 0.0 || blockDb > partLevel - quietMarginDb)
            {
                const double s = std::min (secondsCap, seconds + secondsStep);
                seconds = s;
                partMeanSquare += (b - partMeanSquare) * secondsStep / s;
                partLevel = powerDb (partMeanSquare);
            }
        }
    }

    if (smoothedLevel == partLevel)
        return false;

    if (std::abs (partLevel - smoothedLevel) < settledDb)
        smoothedLevel = partLevel;
    else
        follow (smoothedLevel, partLevel, levelSmoothing);

    return true;
}

} // namespace lumo
