#include "SaturatorLanes.h"

#include "LaneMath.h"

#include <cmath>

namespace lumo
{

namespace
{
    using V = lanes::Double4;
    using M = lanes::MaskOf<V>;

    constexpr double inputScale = 0.6;
    constexpr double bias = 0.15;
    constexpr double ln2 = 0.69314718055994530942;
    constexpr int maxNewtonSteps = 12;
    constexpr double newtonTolerance = 1e-13;

    // The same constants as the scalar saturator, computed the same way.
    const double biasTanh = std::tanh (bias);
    const double oneMinusBiasTanhSquared = 1.0 - biasTanh * biasTanh;
    const double biasLogCosh = bias + std::log1p (std::exp (-2.0 * bias)) - ln2;

    // Loads `count` (1 to 4) values, the other lanes 0.
    LUMO_LANE_INLINE V load (const double* p, int count) noexcept
    {
        if (count == 4)
            return V { p[0], p[1], p[2], p[3] };

        V v {};

        for (int i = 0; i < count; ++i)
            v[i] = p[i];

        return v;
    }

    template <typename T>
    LUMO_LANE_INLINE void store (T* p, int count, V v) noexcept
    {
        for (int i = 0; i < count; ++i)
            p[i] = static_cast<T> (v[i]);
    }

    LUMO_LANE_INLINE bool anySet (M m) noexcept { return (m[0] | m[1] | m[2] | m[3]) != 0; }

    // exp (-2 |u|), the one transcendental behind both tanh u and ln cosh u.
    LUMO_LANE_INLINE V expMinusTwiceAbs (V u) noexcept
    {
        const V a = -2.0 * lanes::abs<V> (u);
        return lanes::exp<V> (lanes::select<V> (a < -700.0, V {} - 700.0, a));
    }

    // |y'' / (2 y')| of the element's equation is at most 0.36 k (2 / (3 sqrt 3)) / 2 < 0.139 k,
    // so the error left after a Newton step of size d is below about 0.139 k d^2; twice that
    // for margin.
    constexpr double quadraticErrorFactor = 0.28;

    // One group of four lanes.
    struct Group
    {
        V x, y, b, k, derivativeScale, errorFactor;
        M active;
    };

    // One Newton step of the lanes still active. With q = 1 + e, e = exp (-2 |u|), the
    // scalar step's tanh and derivative, h = sign (u) (1 - e) / q and 1 - h^2 = 4 e / q^2,
    // are folded into a single division.
    LUMO_LANE_INLINE void newtonStep (Group& g) noexcept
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

    LUMO_LANE_INLINE void finishGroup (const SaturatorBatch& s, const Group& g, int first, int count) noexcept
    {
        const V y = g.y;
        const V u = inputScale * y + bias;
        const V e = expMinusTwiceAbs (u);
        const V logCosh = lanes::abs<V> (u) + lanes::log1pUnit<V> (e) - ln2;
        const V integral = g.k * ((logCosh - biasLogCosh) / inputScale - biasTanh * y) + y * y / 2.0;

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

    // Solves up to 64 lanes step by step: each Newton step runs over every group of four lanes
    // before the next step starts, so that the groups' independent steps overlap in the
    // processor instead of waiting on each other's latency. Groups whose lanes have all
    // converged drop out after the expected number of steps.
    constexpr int maxGroups = 16;

    LUMO_LANE_INLINE void solveBlock (const SaturatorBatch& s, int first, int count) noexcept
    {
        const int groups = (count + 3) / 4;
        M active[maxGroups];
        bool groupActive[maxGroups];

        for (int g = 0; g < groups; ++g)
        {
            active[g] = M {} - 1;
            groupActive[g] = true;
        }

        const auto laneCount = [&] (int g) { return count - 4 * g < 4 ? count - 4 * g : 4; };

        for (int step = 0; step < maxNewtonSteps; ++step)
        {
            bool anyActive = false;

            for (int g = 0; g < groups; ++g)
            {
                if (step >= s.expectedSteps && ! groupActive[g])
                    continue;

                const int lane = first + 4 * g;
                const int n = laneCount (g);
                Group group;
                group.b = load (s.b + lane, n);
                group.k = group.b * (1.0 / (inputScale * oneMinusBiasTanhSquared));
                group.derivativeScale = group.b * (1.0 / oneMinusBiasTanhSquared);
                group.errorFactor = quadraticErrorFactor * group.k;
                group.x = load (s.input + lane, n);
                group.y = load (step == 0 ? s.guess + lane : s.y + lane, n);
                group.active = active[g];
                newtonStep (group);
                store (s.y + lane, n, group.y);
                active[g] = group.active;
                groupActive[g] = anySet (group.active);
                anyActive = anyActive || groupActive[g];
            }

            if (step + 1 >= s.expectedSteps && ! anyActive)
                break;
        }

        for (int g = 0; g < groups; ++g)
        {
            const int lane = first + 4 * g;
            const int n = laneCount (g);
            Group group;
            group.b = load (s.b + lane, n);
            group.k = group.b * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            group.derivativeScale = group.b * (1.0 / oneMinusBiasTanhSquared);
            group.x = load (s.input + lane, n);
            group.y = load (s.y + lane, n);
            group.active = active[g];
            finishGroup (s, group, lane, n);
        }
    }

    LUMO_LANE_INLINE Group startGroup (const SaturatorBatch& s, int first, int count) noexcept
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

    LUMO_LANE_INLINE void solveEight (const SaturatorBatch& s, int first, int count) noexcept
    {
        const int countA = count < 4 ? count : 4;
        const int countB = count - countA;
        Group a = startGroup (s, first, countA);
        Group b = startGroup (s, first + 4, countB);

        for (int step = 0; step < maxNewtonSteps; ++step)
        {
            newtonStep (a);
            newtonStep (b);

            if (step + 1 >= s.expectedSteps && ! anySet (a.active | b.active))
                break;
        }

        finishGroup (s, a, first, countA);

        if (countB > 0)
            finishGroup (s, b, first + 4, countB);
    }

    LUMO_LANE_INLINE void solveAll (const SaturatorBatch& s) noexcept
    {
        for (int first = 0; first < s.count; first += 8)
            solveEight (s, first, s.count - first < 8 ? s.count - first : 8);
    }

    LUMO_LANE_INLINE void expAll (const double* x, double* y, int count) noexcept
    {
        for (int first = 0; first < count; first += 4)
        {
            const int n = count - first < 4 ? count - first : 4;
            store (y + first, n, lanes::exp<V> (load (x + first, n)));
        }
    }

    LUMO_LANE_INLINE void logAll (const double* x, double* y, int count) noexcept
    {
        for (int first = 0; first < count; first += 4)
        {
            const int n = count - first < 4 ? count - first : 4;
            V v = load (x + first, n);
            v = lanes::select<V> (v > 0.0, v, V {} + 1.0); // unused lanes
            store (y + first, n, lanes::log<V> (v));
        }
    }

    void solveBaseline (const SaturatorBatch& s) noexcept { solveAll (s); }
    void expBaseline (const double* x, double* y, int count) noexcept { expAll (x, y, count); }
    void logBaseline (const double* x, double* y, int count) noexcept { logAll (x, y, count); }

#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2"))) void solveAvx2 (const SaturatorBatch& s) noexcept { solveAll (s); }
    __attribute__ ((target ("avx2"))) void expAvx2 (const double* x, double* y, int count) noexcept { expAll (x, y, count); }
    __attribute__ ((target ("avx2"))) void logAvx2 (const double* x, double* y, int count) noexcept { logAll (x, y, count); }
    constexpr bool hasAvx2Path = true;
#else
    void solveAvx2 (const SaturatorBatch& s) noexcept { solveAll (s); }
    void expAvx2 (const double* x, double* y, int count) noexcept { expAll (x, y, count); }
    void logAvx2 (const double* x, double* y, int count) noexcept { logAll (x, y, count); }
    constexpr bool hasAvx2Path = false;
#endif

    constexpr LaneKernels baselineKernels { solveBaseline, expBaseline, logBaseline };
    constexpr LaneKernels avx2Kernels { solveAvx2, expAvx2, logAvx2 };
} // namespace

bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept
{
    switch (set)
    {
        case LaneInstructionSet::baseline:
            return true;
        case LaneInstructionSet::avx2:
#if defined(__x86_64__) || defined(__i386__)
            return hasAvx2Path && __builtin_cpu_supports ("avx2");
#else
            return false;
#endif
    }

    return false;
}

LaneInstructionSet bestLaneInstructionSet() noexcept
{
    return laneInstructionSetAvailable (LaneInstructionSet::avx2) ? LaneInstructionSet::avx2 : LaneInstructionSet::baseline;
}

const LaneKernels& laneKernels (LaneInstructionSet set) noexcept
{
    if (set == LaneInstructionSet::avx2 && laneInstructionSetAvailable (set))
        return avx2Kernels;

    return baselineKernels;
}

} // namespace lumo
