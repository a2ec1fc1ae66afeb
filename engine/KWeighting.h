#pragma once

#include "Filters.h"

namespace lumo
{

/** ITU-R BS.1770 K-weighting (pre-filter shelf and RLB high-pass), in libebur128's bilinear
    form, for one channel. */
struct KWeighting
{
    struct Coefficients
    {
        BiquadCoefficients shelf, highPass;
        static Coefficients forSampleRate (double sampleRate) noexcept;
    };

    Biquad shelf, highPass;

    double process (const Coefficients& c, double x) noexcept { return highPass.process (c.highPass, shelf.process (c.shelf, x)); }
    void reset() noexcept
    {
        shelf.reset();
        highPass.reset();
    }
};

} // namespace lumo
