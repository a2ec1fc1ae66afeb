#pragma once

#include <array>
#include <cstddef>

namespace lumo
{

/** Where the part learner and the loudness match stand between their updates. Saved with the
    part values, it lets a restored engine go on measuring as the saved one would have, instead
    of starting its running means afresh from the part values alone (which moves the level by a
    tenth of a dB over the first seconds).

    The learner: its smoothed level (dB), the part's mean square, the 50 ms block under way (its
    sum and how many samples it holds) and the candidate for a new part with its divergence. The
    match: its running K-weighted input and output means, how many samples they hold, and the
    prior estimate (dB) with its weight (samples).
*/
struct PartProgress
{
    double smoothedLevelDb = 0.0, partMeanSquare = 0.0, blockSum = 0.0, blockSamples = 0.0, candidate = 0.0, divergence = 0.0;
    double inputMean = 0.0, outputMean = 0.0, count = 0.0, prior = 0.0, priorWeight = 0.0;

    static constexpr std::size_t size = 11;

    std::array<double, size> toArray() const noexcept
    {
        return { smoothedLevelDb, partMeanSquare, blockSum, blockSamples, candidate, divergence,
                 inputMean, outputMean, count, prior, priorWeight };
    }

    static PartProgress fromArray (const std::array<double, size>& v) noexcept
    {
        return { v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10] };
    }
};

/** What the engine has learned about the bass part it is given; saved with the project.

    levelDb      learned mean-square level of the part, dB
    seconds      seconds of signal that level rests on, 0 to 10 (0 means nothing learned)
    matchDb      learned loudness-match correction, dB
    hasProgress  whether `progress` holds where the learner and the match stand
*/
struct PartValues
{
    double levelDb = 0.0;
    double seconds = 0.0;
    double matchDb = 0.0;
    bool hasProgress = false;
    PartProgress progress {};
};

/** The values of a PartValues one after another, for code that keeps them in an array of
    atomics: the three part values, hasProgress as 0 or 1, then the progress. */
constexpr std::size_t partValuesSize = 4 + PartProgress::size;

inline std::array<double, partValuesSize> toArray (const PartValues& values) noexcept
{
    std::array<double, partValuesSize> out { values.levelDb, values.seconds, values.matchDb, values.hasProgress ? 1.0 : 0.0 };
    const auto progress = values.progress.toArray();
    for (std::size_t i = 0; i < PartProgress::size; ++i)
        out[4 + i] = progress[i];
    return out;
}

inline PartValues partValuesFromArray (const std::array<double, partValuesSize>& in) noexcept
{
    std::array<double, PartProgress::size> progress {};
    for (std::size_t i = 0; i < PartProgress::size; ++i)
        progress[i] = in[4 + i];
    return { in[0], in[1], in[2], in[3] != 0.0, PartProgress::fromArray (progress) };
}

} // namespace lumo
