#include "KWeighting.h"

#include <cmath>

namespace lumo
{

namespace
{
    // ITU-R BS.1770's K-weighting in libebur128's design values, as pre-warped bilinear
    // arguments pi f (the tangent takes them over fs).
    constexpr double shelfTanScale = 5284.078578647628;       // pi x 1681.974450955533 Hz
    constexpr double shelfGainExponent = 0.19999219269866736; // 3.999843853973347 dB over 20
    constexpr double shelfBandExponent = 0.4996667741545416;
    constexpr double shelfQ = 0.7071752369554196;
    constexpr double highPassTanScale = 119.8061151453059; // pi x 38.13547087602444 Hz
    constexpr double highPassQ = 0.5003270373238773;
} // namespace

KWeighting::Coefficients KWeighting::Coefficients::forSampleRate (double fs) noexcept
{
    Coefficients c;

    {
        const double k = std::tan (shelfTanScale / fs);
        const double vh = std::pow (10.0, shelfGainExponent);
        const double vb = std::pow (vh, shelfBandExponent);
        const double q = shelfQ;
        const double a0 = 1.0 + k / q + k * k;
        c.shelf.b0 = (vh + vb * k / q + k * k) / a0;
        c.shelf.b1 = 2.0 * (k * k - vh) / a0;
        c.shelf.b2 = (vh - vb * k / q + k * k) / a0;
        c.shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        c.shelf.a2 = (1.0 - k / q + k * k) / a0;
    }

    {
        const double k = std::tan (highPassTanScale / fs);
        const double q = highPassQ;
        const double d = 1.0 + k / q + k * k;
        c.highPass.b0 = 1.0; // the engine's meter loops rely on this numerator
        c.highPass.b1 = -2.0;
        c.highPass.b2 = 1.0;
        c.highPass.a1 = 2.0 * (k * k - 1.0) / d;
        c.highPass.a2 = (1.0 - k / q + k * k) / d;
    }

    return c;
}

} // namespace lumo
