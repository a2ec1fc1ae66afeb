#include "SaturatorLanes.h"

#include "LaneMath.h"
#include "SaturatorShape.h"

#include <cmath>
#include <cstring>

namespace lumo
{

namespace
{
    using namespace saturator;

    // |y'' / (2 y')| of the element's equation is at most 0.36 k (2 / (3 sqrt 3)) / 2 < 0.139 k,
    // so the error left after a Newton step of size d is below about 0.139 k d^2; twice that
    // for margin.
    constexpr double quadraticErrorFactor = 0.28;

    // Everything below works on vectors V of W doubles and is compiled once per instruction set.
    template <typename V>
    struct Lanes
    {
        using M = lanes::MaskOf<V>;
        static constexpr int width = static_cast<int> (sizeof (V) / sizeof (double));

        // Loads `count` (1 to width) values, the other lanes 0.
        static LUMO_LANE_INLINE V load (const double* p, int count) noexcept
        {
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

        static LUMO_LANE_INLINE bool anySet (M m) noexcept
        {
            std::int64_t any = 0;

            for (int i = 0; i < width; ++i)
                any |= m[i];

            return any != 0;
        }

        // exp (-2 |u|), the one transcendental behind both tanh u and ln cosh u.
        static LUMO_LANE_INLINE V expMinusTwiceAbs (V u) noexcept
        {
            const V a = -2.0 * lanes::abs<V> (u);
            return lanes::exp<V> (lanes::select<V> (a < -700.0, V {} - 700.0, a));
        }

        struct Group
        {
            V x, y, b, k, derivativeScale, errorFactor;
            M active;
        };

        static LUMO_LANE_INLINE Group startGroup (const SaturatorBatch& s, int first, int count) noexcept
        {
            Group g;
            g.b = load (s.b + first, count);
            g.k = g.b * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            g.derivativeScale = g.b * (1.0 / oneMinusBiasTanhSquared);
            g.errorFactor = quadraticErrorFactor * g.k;
            g.x = load (s.input + first, count);
            g.y = load (s.guess + first, count);
            g.active = M {} - 1;
            return g;
        }

        // One Newton step of the lanes still active. With q = 1 + e, e = exp (-2 |u|), the
        // scalar step's tanh and derivative, h = sign (u) (1 - e) / q and 1 - h^2 = 4 e / q^2,
        // are folded into a single division.
        static LUMO_LANE_INLINE void newtonStep (Group& g) noexcept
        {
            const V u = inputScale * g.y + bias;
            const V e = expMinusTwiceAbs (u);
            const V q = 1.0 + e;
            const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
            const V numerator = (g.k * (signedOneMinusE - biasTanh * q) + (g.y - g.x) * q) * q;
            const V delta = numerator / (q * q + 4.0 * g.derivativeScale * e);
            const V next = g.y - delta;
            g.y = lanes::select<V> (g.active, next, g.y);

            const V stepSize = lanes::abs<V> (delta);
            const V errorLeft = g.errorFactor * delta * delta;
            const V measure = lanes::select<V> (stepSize < errorLeft, stepSize, errorLeft);
            g.active = g.active & (measure > (lanes::abs<V> (next) + 1.0) * newtonTolerance);
        }

        static LUMO_LANE_INLINE void finishGroup (const SaturatorBatch& s, const Group& g, int first, int count) noexcept
        {
            const V y = g.y;
            const V u = inputScale * y + bias;
            const V e = expMinusTwiceAbs (u);
            const V logCoshY = lanes::abs<V> (u) + lanes::log1pUnit<V> (e) - ln2;
            const V integral = g.k * ((logCoshY - biasLogCosh) / inputScale - biasTanh * y) + y * y / 2.0;

            store (s.y + first, count, y);
            store (s.antiderivative + first, count, g.x * y - integral - g.x * g.x / (2.0 * (1.0 + g.b)));

            if (s.slope != nullptr)
            {
                // slope = 1 / (1 + ds (1 - h^2)) and -(h - c) / (0.6 (1 - c^2)) times it, with
                // h = sign (u) (1 - e) / q, over one division.
                const V q = 1.0 + e;
                const V inverse = 1.0 / (q * q + 4.0 * g.derivativeScale * e);
                const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
                store (s.slope + first, count, q * q * inverse);
                store (s.reductionSlope + first, count, -(signedOneMinusE - biasTanh * q) * q * inverse * (1.0 / (inputScale * oneMinusBiasTanhSquared)));
            }

            for (int i = 0; i < count; ++i)
                s.converged[first + i] = g.active[i] == 0 ? 1 : 0;
        }

        // Two groups at a time, so that the latency of one group's steps hides behind the
        // other's. Most solves take the expected number of steps: those run without a
        // data-dependent branch.
        static LUMO_LANE_INLINE void solvePair (const SaturatorBatch& s, int first, int count) noexcept
        {
            const int countA = count < width ? count : width;
            const int countB = count - countA;
            Group a = startGroup (s, first, countA);
            Group b = startGroup (s, first + width, countB);

            for (int step = 0; step < maxNewtonSteps; ++step)
            {
                newtonStep (a);
                newtonStep (b);

                if (step + 1 >= s.expectedSteps && ! anySet (a.active | b.active))
                    break;
            }

            finishGroup (s, a, first, countA);

            if (countB > 0)
                finishGroup (s, b, first + width, countB);
        }

        static LUMO_LANE_INLINE void solveAll (const SaturatorBatch& s) noexcept
        {
            for (int first = 0; first < s.count; first += 2 * width)
                solvePair (s, first, s.count - first < 2 * width ? s.count - first : 2 * width);
        }

        static LUMO_LANE_INLINE void expAll (const double* x, double* y, int count) noexcept
        {
            for (int first = 0; first < count; first += width)
            {
                const int n = count - first < width ? count - first : width;
                store (y + first, n, lanes::exp<V> (load (x + first, n)));
            }
        }

        static LUMO_LANE_INLINE void logAll (const double* x, double* y, int count) noexcept
        {
            for (int first = 0; first < count; first += width)
            {
                const int n = count - first < width ? count - first : width;
                V v = load (x + first, n);
                v = lanes::select<V> (v > 0.0, v, V {} + 1.0); // unused lanes
                store (y + first, n, lanes::log<V> (v));
            }
        }
    };

    template <typename V>
    LUMO_LANE_INLINE bool saturatorResidues (const SaturatorChunk& c) noexcept
    {
        using L = Lanes<V>;
        constexpr int width = L::width;
        constexpr double nearlyEqualInputs = 1e-6;
        const int count = c.count;
        auto& atDriven = *c.atDriven;
        auto& atPrevious = *c.atPrevious;
        const double* x = c.driven;
        const double* b = c.b;

        // The previous samples, and the solves at x (or at the midpoint of p and x where the two
        // nearly coincide) from the small-signal line.
        atPrevious.input[0] = c.previous;

        for (int k = 1; k < count; ++k)
            atPrevious.input[k] = x[k - 1];

        for (int k = 0; k < count; k += width)
        {
            const int n = count - k < width ? count - k : width;
            const V xv = L::load (x + k, n);
            const V pv = L::load (atPrevious.input + k, n);
            const V bv = L::load (b + k, n);
            const auto midpoint = lanes::abs<V> (xv - pv) < nearlyEqualInputs;
            const V at = lanes::select<V> (midpoint, (xv + pv) / 2.0, xv);
            L::store (atDriven.input + k, n, at);
            L::store (atDriven.guess + k, n, at / (1.0 + bv));
        }

        L::solveAll ({ atDriven.input, atDriven.guess, b, count, atDriven.y, atDriven.antiderivative, atDriven.slope, atDriven.reductionSlope, atDriven.converged, 2 });

        // Solves at p: p is the previous sample's x, whose solution at the previous reduction is
        // known; first-order steps in the input and the reduction give a close start.
        const auto& last = *c.last;
        atPrevious.guess[0] = last.valid ? last.y + (c.previous - last.input) * last.slope + (b[0] - last.b) * last.reductionSlope
                                         : c.previous / (1.0 + b[0]);

        for (int k = 1; k < count; k += width)
        {
            const int n = count - k < width ? count - k : width;
            const V pv = L::load (atPrevious.input + k, n);
            const V y = L::load (atDriven.y + k - 1, n);
            const V from = L::load (atDriven.input + k - 1, n);
            const V slope = L::load (atDriven.slope + k - 1, n);
            const V reductionSlope = L::load (atDriven.reductionSlope + k - 1, n);
            const V db = L::load (b + k, n) - L::load (b + k - 1, n);
            L::store (atPrevious.guess + k, n, y + (pv - from) * slope + db * reductionSlope);
        }

        L::solveAll ({ atPrevious.input, atPrevious.guess, b, count, atPrevious.y, atPrevious.antiderivative, nullptr, nullptr, atPrevious.converged, 1 });

        // The residues, and which samples need the scalar solver.
        bool allConverged = true;

        for (int k = 0; k < count; k += width)
        {
            const int n = count - k < width ? count - k : width;
            const V xv = L::load (x + k, n);
            const V pv = L::load (atPrevious.input + k, n);
            const V bv = L::load (b + k, n);
            const auto midpoint = lanes::abs<V> (xv - pv) < nearlyEqualInputs;
            const V deviation = L::load (atDriven.y + k, n) - L::load (atDriven.input + k, n) / (1.0 + bv);
            const V quotient = (L::load (atDriven.antiderivative + k, n) - L::load (atPrevious.antiderivative + k, n)) / (xv - pv);
            const V residue = lanes::select<V> (midpoint, deviation, quotient);
            L::store (c.residue + k, n, lanes::select<V> (bv > 0.0, residue, V {}));

            for (int i = 0; i < n; ++i)
            {
                const bool settled = atDriven.converged[k + i] != 0 && (midpoint[i] != 0 || atPrevious.converged[k + i] != 0);
                atDriven.converged[k + i] = settled || ! (b[k + i] > 0.0) ? 1 : 0;
                allConverged = allConverged && atDriven.converged[k + i] != 0;
            }
        }

        const int final = count - 1;
        *c.last = { true, atDriven.input[final], b[final], atDriven.y[final], atDriven.slope[final], atDriven.reductionSlope[final] };
        return allConverged;
    }

    // The baseline works in the native width of SSE2: wider vectors would be split element by
    // element.
    using Lanes2 = Lanes<lanes::Double2>;
    using Lanes4 = Lanes<lanes::Double4>;
    using Lanes8 = Lanes<lanes::Double8>;

    void solveBaseline (const SaturatorBatch& s) noexcept { Lanes2::solveAll (s); }
    void expBaseline (const double* x, double* y, int count) noexcept { Lanes2::expAll (x, y, count); }
    void logBaseline (const double* x, double* y, int count) noexcept { Lanes2::logAll (x, y, count); }
    bool residuesBaseline (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double2> (c); }

#if defined(__x86_64__) || defined(__i386__)
    #define LUMO_AVX2 __attribute__ ((target ("avx2")))
    #define LUMO_AVX512 __attribute__ ((target ("avx512f,avx512dq")))
    constexpr bool isX86 = true;
#else
    #define LUMO_AVX2
    #define LUMO_AVX512
    constexpr bool isX86 = false;
#endif

    LUMO_AVX2 void solveAvx2 (const SaturatorBatch& s) noexcept { Lanes4::solveAll (s); }
    LUMO_AVX2 void expAvx2 (const double* x, double* y, int count) noexcept { Lanes4::expAll (x, y, count); }
    LUMO_AVX2 void logAvx2 (const double* x, double* y, int count) noexcept { Lanes4::logAll (x, y, count); }
    LUMO_AVX2 bool residuesAvx2 (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double4> (c); }

    LUMO_AVX512 void solveAvx512 (const SaturatorBatch& s) noexcept { Lanes8::solveAll (s); }
    LUMO_AVX512 void expAvx512 (const double* x, double* y, int count) noexcept { Lanes8::expAll (x, y, count); }
    LUMO_AVX512 void logAvx512 (const double* x, double* y, int count) noexcept { Lanes8::logAll (x, y, count); }
    LUMO_AVX512 bool residuesAvx512 (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double8> (c); }

    constexpr LaneKernels baselineKernels { solveBaseline, expBaseline, logBaseline, residuesBaseline };
    constexpr LaneKernels avx2Kernels { solveAvx2, expAvx2, logAvx2, residuesAvx2 };
    constexpr LaneKernels avx512Kernels { solveAvx512, expAvx512, logAvx512, residuesAvx512 };
} // namespace

bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // in case this runs before the run-time library's own initialisers
#endif

    switch (set)
    {
        case LaneInstructionSet::baseline:
            return true;
        case LaneInstructionSet::avx2:
#if defined(__x86_64__) || defined(__i386__)
            return isX86 && __builtin_cpu_supports ("avx2");
#else
            return false;
#endif
        case LaneInstructionSet::avx512:
#if defined(__x86_64__) || defined(__i386__)
            return isX86 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
#else
            return false;
#endif
    }

    return false;
}

LaneInstructionSet bestLaneInstructionSet() noexcept
{
    // Older processors with AVX-512 (before Ice Lake) lower the clock of the whole core while
    // they run it, which would slow the other plug-ins on that core: there AVX2 is the better
    // choice. AMD's and later Intel's processors run AVX-512 at full speed.
#if defined(__x86_64__) || defined(__i386__)
    const bool fullSpeedAvx512 = __builtin_cpu_is ("amd") || __builtin_cpu_supports ("avx512vbmi2");
#else
    const bool fullSpeedAvx512 = false;
#endif

    if (fullSpeedAvx512 && laneInstructionSetAvailable (LaneInstructionSet::avx512))
        return LaneInstructionSet::avx512;

    if (laneInstructionSetAvailable (LaneInstructionSet::avx2))
        return LaneInstructionSet::avx2;

    return LaneInstructionSet::baseline;
}

const char* laneInstructionSetName (LaneInstructionSet set) noexcept
{
    switch (set)
    {
        case LaneInstructionSet::avx512:
            return "avx512";
        case LaneInstructionSet::avx2:
            return "avx2";
        case LaneInstructionSet::baseline:
            break;
    }

    return "baseline";
}

const LaneKernels& laneKernels (LaneInstructionSet set) noexcept
{
    if (! laneInstructionSetAvailable (set))
        return baselineKernels;

    switch (set)
    {
        case LaneInstructionSet::avx512:
            return avx512Kernels;
        case LaneInstructionSet::avx2:
            return avx2Kernels;
        case LaneInstructionSet::baseline:
            break;
    }

    return baselineKernels;
}

} // namespace lumo
