#pragma once

#include "EngineConstants.h"
#include "GainLaw.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

/** The weight in force and its ramp: a new target moves the weight there in equal steps over
    `length` samples. Owned by an engine, on its audio thread. */
struct WeightRamp
{
    static constexpr double defaultWeight = 30.0;

    double weight = defaultWeight;
    double target = defaultWeight;
    double step = 0.0;
    int remaining = 0;
    int length = 1;

    /** A new target (clamped to 0..100; NaN is ignored). Returns true when it differs from the
        one in force and starts a ramp; `matchEvidenceKept` is then the share of its evidence
        the loudness match keeps, exp (-|change| / 10). */
    bool retarget (double newWeight, double& matchEvidenceKept) noexcept
    {
        if (std::isnan (newWeight))
            return false;

        newWeight = std::clamp (newWeight, 0.0, gainLaw::maxWeight);

        if (newWeight == target)
            return false;

        matchEvidenceKept = std::exp (-std::abs (newWeight - target) / engineConstants::matchPriorWeightScale);
        target = newWeight;
        remaining = length;
        step = (newWeight - weight) / length;
        return true;
    }

    /** One sample of a running ramp (remaining > 0). */
    void advance() noexcept
    {
        --remaining;
        weight = remaining == 0 ? target : weight + step;
    }

    /** The weight at its target, no ramp. */
    void finish() noexcept
    {
        weight = target;
        remaining = 0;
    }
};

} // namespace lumo
