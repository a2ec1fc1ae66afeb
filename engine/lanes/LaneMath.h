#pragma once

// Elementary functions on small vectors of doubles (GCC/Clang vector extensions), written once
// and compiled for each instruction set the engine dispatches to. Only +, -, *, / and bit
// operations are used, never fused multiply-add, so every instruction set gives the same bits.
//
// Accuracy within a few units in the last place over the ranges the engine uses; exp is
// meant for arguments in [-700, 700], log1pUnit for arguments in [0, 1].

#include <cstdint>

#include "InstructionSet.h"

// Every function taking or returning a vector here is inlined into its caller, so the calling
// convention of vectors wider than the baseline's registers never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lumo::lanes
{

typedef double Double2 __attribute__ ((vector_size (16)));
typedef double Double4 __attribute__ ((vector_size (32)));
typedef double Double8 __attribute__ ((vector_size (64)));

/** The integer vector of the same shape as V (what a comparison of two V yields). */
template <typename V>
using MaskOf = decltype (V {} < V {});

template <typename V>
LUMO_LANE_INLINE V select (MaskOf<V> mask, V ifTrue, V ifFalse) noexcept
{
    return mask ? ifTrue : ifFalse;
}

/** The sign bit of V's elements (double or float), as an integer of their size. */
template <typename V>
LUMO_LANE_INLINE auto signBitOf() noexcept
{
    if constexpr (sizeof (V {}[0]) == sizeof (float))
        return static_cast<std::int32_t> (0x80000000u);
    else
        return static_cast<std::int64_t> (0x8000000000000000ull);
}

template <typename V>
LUMO_LANE_INLINE V abs (V v) noexcept
{
    using M = MaskOf<V>;
    return (V) ((M) v & ~signBitOf<V>());
}

template <typename V>
LUMO_LANE_INLINE V copySign (V magnitude, V sign) noexcept
{
    using M = MaskOf<V>;
    const auto signBit = signBitOf<V>();
    return (V) (((M) magnitude & ~signBit) | ((M) sign & signBit));
}

/** The number of doubles in V. */
template <typename V>
inline constexpr int widthOf = static_cast<int> (sizeof (V) / sizeof (double));

/** Whether any lane of v is above 0, by halving shuffles rather than lane by lane
    (__builtin_shufflevector: GCC and Clang alike). */
template <typename V>
LUMO_LANE_INLINE bool anyPositive (V v) noexcept
{
    if constexpr (widthOf<V> == 8)
    {
        v = select<V> (v > 0.0, v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
        v = select<V> (v > 0.0, v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
    }
    else if constexpr (widthOf<V> == 4)
    {
        v = select<V> (v > 0.0, v, __builtin_shufflevector (v, v, 2, 3, 0, 1));
    }

    return v[0] > 0.0 || v[1] > 0.0;
}

/** Loads `count` (1 to the width of V) values, the other lanes 0. */
template <typename V>
LUMO_LANE_INLINE V loadPartial (const double* p, int count) noexcept
{
    V v {};

    if (count == widthOf<V>)
        __builtin_memcpy (&v, p, sizeof v);
    else
        for (int i = 0; i < count; ++i)
            v[i] = p[i];

    return v;
}

/** Stores the first `count` (1 to the width of V) lanes. */
template <typename V>
LUMO_LANE_INLINE void storePartial (double* p, int count, V v) noexcept
{
    if (count == widthOf<V>)
        __builtin_memcpy (p, &v, sizeof v);
    else
        for (int i = 0; i < count; ++i)
            p[i] = v[i];
}

/** e^x for x in [-700, 700]: x = n ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series to
    r^13 (relative truncation below 5e-18), and 2^n put into the exponent bits. */
template <typename V>
LUMO_LANE_INLINE V exp (V x) noexcept
{
    using M = MaskOf<V>;
    constexpr double log2e = 1.4426950408889634074;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // low bits zero: n * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: rounds to an integer

    const V t = x * log2e + shifter;
    const V n = t - shifter;
    const V r = (x - n * ln2Hi) - n * ln2Lo;

    // e^r - 1 = r + r^2 (1/2! + r/3! + ... + r^11/13!), the bracket by Estrin's scheme so that
    // its latency grows with the logarithm of the degree.
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V c01 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const V c23 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const V c45 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const V c67 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const V c89 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const V c1011 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const V c03 = c01 + r2 * c23;
    const V c47 = c45 + r2 * c67;
    const V c811 = c89 + r2 * c1011;
    const V bracket = (c03 + r4 * c47) + r8 * c811;
    const V p = r + r2 * bracket; // e^r - 1, kept apart from the 1 for accuracy
    const V scale = (V) (((M) t + static_cast<std::int64_t> (1023)) << 52);
    return (p + 1.0) * scale;
}

/** The single-precision vector with twice the lanes of V, in V's width; and the one with V's
    lanes, half its width. */
template <typename V>
struct SingleOf
{
    typedef float Wide __attribute__ ((vector_size (sizeof (V))));
    typedef float Half __attribute__ ((vector_size (sizeof (V) / 2)));
};

/** Two double vectors rounded to single precision side by side: a's lanes, then b's. */
template <typename V>
LUMO_LANE_INLINE typename SingleOf<V>::Wide toSingles (V a, V b) noexcept
{
    using Half = typename SingleOf<V>::Half;
    const Half low = __builtin_convertvector(a, Half);
    const Half high = __builtin_convertvector(b, Half);

    if constexpr (widthOf<V> == 2)
        return __builtin_shufflevector (low, high, 0, 1, 2, 3);
    else if constexpr (widthOf<V> == 4)
        return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    else
        return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

/** The first (half 0) or second (half 1) half of a single-precision vector, as doubles. */
template <typename V, int half>
LUMO_LANE_INLINE V toDoubles (typename SingleOf<V>::Wide w) noexcept
{
    using Half = typename SingleOf<V>::Half;
    Half h;

    if constexpr (widthOf<V> == 2)
        h = half == 0 ? __builtin_shufflevector (w, w, 0, 1) : __builtin_shufflevector (w, w, 2, 3);
    else if constexpr (widthOf<V> == 4)
        h = half == 0 ? __builtin_shufflevector (w, w, 0, 1, 2, 3) : __builtin_shufflevector (w, w, 4, 5, 6, 7);
    else
        h = half == 0 ? __builtin_shufflevector (w, w, 0, 1, 2, 3, 4, 5, 6, 7) : __builtin_shufflevector (w, w, 8, 9, 10, 11, 12, 13, 14, 15);

    return __builtin_convertvector(h, V);
}

/** e^x in single precision for x in [-80, 0], to a few units of 1e-7 relative: the reduction
    x = n ln 2 + r, |r| <= ln 2 / 2, and e^r by its Taylor series to r^6. For starting points
    that a full evaluation in double precision refines. */
template <typename F>
LUMO_LANE_INLINE F expRoughSingle (F x) noexcept
{
    using M = MaskOf<F>;
    constexpr float log2e = 1.44269504f;
    constexpr float ln2 = 0.693147181f;
    constexpr float shifter = 12582912.0f; // 1.5 * 2^23: rounds to an integer

    const F t = x * log2e + shifter;
    const F r = x - (t - shifter) * ln2;
    const F r2 = r * r;
    const F c01 = 1.0f / 2.0f + r * (1.0f / 6.0f);
    const F c23 = 1.0f / 24.0f + r * (1.0f / 120.0f);
    const F p = r + r2 * ((c01 + r2 * c23) + (r2 * r2) * (1.0f / 720.0f));
    const F scale = (F) (((M) t + 127) << 23);
    return (p + 1.0f) * scale;
}

/** e^a - 1 for |a| <= 1/32, by its Taylor series to a^7 (relative truncation below 3e-17 of
    e^a), by Estrin's scheme. Kept apart from the 1, so that a caller scaling e^a by x can form
    x + x (e^a - 1) with the rounding of the small part alone. */
template <typename V>
LUMO_LANE_INLINE V expm1Small (V a) noexcept
{
    const V a2 = a * a;
    const V c01 = 1.0 / 2.0 + a * (1.0 / 6.0);
    const V c23 = 1.0 / 24.0 + a * (1.0 / 120.0);
    const V c45 = 1.0 / 720.0 + a * (1.0 / 5040.0);
    return a + a2 * (c01 + a2 * (c23 + a2 * c45));
}

/** (atanh (s) - s) / s^3 in terms of s2 = s^2, for |s| <= 0.1716: 1/3 + s2/5 + ... + s2^10/23
    (truncation below 1e-17), by Estrin's scheme. */
template <typename V>
LUMO_LANE_INLINE V atanhSeriesTail (V s2) noexcept
{
    const V s4 = s2 * s2;
    const V s8 = s4 * s4;
    const V c01 = 1.0 / 3.0 + s2 * (1.0 / 5.0);
    const V c23 = 1.0 / 7.0 + s2 * (1.0 / 9.0);
    const V c45 = 1.0 / 11.0 + s2 * (1.0 / 13.0);
    const V c67 = 1.0 / 15.0 + s2 * (1.0 / 17.0);
    const V c89 = 1.0 / 19.0 + s2 * (1.0 / 21.0);
    const V c03 = c01 + s4 * c23;
    const V c47 = c45 + s4 * c67;
    const V c810 = c89 + s4 * (1.0 / 23.0);
    return (c03 + s8 * c47) + (s8 * s8) * c810;
}

/** (atanh (s) - s) / s^3 in terms of s2 = s^2, for |s| <= 0.05: 1/3 + s2/5 + ... + s2^5/13
    (truncation below 1e-14 of the tail, which atanh (s) = s + s^3 tail scales by s2 <= 0.0025),
    by Estrin's scheme. */
template <typename V>
LUMO_LANE_INLINE V atanhSeriesTailNarrow (V s2) noexcept
{
    const V s4 = s2 * s2;
    const V c01 = 1.0 / 3.0 + s2 * (1.0 / 5.0);
    const V c23 = 1.0 / 7.0 + s2 * (1.0 / 9.0);
    const V c45 = 1.0 / 11.0 + s2 * (1.0 / 13.0);
    return (c01 + s4 * c23) + (s4 * s4) * c45;
}

/** (atanh (s) - s) / s^3 in terms of s2 = s^2, for |s| <= 1/3: 1/3 + s2/5 + ... + s2^15/33
    (relative truncation below 5e-17), by Estrin's scheme. */
template <typename V>
LUMO_LANE_INLINE V atanhSeriesTailWide (V s2) noexcept
{
    const V s4 = s2 * s2;
    const V s8 = s4 * s4;
    const V c01 = 1.0 / 3.0 + s2 * (1.0 / 5.0);
    const V c23 = 1.0 / 7.0 + s2 * (1.0 / 9.0);
    const V c45 = 1.0 / 11.0 + s2 * (1.0 / 13.0);
    const V c67 = 1.0 / 15.0 + s2 * (1.0 / 17.0);
    const V c89 = 1.0 / 19.0 + s2 * (1.0 / 21.0);
    const V c1011 = 1.0 / 23.0 + s2 * (1.0 / 25.0);
    const V c1213 = 1.0 / 27.0 + s2 * (1.0 / 29.0);
    const V c1415 = 1.0 / 31.0 + s2 * (1.0 / 33.0);
    const V c03 = c01 + s4 * c23;
    const V c47 = c45 + s4 * c67;
    const V c811 = c89 + s4 * c1011;
    const V c1215 = c1213 + s4 * c1415;
    return (c03 + s8 * c47) + (s8 * s8) * (c811 + s8 * c1215);
}

/** ln (1 + e) for e in [0, 1], as 2 atanh (s) with |s| <= 0.1716: s = e / (2 + e) below
    sqrt 2 - 1, else ln 2 + 2 atanh ((e - 1) / (e + 3)). */
template <typename V>
LUMO_LANE_INLINE V log1pUnit (V e) noexcept
{
    constexpr double ln2 = 0.69314718055994530942;
    const auto upper = e > 0.41421356237309504880;
    const V s = select<V> (upper, (e - 1.0) / (e + 3.0), e / (e + 2.0));
    const V s2 = s * s;

    const V q = atanhSeriesTail<V> (s2);
    const V twoS = s + s;
    const V atanhPart = twoS + twoS * (q * s2);
    return select<V> (upper, atanhPart + ln2, atanhPart);
}

/** Natural logarithm of positive, finite, normal x: x = 2^n m with m in [sqrt 1/2, sqrt 2),
    ln m = 2 atanh ((m - 1) / (m + 1)). */
template <typename V>
LUMO_LANE_INLINE V log (V x) noexcept
{
    using M = MaskOf<V>;
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const auto mantissaBits = static_cast<std::int64_t> (0x000fffffffffffffull);
    const auto exponentOfOne = static_cast<std::int64_t> (0x3ff0000000000000ull);

    const M bits = (M) x;
    V m = (V) ((bits & mantissaBits) | exponentOfOne); // [1, 2)
    M exponent = ((bits >> 52) & 0x7ff) - 1023;
    const auto high = m > 1.41421356237309504880;
    m = select<V> (high, m * 0.5, m);
    exponent = exponent + (high ? M {} + 1 : M {});

    // Exponent to double without a conversion instruction: through the shifter's bits.
    constexpr double shifter = 6755399441055744.0;
    const V n = (V) ((M) (V {} + shifter) + exponent) - shifter;

    const V s = (m - 1.0) / (m + 1.0);
    const V s2 = s * s;
    const V q = atanhSeriesTail<V> (s2);
    const V twoS = s + s;
    return n * ln2Hi + (twoS + (twoS * (q * s2) + n * ln2Lo));
}

/** tanh u from e = exp (-2 |u|): (1 - e) / (1 + e) with the sign of u. Exact to a few
    units of 1e-16 absolute, which is what its users need. */
template <typename V>
LUMO_LANE_INLINE V tanhFromExp (V u, V e) noexcept
{
    return copySign<V> ((1.0 - e) / (1.0 + e), u);
}

//==============================================================================
// Scalar helpers on the baseline instruction set, through two-lane vectors.

inline double expScalar (double x) noexcept
{
    return exp<Double2> (Double2 { x, x })[0];
}

inline double logScalar (double x) noexcept
{
    return log<Double2> (Double2 { x, x })[0];
}

/** 10^(dB / 20). */
inline double decibelsToGain (double db) noexcept
{
    return expScalar (db * 0.11512925464970228420); // ln 10 / 20
}

} // namespace lumo::lanes
