#pragma once

#include "LoudnessMatch.h"
#include "PartLearner.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

/** Hands restored part values to the learner and the match, as both engines take them: nothing
    where the level or the seconds are not finite or the seconds not positive; else the level
    clamped to -80..6 dB, the seconds to 10 and a finite match to +-10 dB. Returns whether they
    were taken (the caller then recomputes its gain law). */
inline bool restorePartValues (PartLearner& learner, LoudnessMatch& match, double levelDb, double seconds, double matchDb) noexcept
{
    constexpr double lowestLevelDb = -80.0;
    constexpr double highestLevelDb = 6.0;
    constexpr double mostSeconds = 10.0;

    if (! std::isfinite (levelDb) || ! std::isfinite (seconds) || seconds <= 0.0)
        return false;

    learner.restore (std::clamp (levelDb, lowestLevelDb, highestLevelDb), std::min (mostSeconds, seconds));

    if (std::isfinite (matchDb))
        match.restore (std::clamp (matchDb, -LoudnessMatch::limitDb, LoudnessMatch::limitDb));

    return true;
}

} // namespace lumo
