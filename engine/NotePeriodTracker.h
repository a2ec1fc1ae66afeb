#pragma once

#include "Filters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <climits>

namespace lumo
{

/** Measures the period of the bass note being played and derives the compressor's attack
    (one period) and release (six periods, at least 50 ms) from it.

    The mono input is low-passed at 300 Hz; a peak envelope sets a hysteresis band of +-20 % of
    the envelope, and the time between successive upward crossings of the band is a period.
    Periods are clamped to 2.5..40 ms; once three are known their median is used, which rejects
    a single doubled or halved period. Silence (envelope below -60 dBFS) or more than 80 ms
    without a crossing returns the tracker to the default period of 20 ms.

    Audio thread only; no allocation.
*/
class NotePeriodTracker
{
public:
    NotePeriodTracker();

    /** Derives the rate-dependent constants. Does not reset. */
    void prepare (double sampleRate) noexcept;

    /** Default period, no crossing on record, no known periods. */
    void reset() noexcept;

    /** One mono sample; `n` is the engine's sample counter. Without `derivesCoefficients` a new
        period leaves attack() and release() as they were, for the caller to take from
        coefficientsAt (periodSamples()) (so that a sample loop around it calls no function) and
        to bring up to date with setPeriod (periodSamples()). */
    template <bool derivesCoefficients = true>
    void push (double x, std::int64_t n) noexcept;

    /** Sets the period in force (samples) and the attack and release it implies. Inline, with
        the coefficients from a function of values alone, so that a caller's local copy of the
        tracker never has its address taken and stays in registers. */
    void setPeriod (double periodInSamples) noexcept
    {
        period = periodInSamples;
        const auto c = coefficientsFor (periodInSamples, fs);
        attackCoefficient = c.attack;
        releaseCoefficient = c.release;
    }

    struct Coefficients
    {
        double attack, release;
    };

    /** The attack and release that a period (samples) implies. */
    Coefficients coefficientsAt (double periodInSamples) const noexcept { return coefficientsFor (periodInSamples, fs); }

    double periodSamples() const noexcept { return period; }
    double attack() const noexcept { return attackCoefficient; }
    double release() const noexcept { return releaseCoefficient; }
    double defaultPeriodSamples() const noexcept { return defaultPeriod; }

    static constexpr double silenceThreshold = 0.001;

private:
    static constexpr std::int64_t noCrossing = INT64_MAX;

    static Coefficients coefficientsFor (double periodInSamples, double sampleRate) noexcept;

    template <bool derivesCoefficients>
    void startPeriod (double periodInSamples) noexcept
    {
        if constexpr (derivesCoefficients)
            setPeriod (periodInSamples);
        else
            period = periodInSamples;
    }

    void setLastCrossing (std::int64_t n) noexcept
    {
        lastCrossing = n;
        gapEnd = n < 0 ? noCrossing : n + longestGap;
    }

    double fs = 44100.0;
    BiquadCoefficients lowPass;
    double envelopeRelease = 0.0;
    double shortestPeriod = 0.0;
    double longestPeriod = 0.0;
    std::int64_t longestGap = 0;
    double defaultPeriod = 0.0;

    Biquad lowPassState;
    double envelope = 0.0;
    bool below = false;
    std::int64_t lastCrossing = -1;
    std::int64_t gapEnd = noCrossing; // lastCrossing + longestGap, or noCrossing without a crossing
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;
    int valid = 0;
    double period = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
};

// Once per sample: inline, so that the engine's sample loop keeps the state in registers.
template <bool derivesCoefficients>
inline void NotePeriodTracker::push (double x, std::int64_t n) noexcept
{
    // The low-pass's numerator is b0 (1, 2, 1) exactly (see prepare()): biquadStep() with b1 x
    // and b2 x taken from b0 x, the same values.
    const double b0x = lowPass.b0 * x;
    const double y = b0x + lowPassState.s1;
    lowPassState.s1 = (b0x + b0x) - lowPass.a1 * y + lowPassState.s2;
    lowPassState.s2 = b0x - lowPass.a2 * y;
    const double magnitude = std::abs (y);

    if (magnitude > envelope)
        envelope = magnitude;
    else
        follow (envelope, magnitude, envelopeRelease);

    const bool silent = envelope < silenceThreshold;

    if (silent || n > gapEnd) // more than the longest gap since the last crossing
    {
        if (valid > 0 || period != defaultPeriod)
        {
            valid = 0;
            startPeriod<derivesCoefficients> (defaultPeriod);
        }

        if (silent)
        {
            below = false;
            setLastCrossing (-1);
            return;
        }
    }

    const double band = 0.2 * envelope;

    if (y < -band)
    {
        below = true;
        return;
    }

    if (below && y > band)
    {
        below = false;

        if (lastCrossing >= 0 && n <= gapEnd)
        {
            double d = std::clamp (static_cast<double> (n - lastCrossing), shortestPeriod, longestPeriod);
            p3 = p2;
            p2 = p1;
            p1 = d;
            valid = std::min (valid + 1, 3);

            if (valid == 3)
                d = std::max (std::min (p1, p2), std::min (std::max (p1, p2), p3));

            startPeriod<derivesCoefficients> (d);
        }

        setLastCrossing (n);
    }
}

} // namespace lumo
