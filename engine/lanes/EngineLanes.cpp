/*
 * Turns runs of per-sample engine values into levels in dB, reduction targets, interpolated trims,
 * linear gains and the final noisy output, several samples at a time. Each job is one template
 * written for a lane width, and thin wrappers compile it for the baseline, AVX2 and AVX-512 and go
 * into a table that engineLaneKernels hands out. The level work can also pass results from one
 * call to the next through the caller's echo rings, which save repeated logarithms. All other
 * state lives in the run structures, so the jobs do not depend on each other here.
 */
#include "EngineLanes.h"

#include "GainComputer.h"
#include "LaneMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo
{

namespace
{
    // 20 log10 (x + 1e-12): x + 1e-12 = 2^n m with m in [sqrt 1/2, sqrt 2), and
    // ln m = 2 atanh (s), s = (m - 1) / (m + 1), |s| <= 0.1716, by its series to s^13. The
    // series' truncation is below 2 s^15 / 15 < 5e-13 (4e-12 dB); the rounding of the few
    // operations adds a few units of 1e-15 relative.
    template <typename V>
    LUMO_LANE_INLINE V levelDb (V x) noexcept
    {
        using M = lanes::MaskOf<V>;
        constexpr double twentyOverLn10 = 8.6858896380650365530;
        constexpr double ln2 = 0.69314718055994530942;
        const auto mantissaBits = static_cast<std::int64_t> (0x000fffffffffffffull);
        const auto exponentOfOne = static_cast<std::int64_t> (0x3ff0000000000000ull);

        // The offset keeps v a positive normal number for x >= 0, which the bit split below relies
        // on. Silence gives about -240 dB instead of minus infinity.
        const V v = x + 1e-12;
        const M bits = (M) v;
        V m = (V) ((bits & mantissaBits) | exponentOfOne); // [1, 2)
        M exponent = ((bits >> 52) & 0x7ff) - 1023;
        // Halving the upper mantissas centres m around 1, so |s| stays small enough for the short
        // series. For v = 1.5, m becomes 0.75 and the exponent goes from 0 to 1, which is still
        // 1.5.
        const auto high = m > 1.41421356237309504880;
        m = lanes::select<V> (high, m * 0.5, m);
        exponent = exponent + (high ? M {} + 1 : M {});

        // Exponent to double without a conversion instruction: through the shifter's bits.
        constexpr double shifter = 6755399441055744.0;
        // At 1.5 * 2^52 neighbouring doubles are exactly 1 apart, so adding an integer to the bits
        // adds it to the value, negative exponents included. Subtracting the shifter leaves n
        // exactly.
        const V n = (V) ((M) (V {} + shifter) + exponent) - shifter;

        const V s = (m - 1.0) / (m + 1.0);
        const V s2 = s * s;
        const V s4 = s2 * s2;
        // The terms are summed in pairs with powers of s2, which shortens the dependency chain.
        // Regrouping them would change the rounding, and so the bits.
        const V c01 = 1.0 / 3.0 + s2 * (1.0 / 5.0);
        const V c23 = 1.0 / 7.0 + s2 * (1.0 / 9.0);
        const V c45 = 1.0 / 11.0 + s2 * (1.0 / 13.0);
        const V tail = (c01 + s4 * c23) + (s4 * s4) * c45; // (atanh (s) - s) / s^3
        const V twoS = s + s;
        return (n * ln2 + (twoS + twoS * (tail * s2))) * twentyOverLn10;
    }

    template <typename V>
    LUMO_LANE_INLINE V reductionTarget (V db) noexcept
    {
        // The line above the threshold, limited to 0..ceilingDb. A NaN level fails both
        // comparisons and comes out as NaN.
        const V target = GainComputer::slope * (db - GainComputer::thresholdDb);
        return lanes::select<V> (target < 0.0, V {}, lanes::select<V> (GainComputer::ceilingDb < target, V {} + GainComputer::ceilingDb, target));
    }

    template <typename V>
    LUMO_LANE_INLINE V floored (V db) noexcept
    {
        return lanes::select<V> (db < GainComputer::levelFloorDb, V {} + GainComputer::levelFloorDb, db);
    }

    template <typename V>
    struct Io
    {
        // The last step of a run may fill fewer lanes than the width, so loads and stores take the
        // number of lanes in use.
        static constexpr int width = lanes::widthOf<V>;
        static LUMO_LANE_INLINE V load (const double* p, int count) noexcept { return lanes::loadPartial<V> (p, count); }
        static LUMO_LANE_INLINE void store (double* p, int count, V v) noexcept { lanes::storePartial<V> (p, count, v); }
    };

    // A run of lanes into the echo's rings at entry p (see DetectorLevelEcho), with the copies
    // past either end.
    template <typename V>
    LUMO_LANE_INLINE void storeEcho (const DetectorLevelEcho& e, int p, int count, V peak, V target, V envelope, V envelopeDb) noexcept
    {
        // Entry 0 lies at index 8 of each array, which leaves room for the copies before it. With
        // runs of up to eight lanes the stores reach entry size + 14, so each array needs at least
        // size + 23 elements. Forced inlining lets the body use the instruction set of the calling
        // kernel.
        const auto storeAt = [&](int at) __attribute__ ((always_inline))
        {
            lanes::storePartial<V> (e.peak + 8 + at, count, peak);
            lanes::storePartial<V> (e.target + 8 + at, count, target);
            lanes::storePartial<V> (e.envelope + 8 + at, count, envelope);
            lanes::storePartial<V> (e.envelopeDb + 8 + at, count, envelopeDb);
        };

        storeAt (p);

        // The run crosses the end. With size 64, p = 62 and four lanes, the first store filled
        // entries 62 to 65, and this one at -2 puts the last two values into entries 0 and 1 as
        // well.
        if (p + count > e.size)
            storeAt (p - e.size);

        // The first entries are repeated past the end, so that a full-width load starting at any
        // entry reads consecutive samples without wrapping.
        if (p < 8)
            storeAt (p + e.size);
    }

    template <typename V>
    LUMO_LANE_INLINE void levelsAll (const DetectorLevelsRun& r) noexcept
    {
        using L = Io<V>;

        for (int k = 0; k < r.count; k += L::width)
        {
            const int n = r.count - k < L::width ? r.count - k : L::width;
            const V peakL = L::load (r.peakL + k, n);
            const V lookAheadEnvelope = L::load (r.lookAheadEnvelope + k, n);
            const V peakLDb = levelDb<V> (peakL);
            const V lookAheadTarget = reductionTarget<V> (peakLDb);
            // Only the envelopes are floored. The target is taken from the unfloored peak level.
            const V lookAheadEnvelopeDb = floored<V> (levelDb<V> (lookAheadEnvelope));
            L::store (r.peakLDb + k, n, peakLDb);
            L::store (r.lookAheadTarget + k, n, lookAheadTarget);
            L::store (r.lookAheadEnvelopeDb + k, n, lookAheadEnvelopeDb);

            const V peakD = L::load (r.peakD + k, n);
            const V mainEnvelope = L::load (r.mainEnvelope + k, n);

            if (r.echo != nullptr)
            {
                // The store has to come before the loads below: with a lag shorter than the lane
                // width, some of the delayed entries belong to this very run.
                const auto& e = *r.echo;
                storeEcho<V> (e, (e.position + k) % e.size, n, peakL, lookAheadTarget, lookAheadEnvelope, lookAheadEnvelopeDb);

                // The look-ahead entries of `lag` samples before, in a row; in a full run of
                // lanes, where all match, their levels are the main ones.
                const int from = 8 + ((e.position + k - e.lag) % e.size + e.size) % e.size;
                // Each lane is 0 where both inputs equal the echoed ones, otherwise 1 or 2. A NaN
                // never compares equal, so it leads to a fresh computation.
                const V differs = lanes::select<V> (peakD == L::load (e.peak + from, L::width), V {}, V {} + 1.0)
                                  + lanes::select<V> (mainEnvelope == L::load (e.envelope + from, L::width), V {}, V {} + 1.0);

                // Matching is by value, so the lag only affects how often it succeeds. It does
                // rely on every ring entry holding the levels of its own peak and envelope, also
                // before the first run. A partial run is excluded because its unused lanes say
                // nothing about the echo, and a single differing lane recomputes them all.
                if (n == L::width && ! lanes::anyPositive<V> (differs))
                {
                    L::store (r.target + k, n, L::load (e.target + from, L::width));
                    L::store (r.mainEnvelopeDb + k, n, L::load (e.envelopeDb + from, L::width));
                    continue;
                }
            }

            L::store (r.target + k, n, reductionTarget<V> (levelDb<V> (peakD)));
            L::store (r.mainEnvelopeDb + k, n, floored<V> (levelDb<V> (mainEnvelope)));
        }
    }

    // N samples at a time: the products in double lanes, the noise streams in 64-bit integer
    // lanes, both converted to single precision and added there. Integer arithmetic and
    // conversions are exact, and the float operations are those of noiseAt(), so the bits
    // are the scalar formula's.
    template <int N>
    struct VectorTypes;

    // F has half the bytes of D and U because a conversion keeps the number of lanes, and a float
    // is half as wide as a double.
    template <>
    struct VectorTypes<4>
    {
        typedef double D __attribute__ ((vector_size (32)));
        typedef std::uint64_t U __attribute__ ((vector_size (32)));
        typedef float F __attribute__ ((vector_size (16)));
    };

    template <>
    struct VectorTypes<8>
    {
        typedef double D __attribute__ ((vector_size (64)));
        typedef std::uint64_t U __attribute__ ((vector_size (64)));
        typedef float F __attribute__ ((vector_size (32)));
    };

    template <int N>
    struct OutputLanes
    {
        using D = typename VectorTypes<N>::D;
        using U = typename VectorTypes<N>::U;
        using F = typename VectorTypes<N>::F;

        static LUMO_LANE_INLINE F noise (U z, float amplitude) noexcept
        {
            // The lanes are unsigned so that the shifts bring in zeros and the products wrap
            // modulo 2^64, as in scalar code.
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            // The top 24 bits times 2^-24 give u in [0, 1), so the noise lies in [-amplitude,
            // amplitude). A shifted value of 2^23 gives u = 0.5 and no noise.
            const F u = __builtin_convertvector(z >> 40, F) * 5.9604644775390625e-8f; // below 2^24: exact
            return (2.0f * u - 1.0f) * amplitude;
        }

        static LUMO_LANE_INLINE D load (const double* p) noexcept
        {
            // The copy allows p to have no more than the alignment of a double.
            D v;
            std::memcpy (&v, p, sizeof v);
            return v;
        }

        static LUMO_LANE_INLINE void run (const OutputRun& r) noexcept
        {
            U lane {};

            for (int i = 0; i < N; ++i)
                lane[i] = static_cast<std::uint64_t> (i);

            // Lane i starts at the stream position of sample i, and each step moves all lanes on
            // by N samples. Sample k thus gets the same noise however the run is split into lanes.
            U position = r.position + lane * noiseIncrement;
            const std::uint64_t stride = static_cast<std::uint64_t> (N) * noiseIncrement;
            int k = 0;

            for (; k + N <= r.count; k += N, position += stride)
            {
                // The product is rounded to single precision before the noise is added. The tail
                // loop rounds at the same point, which keeps its samples consistent with these.
                const F product = __builtin_convertvector(load (r.z + k) * load (r.gain + k), F);
                const F out = noise (position, r.amplitude) + product;
                std::memcpy (r.out + k, &out, sizeof out);
            }

            // The samples left over, such as 8 and 9 of 10 with four lanes. Their positions count
            // from the start of the run, so the noise stream continues without a break.
            for (; k < r.count; ++k)
                r.out[k] = noiseAt (r.position + static_cast<std::uint64_t> (k) * noiseIncrement, r.amplitude)
                           + static_cast<float> (r.z[k] * r.gain[k]);
        }
    };

    // The trim of GainLawRun; the same operations as the engine's scalar gain law.
    template <typename V>
    LUMO_LANE_INLINE void gainLawAll (const GainLawRun& r) noexcept
    {
        using L = Io<V>;
        const auto& column = *r.column;

        for (int k = 0; k < r.count; k += L::width)
        {
            const int n = r.count - k < L::width ? r.count - k : L::width;
            V level = L::load (r.partLevelDb + k, n);
            // Outside -36..-6 dB the trim holds the value of the first or last column entry.
            level = lanes::select<V> (level < -36.0, V {} - 36.0, lanes::select<V> (-6.0 < level, V {} - 6.0, level));

            // The row: how many of the levels -30, -24, -18, -12 dB lie below the level.
            V rowLevel = V {} - 36.0, a = V {} + column[0], b = V {} + column[1];

            // Rows must go upwards, since each match overwrites the one before. A level of -20
            // ends with rowLevel -24, column[2] and column[3], and fLevel 4/6. A level exactly on
            // a row stays in the interval below it with fLevel 1. The column needs six entries.
            for (int row = 1; row <= 4; ++row)
            {
                const auto above = level > (-36.0 + 6.0 * row);
                rowLevel = lanes::select<V> (above, V {} + (-36.0 + 6.0 * row), rowLevel);
                a = lanes::select<V> (above, V {} + column[static_cast<std::size_t> (row)], a);
                b = lanes::select<V> (above, V {} + column[static_cast<std::size_t> (row + 1)], b);
            }

            const V fLevel = (level - rowLevel) / 6.0;
            const V trim = (a + fLevel * (b - a)) - r.driveDb;
            L::store (r.trimDb + k, n, trim);
        }
    }

    template <typename V>
    LUMO_LANE_INLINE ReductionKinds reductionGainsAll (const double* reductionDb, int count, double* gain, double* reduction) noexcept
    {
        using L = Io<V>;
        constexpr double ln10Over20 = 0.11512925464970228420;
        // Starting values that any real reduction replaces: no largest yet, and infinity for the
        // smallest.
        V largest {}, smallestPositive = V {} + HUGE_VAL;

        for (int k = 0; k < count; k += L::width)
        {
            const int n = count - k < L::width ? count - k : L::width;
            const V db = L::load (reductionDb + k, n);
            const auto reduces = db > 0.0;
            // The gain is 10^(-db / 20), so 6.02 dB gives about 0.5 and a reduction b of about 1.
            // Zero, negative and NaN inputs give exactly 1 and 0.
            const V g = lanes::select<V> (reduces, lanes::exp<V> (-db * ln10Over20), V {} + 1.0);
            const V b = 1.0 / g - 1.0; // 0 in the lanes past the run, which load 0
            L::store (gain + k, n, g);
            L::store (reduction + k, n, b);
            // Each select from one comparison of its own, which compiles to one vector select on
            // every instruction set; combined masks may not.
            largest = lanes::select<V> (b > largest, b, largest);
            // Zeros become infinity here so that samples without reduction cannot win the minimum.
            const V positive = lanes::select<V> (b > 0.0, b, V {} + HUGE_VAL);
            smallestPositive = lanes::select<V> (positive < smallestPositive, positive, smallestPositive);
        }

        double most = 0.0, least = HUGE_VAL;

        for (int i = 0; i < L::width; ++i)
        {
            most = std::max (most, largest[i]);
            least = std::min (least, smallestPositive[i]);
        }

        // In order: some b is positive, some positive b is small, and every b is small. The tests
        // use b and not db, so a db too tiny to move the gain from 1 counts as no reduction. An
        // empty run makes the first two false.
        return { least < HUGE_VAL, least <= SaturatorChunk::smallReduction, most <= SaturatorChunk::smallReduction };
    }

    void levelsBaseline (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double2> (r); }
    void gainLawBaseline (const GainLawRun& r) noexcept { gainLawAll<lanes::Double2> (r); }
    // The output job has no two-lane form, so the baseline also uses groups of four, which the
    // compiler splits into narrower registers.
    void outputBaseline (const OutputRun& r) noexcept { OutputLanes<4>::run (r); }
    ReductionKinds gainsBaseline (const double* db, int count, double* g, double* y) noexcept { return reductionGainsAll<lanes::Double2> (db, count, g, y); }

    // The instruction set is set on these wrappers alone, so the templates have to be inlined into
    // them to be compiled for it.
    LUMO_AVX2 void levelsAvx2 (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double4> (r); }
    LUMO_AVX2 void gainLawAvx2 (const GainLawRun& r) noexcept { gainLawAll<lanes::Double4> (r); }
    LUMO_AVX2 void outputAvx2 (const OutputRun& r) noexcept { OutputLanes<4>::run (r); }
    LUMO_AVX2 ReductionKinds gainsAvx2 (const double* db, int count, double* g, double* y) noexcept { return reductionGainsAll<lanes::Double4> (db, count, g, y); }

    LUMO_AVX512 void levelsAvx512 (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double8> (r); }
    LUMO_AVX512 void gainLawAvx512 (const GainLawRun& r) noexcept { gainLawAll<lanes::Double8> (r); }
    LUMO_AVX512 void outputAvx512 (const OutputRun& r) noexcept { OutputLanes<8>::run (r); }
    LUMO_AVX512 ReductionKinds gainsAvx512 (const double* db, int count, double* g, double* y) noexcept { return reductionGainsAll<lanes::Double8> (db, count, g, y); }

    // Entries are matched by position, so the order must follow the members of EngineLaneKernels
    // in all three tables.
    constexpr EngineLaneKernels baselineKernels { levelsBaseline, gainLawBaseline, outputBaseline, gainsBaseline };
    constexpr EngineLaneKernels avx2Kernels { levelsAvx2, gainLawAvx2, outputAvx2, gainsAvx2 };
    constexpr EngineLaneKernels avx512Kernels { levelsAvx512, gainLawAvx512, outputAvx512, gainsAvx512 };
} // namespace

const EngineLaneKernels& engineLaneKernels (LaneInstructionSet set) noexcept
{
    // The tables are constants that last for the whole program.
    return kernelsFor (set, baselineKernels, avx2Kernels, avx512Kernels);
}

} // namespace lumo
