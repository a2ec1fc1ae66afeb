#include "NotePeriodTracker.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

NotePeriodTracker::NotePeriodTracker()
{
    prepare (fs);
    reset();
}

void NotePeriodTracker::prepare (double sampleRate) noexcept
{
    fs = sampleRate;

    // RBJ cookbook low-pass, f0 = 300 Hz, Q = 1/sqrt(2).
    const double w = 1884.9555921538758 / fs;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / 1.4142135623730951;
    const double a0 = 1.0 + alpha;
    // b1 = 2 b0 exactly: halving 1 - cos w is exact, and so is doubling the rounded quotient.
    // push() relies on it.
    lowPass.b0 = (1.0 - cosW) / 2.0 / a0;
    lowPass.b1 = (1.0 - cosW) / a0;
    lowPass.b2 = lowPass.b0;
    lowPass.a1 = -2.0 * cosW / a0;
    lowPass.a2 = (1.0 - alpha) / a0;

    envelopeRelease = onePoleCoefficient (0.050, fs);
    shortestPeriod = 0.0025 * fs;
    longestPeriod = 0.04 * fs;
    longestGap = std::llround (0.08 * fs);
    defaultPeriod = 0.02 * fs;
    setLastCrossing (lastCrossing); // the gap's end for the new longest gap
}

void NotePeriodTracker::reset() noexcept
{
    lowPassState.reset();
    envelope = 0.0;
    below = false;
    setLastCrossing (-1);
    p1 = p2 = p3 = 0.0;
    valid = 0;
    setPeriod (defaultPeriod);
}

NotePeriodTracker::Coefficients NotePeriodTracker::coefficientsFor (double periodInSamples, double sampleRate) noexcept
{
    const double seconds = periodInSamples / sampleRate;
    return { onePoleCoefficient (std::max (seconds, 0.0005), sampleRate), onePoleCoefficient (std::clamp (6.0 * seconds, 0.05, 1.0), sampleRate) };
}

} // namespace lumo
