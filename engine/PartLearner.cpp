#include "PartLearner.h"

#include <algorithm>

namespace lumo
{

namespace
{
    constexpr double blockSeconds = 0.05;    // the learner measures blocks this long
    constexpr double smoothingSeconds = 0.5; // the smoothed level's glide towards the part level
} // namespace

void PartLearner::prepare (double sampleRate) noexcept
{
    blockLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (blockSeconds * sampleRate)));
    levelSmoothing = onePoleCoefficient (smoothingSeconds, sampleRate);
}

void PartLearner::restore (double levelDb, double restoredSeconds) noexcept
{
    partLevel = smoothedLevel = levelDb;
    partMeanSquare = std::pow (10.0, levelDb / 10.0);
    seconds = restoredSeconds;
}

} // namespace lumo
