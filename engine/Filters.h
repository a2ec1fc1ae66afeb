#pragma once

#include <cmath>
#include <cstdint>

// The filter steps below also run on vectors of doubles wider than the baseline's registers.
// They are always inlined into their callers, so the calling convention of such vectors never
// comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lumo
{

/** One-pole coefficient for a time constant of `seconds` at `sampleRate`:
    c = 1 - exp(-1 / (T fs)), computed with expm1 so that long time constants keep their precision.
*/
inline double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return -std::expm1 (-1.0 / (seconds * sampleRate));
}

/** The amplitude gain of a level in dB. */
inline double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}

/** y follows x with coefficient c. */
inline void follow (double& y, double x, double c) noexcept
{
    y += (x - y) * c;
}

/** Round half away from zero. */
inline std::int64_t roundToInt64 (double v) noexcept
{
    return std::llround (v);
}

/** First-order high-pass (bilinear, pre-warped) coefficients. */
struct FirstOrderHighPassCoefficients
{
    double b0 = 1.0, b1 = -1.0, a1 = 0.0;

    /** `t` = tan(pi fc / fs). */
    static FirstOrderHighPassCoefficients fromTan (double t) noexcept
    {
        FirstOrderHighPassCoefficients c;
        c.b0 = 1.0 / (1.0 + t);
        c.b1 = -c.b0;
        c.a1 = (t - 1.0) / (1.0 + t);
        return c;
    }
};

/** One step of a first-order high-pass with states x1, y1: for a double, or for a vector of
    doubles that runs several filters with the same coefficients side by side. */
template <typename V>
inline __attribute__ ((always_inline)) V highPassStep (const FirstOrderHighPassCoefficients& c, V& x1, V& y1, V x) noexcept
{
    const V y = c.b0 * x + c.b1 * x1 - c.a1 * y1;
    x1 = x;
    y1 = y;
    return y;
}

struct FirstOrderHighPass
{
    double x1 = 0.0, y1 = 0.0;

    double process (const FirstOrderHighPassCoefficients& c, double x) noexcept { return highPassStep<double> (c, x1, y1, x); }

    void reset() noexcept { x1 = y1 = 0.0; }
};

/** Normalised biquad coefficients (a0 = 1). */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** One step of a biquad in transposed direct form II with states s1, s2: for a double, or for
    a vector of doubles that runs several filters with the same coefficients side by side. */
template <typename V>
inline __attribute__ ((always_inline)) V biquadStep (const BiquadCoefficients& c, V& s1, V& s2, V x) noexcept
{
    const V y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}

/** Biquad in transposed direct form II. */
struct Biquad
{
    double s1 = 0.0, s2 = 0.0;

    double process (const BiquadCoefficients& c, double x) noexcept { return biquadStep<double> (c, s1, s2, x); }

    void reset() noexcept { s1 = s2 = 0.0; }
};

} // namespace lumo
