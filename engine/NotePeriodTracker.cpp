#include "NotePeriodTracker.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    constexpr double lowPassAngleScale = 1884.9555921538758; // 2 pi x 300 Hz, over fs the low-pass's w
    constexpr double sqrtTwo = 1.4142135623730951;
    constexpr double envelopeReleaseSeconds = 0.050;
    constexpr double shortestPeriodSeconds = 0.0025; // 400 Hz
    constexpr double longestPeriodSeconds = 0.04;    // 25 Hz
    constexpr double longestGapSeconds = 0.08;       // without an upward crossing, the note has ended
    constexpr double defaultPeriodSeconds = 0.02;    // 50 Hz, while no note is tracked
    constexpr double shortestAttackSeconds = 0.0005;
    constexpr double releasePeriods = 6.0;
    constexpr double shortestReleaseSeconds = 0.05;
    constexpr double longestReleaseSeconds = 1.0;
} // namespace

NotePeriodTracker::NotePeriodTracker()
{
    prepare (fs);
    reset();
}

void NotePeriodTracker::prepare (double sampleRate) noexcept
{
    fs = sampleRate;

    // RBJ cookbook low-pass at lowPassHz, Q = 1/sqrt(2).
    const double w = lowPassAngleScale / fs;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / sqrtTwo;
    const double a0 = 1.0 + alpha;
    // b1 = 2 b0 exactly: halving 1 - cos w is exact, and so is doubling the rounded quotient.
    // push() relies on it.
    lowPass.b0 = (1.0 - cosW) / 2.0 / a0;
    lowPass.b1 = (1.0 - cosW) / a0;
    lowPass.b2 = lowPass.b0;
    lowPass.a1 = -2.0 * cosW / a0;
    lowPass.a2 = (1.0 - alpha) / a0;

    envelopeRelease = onePoleCoefficient (envelopeReleaseSeconds, fs);
    shortestPeriod = shortestPeriodSeconds * fs;
    longestPeriod = longestPeriodSeconds * fs;
    longestGap = std::llround (longestGapSeconds * fs);
    defaultPeriod = defaultPeriodSeconds * fs;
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
    return { onePoleCoefficient (std::max (seconds, shortestAttackSeconds), sampleRate), onePoleCoefficient (std::clamp (releasePeriods * seconds, shortestReleaseSeconds, longestReleaseSeconds), sampleRate) };
}

} // namespace lumo
