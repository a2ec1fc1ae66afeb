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

    LUMO_LANE_INLINE V load (const double* p) noexcept { return V { p[0], p[1], p[2], p[3] }; }

    LUMO_LANE_INLINE void store (double* p, V v) noexcept
    {
        for (int i = 0; i < SaturatorLanes::width; ++i)
            p[i] = v[i];
    }

    LUMO_LANE_INLINE bool anySet (M m) noexcept { return (m[0] | m[1] | m[2] | m[3]) != 0; }

    // exp (-2 |u|), the one transcendental behind both tanh u and ln cosh u.
    LUMO_LANE_INLINE V expMinusTwiceAbs (V u) noexcept
    {
        const V a = -2.0 * lanes::abs<V> (u);
        return lanes::exp<V> (lanes::select<V> (a < -700.0, V {} - 700.0, a));
    }

    LUMO_LANE_INLINE void solve (SaturatorLanes& s) noexcept
    {
        const double b = s.b;
        const double k = b / (inputScale * oneMinusBiasTanhSquared);
        const double derivativeScale = b / oneMinusBiasTanhSquared;

        const V x = load (s.input);
        V y = load (s.guess);
        M active = M {} - 1;

        for (int step = 0; step < maxNewtonSteps; ++step)
        {
            const V u = inputScale * y + bias;
            const V h = lanes::tanhFromExp<V> (u, expMinusTwiceAbs (u));
            const V delta = (k * (h - biasTanh) + y - x) / (1.0 + derivativeScale * (1.0 - h * h));
            const V next = y - delta;
            y = lanes::select<V> (active, next, y);
            active = active & (lanes::abs<V> (delta) > (lanes::abs<V> (next) + 1.0) * newtonTolerance);

            if (! anySet (active))
                break;
        }

        const V u = inputScale * y + bias;
        const V e = expMinusTwiceAbs (u);
        const V h = lanes::tanhFromExp<V> (u, e);
        const V logCosh = lanes::abs<V> (u) + lanes::log1pUnit<V> (e) - ln2;
        const V integral = k * ((logCosh - biasLogCosh) / inputScale - biasTanh * y) + y * y / 2.0;
        const V slope = 1.0 / (1.0 + derivativeScale * (1.0 - h * h));

        store (s.y, y);
        store (s.antiderivative, x * y - integral - x * x / (2.0 * (1.0 + b)));
        store (s.slope, slope);
        store (s.reductionSlope, -(h - biasTanh) / (inputScale * oneMinusBiasTanhSquared) * slope);

        bool converged = true;

        for (int i = 0; i < s.count; ++i)
            converged = converged && active[i] == 0;

        s.converged = converged;
    }

    void solveBaseline (SaturatorLanes& s) noexcept { solve (s); }

#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2"))) void solveAvx2 (SaturatorLanes& s) noexcept { solve (s); }
    constexpr bool hasAvx2Path = true;
#else
    void solveAvx2 (SaturatorLanes& s) noexcept { solve (s); }
    constexpr bool hasAvx2Path = false;
#endif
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

SaturatorLanesSolver saturatorLanesSolver (LaneInstructionSet set) noexcept
{
    if (set == LaneInstructionSet::avx2 && laneInstructionSetAvailable (set))
        return solveAvx2;

    return solveBaseline;
}

} // namespace lumo
