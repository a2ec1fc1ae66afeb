/*
 * Turns runs of linear peaks and envelopes into decibel levels and reduction targets, several
 * samples per step. One template does the arithmetic at any vector width, and three thin wrappers
 * instantiate it for two, four or eight doubles. The selector hands out a plain function pointer
 * to one of them, so a caller can choose once and reuse it. Nothing is kept between calls: all
 * data enters and leaves through the arrays of the run.
 */
#include "DetectorLevels.h"

#include "GainComputer.h"
#include "LaneMath.h"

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

        // The offset keeps v positive and normal for x = 0, so the exponent field read below is
        // valid and silence gives about -240 dB.
        const V v = x + 1e-12;
        const M bits = (M) v;
        V m = (V) ((bits & mantissaBits) | exponentOfOne); // [1, 2)
        M exponent = ((bits >> 52) & 0x7ff) - 1023;
        // Halving the upper part centres m on 1 and keeps s small. For v = 0.75, m = 1.5 and
        // exponent = -1 become 0.75 and 0, so s = -0.25 / 1.75, about -0.143.
        const auto high = m > 1.41421356237309504880;
        m = lanes::select<V> (high, m * 0.5, m);
        exponent = exponent + (high ? M {} + 1 : M {});

        // Exponent to double without a conversion instruction: through the shifter's bits.
        constexpr double shifter = 6755399441055744.0;
        // The shifter is 1.5 x 2^52, where neighbouring doubles differ by 1. Adding the exponent
        // to its bits therefore adds that integer to its value, negative ones included, and the
        // subtraction is exact.
        const V n = (V) ((M) (V {} + shifter) + exponent) - shifter;

        const V s = (m - 1.0) / (m + 1.0);
        const V s2 = s * s;
        const V s4 = s2 * s2;
        // The series is summed in pairs that don't depend on each other; regrouping the terms
        // would change the rounding.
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
        const V target = GainComputer::slope * (db - GainComputer::thresholdDb);
        // Same comparisons as the std::clamp in GainComputer::reductionTargetFromDb, so both paths
        // apply one law.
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
        static constexpr int width = static_cast<int> (sizeof (V) / sizeof (double));

        // `count` (1 to width) values, the other lanes 0.
        static LUMO_LANE_INLINE V load (const double* p, int count) noexcept
        {
            // Zeroed lanes keep a partial vector's unused elements defined, as the arithmetic runs
            // on them too.
            V v {};

            if (count == width)
                std::memcpy (&v, p, sizeof v);
            else
                for (int i = 0; i < count; ++i)
                    v[i] = p[i];

            return v;
        }

        static LUMO_LANE_INLINE void store (double* p, int count, V v) noexcept
        {
            if (count == width)
                std::memcpy (p, &v, sizeof v);
            else
                for (int i = 0; i < count; ++i)
                    p[i] = v[i];
        }
    };

    template <typename V>
    LUMO_LANE_INLINE void levelsAll (const DetectorLevelsRun& r) noexcept
    {
        using L = Io<V>;

        for (int k = 0; k < r.count; k += L::width)
        {
            // A run of 10 at width 4 goes as 4, 4 and 2; store() then writes only those 2, never
            // past the end of the run.
            const int n = r.count - k < L::width ? r.count - k : L::width;
            // Held in a variable because it is both an output and the input of the look-ahead
            // target.
            const V peakLDb = levelDb<V> (L::load (r.peakL + k, n));
            L::store (r.target + k, n, reductionTarget<V> (levelDb<V> (L::load (r.peakD + k, n))));
            L::store (r.peakLDb + k, n, peakLDb);
            L::store (r.lookAheadTarget + k, n, reductionTarget<V> (peakLDb));
            L::store (r.mainEnvelopeDb + k, n, floored<V> (levelDb<V> (L::load (r.mainEnvelope + k, n))));
            L::store (r.lookAheadEnvelopeDb + k, n, floored<V> (levelDb<V> (L::load (r.lookAheadEnvelope + k, n))));
        }
    }

#if defined(__x86_64__) || defined(__i386__)
    #define LUMO_AVX2 __attribute__ ((target ("avx2")))
    #define LUMO_AVX512 __attribute__ ((target ("avx512f,avx512dq")))
#else
    #define LUMO_AVX2
    #define LUMO_AVX512
#endif

    void levelsBaseline (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double2> (r); }
    LUMO_AVX2 void levelsAvx2 (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double4> (r); }
    LUMO_AVX512 void levelsAvx512 (const DetectorLevelsRun& r) noexcept { levelsAll<lanes::Double8> (r); }
} // namespace

DetectorLevelsKernel detectorLevelsKernel (LaneInstructionSet set) noexcept
{
    // Running a wrapper built for instructions the processor lacks would fault, so availability is
    // settled before the choice.
    if (! laneInstructionSetAvailable (set))
        return levelsBaseline;

    switch (set)
    {
        case LaneInstructionSet::avx512:
            return levelsAvx512;
        case LaneInstructionSet::avx2:
            return levelsAvx2;
        case LaneInstructionSet::baseline:
            break;
    }

    return levelsBaseline;
}

} // namespace lumo
