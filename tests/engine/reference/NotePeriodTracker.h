#pragma once

#include "Filters.h"

#include <cstdint>

namespace lumo::reference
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

    /** One mono sample; `n` is the engine's sample counter. */
    void push (double x, std::int64_t n) noexcept;

    /** Sets the period in force (samples) and the attack and release it implies. */
    void setPeriod (double periodInSamples) noexcept;

    double periodSamples() const noexcept { return period; }
    double attack() const noexcept { return attackCoefficient; }
    double release() const noexcept { return releaseCoefficient; }
    double defaultPeriodSamples() const noexcept { return defaultPeriod; }

    static constexpr double silenceThreshold = 0.001;

private:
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
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;
    int valid = 0;
    double period = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
};

} // namespace lumo::reference
