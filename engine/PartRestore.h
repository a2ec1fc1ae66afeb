#pragma once

#include "LoudnessMatch.h"
#include "PartLearner.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

/** Hands restored part values to the learner and the match, as both engines take them: nothing
    where the level or the seconds are not finite or the seconds not positive; else the level
    clamped to -80..6 dB, the seconds to 10 and a finite match to +-10 dB. With a `progress`
    (and a finite match), the learner and the match then go on from where it says, where both
    take it. Returns whether the values were taken (the caller then recomputes its gain law). */
inline bool restorePartValues (PartLearner& learner, LoudnessMatch& match, double levelDb, double seconds, double matchDb,
                               const PartProgress* progress = nullptr) noexcept
{
    constexpr double lowestLevelDb = -80.0;
    constexpr double highestLevelDb = 6.0;
    constexpr double mostSeconds = 10.0;

    if (! std::isfinite (levelDb) || ! std::isfinite (seconds) || seconds <= 0.0)
        return false;

    learner.restore (std::clamp (levelDb, lowestLevelDb, highestLevelDb), std::min (mostSeconds, seconds));

    if (! std::isfinite (matchDb))
        return true;

    match.restore (std::clamp (matchDb, -LoudnessMatch::limitDb, LoudnessMatch::limitDb));

    // Both or neither: the learner's is checked on a copy first, so a progress that the match
    // refuses leaves the learner as restore() left it.
    if (progress != nullptr)
    {
        PartLearner checked = learner;
        if (checked.restoreProgress (*progress) && match.restoreProgress (*progress))
            learner = checked;
    }

    return true;
}

} // namespace lumo
